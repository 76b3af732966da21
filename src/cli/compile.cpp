#include "cli/compile.hpp"

#include <algorithm>
#include <chrono>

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

// Said on standard error when another run keeps the shared cache locked, so
// that a compile standing still does not look hung.
void notice_lock_wait(const std::filesystem::path& dir) {
  terminal::eprint("  Waiting for the lock on the CSS cache directory " + project::quoted_path(dir) +
              " (another kiv compile holds it)\n");
}

}  // namespace

std::string entrypoint_function_name(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '-', '_');
  std::replace(out.begin(), out.end(), '/', '_');
  return out;
}

base::Result<std::filesystem::path> create_default_tailwind_input() {
  return tailwind::create_default_input_in(std::filesystem::path(tailwind::COMPILE_CACHE_DIR),
                                                 notice_lock_wait);
}

base::Result<std::string> compile_tailwind(const std::filesystem::path& input,
                                             const std::filesystem::path& project_root) {
  return tailwind::compile_tailwind_in(std::filesystem::path(tailwind::COMPILE_CACHE_DIR), input,
                                              project_root, notice_lock_wait);
}

CssBuilder cache_css_builder(const std::filesystem::path& project_root) {
  return [project_root](const std::optional<std::filesystem::path>& configured_input) -> base::Result<std::string> {
    std::filesystem::path input;
    if (configured_input) {
      input = *configured_input;
    } else {
      auto created = create_default_tailwind_input();
      if (!created) return std::move(created).error();
      input = std::move(created).value();
    }
    return compile_tailwind(input, project_root);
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
  auto compiled = execute(root, config.value(), generators, cache_css_builder(root.directory), report);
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

  timing.start_phase("tailwind");
  // Modules first: the CSS tool reads every .kiv file of the project, so
  // one that is not a regular file (a FIFO) must be refused before it runs.
  auto modules = root.load_all_kiv_modules();
  if (!modules) return std::move(modules).error();
  if (modules->empty()) return base::CommandError("No .kiv files found in project");
  auto css = build_css(root.tailwind_input_path(config));
  if (!css) return std::move(css).error();

  timing.start_phase("compiling");
  program::Program program(std::move(modules).value());
  if (auto failed = check_failure(program, report)) return std::move(*failed);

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
  for (const auto& entrypoint : entrypoints) result.entrypoint_names.push_back(entrypoint_function_name(entrypoint.name));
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
