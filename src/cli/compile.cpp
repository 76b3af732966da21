#include "cli/compile.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include "cli/entry.hpp"
#include "tailwind/compile_cache.hpp"
#include "ir/orchestrator.hpp"
#include "program/error_excerpts.hpp"
#include "program/program.hpp"
#include "terminal/style.hpp"

namespace cli::compile {

namespace {

// The checking errors of `program` as a failure, or nothing: given to
// `report` as they are made, or gathered into the error's message. The
// first excerpt follows "Compilation failed:".
std::optional<base::CommandError> check_failure(const program::Program& program, const ReportSink& report) {
  if (report) {
    bool started = false;
    const bool failed = program::write_error_excerpts(program, [&](std::string_view text) {
      if (!started) {
        report(base::ERROR_LABEL);
        report("Compilation failed:\n");
      }
      started = true;
      report(text);
    });
    if (!failed) return std::nullopt;
    report("\n");
    return base::CommandError::already_reported("Compilation failed");
  }
  std::string message = "Compilation failed:\n";
  if (!program::write_error_excerpts(program, [&message](std::string_view text) { message += text; })) {
    return std::nullopt;
  }
  return base::CommandError(std::move(message));
}

// Said on standard error when another run keeps the project's files in the
// cache locked, so that a compile standing still does not look hung.
void notice_lock_wait(const std::filesystem::path& lock_file, pid_t holder) {
  const std::string who = holder > 0 ? "another kiv compile, process " + std::to_string(holder) + ","
                                     : std::string("another kiv compile");
  terminal::eprint("  Waiting for the lock on the CSS cache directory " +
                   project::quoted_path(lock_file.parent_path()) + " (" + who + " holds it)\n");
}

// Runs `build` on a thread of its own; leaving scope before the result is
// taken raises the cancel and waits for the thread.
class BesideRun {
 public:
  BesideRun(const CssBuilder& build, std::optional<std::filesystem::path> input, process::Cancel cancel)
      : cancel_(std::move(cancel)), thread_([this, &build, input = std::move(input)] {
          // What the build throws is rethrown by take(), on the command's own
          // thread, where it is reported as before.
          try {
            result_.emplace(build(input, cancel_));
          } catch (...) {
            thrown_ = std::current_exception();
          }
          ended_ = terminal::TimingCollector::Clock::now();
        }) {}
  BesideRun(const BesideRun&) = delete;
  BesideRun& operator=(const BesideRun&) = delete;
  ~BesideRun() {
    if (!thread_.joinable()) return;
    cancel_.raise();
    thread_.join();
  }

  /// Waits for the run; its result and when it ended.
  std::pair<base::Result<std::string>, terminal::TimingCollector::Clock::time_point> take() {
    thread_.join();
    if (thrown_) std::rethrow_exception(thrown_);
    return {std::move(*result_), ended_};
  }

 private:
  process::Cancel cancel_;
  std::optional<base::Result<std::string>> result_;
  std::exception_ptr thrown_;
  terminal::TimingCollector::Clock::time_point ended_{};
  std::thread thread_;  // last: it starts once the rest is made
};

}  // namespace

base::Result<std::string> compile_tailwind(const std::optional<std::filesystem::path>& input,
                                             const project::ProjectRoot& root,
                                             const process::Cancel* cancel) {
  tailwind::LockOptions options;
  options.on_wait = notice_lock_wait;
  options.cancel = cancel;
  auto cache_dir = tailwind::prepare_user_cache_dir();
  if (!cache_dir) return std::move(cache_dir).error();
  auto modules = root.module_files(root.directory);
  if (!modules) return std::move(modules).error();
  return tailwind::compile_tailwind_in(cache_dir.value(), input, root.directory, modules.value(), options);
}

CssBuilder cache_css_builder(const project::ProjectRoot& root) {
  return [root](const std::optional<std::filesystem::path>& configured_input, const process::Cancel& cancel) {
    return compile_tailwind(configured_input, root, &cancel);
  };
}

base::Result<CompileResult> execute(const project::ProjectRoot& root, const ReportSink& report) {
  return execute(root, project::TargetTable::builtin(), generators::builtin(), report);
}

base::Result<CompileResult> execute(const project::ProjectRoot& root, const project::TargetTable& targets,
                                      std::span<const generators::Generator> generators,
                                      const ReportSink& report) {
  auto config = root.load_config(targets);
  if (!config) return std::move(config).error();
  auto compiled = execute(root, config.value(), generators, cache_css_builder(root), report);
  if (!compiled) return std::move(compiled).error();
  return std::move(compiled->result);
}

base::Result<CompiledProject> execute(const project::ProjectRoot& root, const project::KivConfig& config,
                                        std::span<const generators::Generator> generators,
                                        const CssBuilder& build_css, const ReportSink& report) {
  terminal::TimingCollector timing;
  const project::TargetConfig target = config.get_target();
  const generators::Generator* row = generators::find(generators, target.name);
  if (row == nullptr) base::broken_invariant("The configured target " + target.name + " has no generator");
  // Emptied before anything is checked: a failed compile leaves no stale code.
  if (auto emptied = root.write_output("", config); !emptied) return std::move(emptied).error();

  const auto started = terminal::TimingCollector::Clock::now();
  timing.start_phase("tailwind", started);
  // The CSS tool's input does not hang on the modules, so it runs while
  // they are read and checked, and a failure there ends it at once. It
  // reads every .kiv file of the project itself: one that is not a regular
  // file (a FIFO) may hold it up, but reading the modules refuses such a
  // file, which ends the tool too.
  auto cancel = process::Cancel::create();
  if (!cancel) return std::move(cancel).error();
  BesideRun css_run(build_css, root.tailwind_input_path(config), std::move(cancel).value());
  auto modules = root.load_all_kiv_modules();
  if (!modules) return std::move(modules).error();
  if (modules->empty()) return base::CommandError("No .kiv files found in project");
  program::Program program(std::move(modules).value());
  if (auto failed = check_failure(program, report)) return std::move(*failed);
  const auto checked = terminal::TimingCollector::Clock::now();
  auto [css, css_ended] = css_run.take();
  if (!css) return std::move(css).error();
  // The phases run one after the other in the table: "tailwind" is what
  // the compile waited for the CSS beyond reading and checking, and
  // "compiling" is those.
  const auto waited = std::max(css_ended - checked, terminal::TimingCollector::Clock::duration::zero());
  timing.start_phase("compiling", started + waited);

  timing.start_phase("compiling to IR");
  // A checked project can still be too deep or cyclic to inline.
  auto inlined = ir::orchestrator::try_orchestrate(program.typed_asts(),
                                                   std::string_view(css.value()),
                                                   ir::orchestrator::production_mode);
  if (!inlined) return std::move(inlined).error();
  auto entrypoints = std::move(inlined).value();

  timing.start_phase(std::string(row->phase));
  auto generated = row->generate(target.settings, entrypoints);
  if (!generated) return std::move(generated).error();

  timing.start_phase("writing output");
  if (auto written = root.write_output(generated.value(), config); !written) return std::move(written).error();

  CompileResult result{{}, std::move(timing)};
  for (const auto& entrypoint : entrypoints) result.entrypoint_names.push_back(row->export_name(entrypoint.name));
  return CompiledProject{std::move(result), std::move(program)};
}

base::Result<void> run_command(const std::optional<std::string>& projectdir) {
  const auto started = std::chrono::steady_clock::now();
  auto root = projectdir ? project::ProjectRoot::from(*projectdir) : project::ProjectRoot::find_upwards(".");
  if (!root) return std::move(root).error();
  auto result = execute(root.value(), terminal::eprint);
  if (!result) return std::move(result).error();
  auto elapsed = std::chrono::steady_clock::now() - started;
  print_header("compiled", static_cast<std::uint64_t>(
                               std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
  const auto& names = result->entrypoint_names;
  if (!names.empty()) {
    std::string list = "\n  " + terminal::bold("exported") + "\n\n";
    for (const auto& name : names) list += "    " + name + "()\n";
    terminal::print(list);
  } else {
    terminal::print("\n  " + terminal::yellow("⚠") +
               " No entrypoint components found\n  Add 'entrypoint' attribute to components you want to export\n");
  }
  result->timing.print();
  terminal::print("\n");
  return {};
}

}  // namespace cli::compile
