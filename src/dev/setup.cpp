/*
 * Prepares a development run in two steps, with the `FirstCss` of the first handed to the second.
 * `build_first_css` settles the input, unpacks the tool, scans the modules and runs one build,
 * whose text it reads back. `execute` then starts the same configuration in watch mode and moves
 * the CSS, scan and temporary directory into the shared state. Each step returns the first error
 * it meets.
 */
#include "dev/setup.hpp"

#include <fstream>

#include "tailwind/compile_cache.hpp"

namespace dev {

namespace fs = std::filesystem;

namespace {

base::Result<void> write_default_input(const fs::path& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string_view text = tailwind::DEFAULT_INPUT_TEXT;
  if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes what is still buffered, so a write that fails only now is seen by the check
  // below; the destructor would drop that error.
  if (out) out.close();
  if (!out) return project::io_error(errno != 0 ? errno : EIO);
  return {};
}

}  // namespace

base::Result<FirstCss> build_first_css(const project::ProjectRoot& root, const std::optional<fs::path>& configured_input,
                                         const process::Cancel* cancel, const std::optional<fs::path>& cache_dir) {
  auto temp_dir = TempDir::create();
  if (!temp_dir) return std::move(temp_dir).error();
  // From here every failure releases the directory, which deletes it.
  const fs::path& dir = temp_dir.value()->path();
  fs::path input;
  if (configured_input) {
    input = *configured_input;
  } else {
    input = dir / tailwind::DEFAULT_INPUT_FILE;
    // The default input lives in the temporary directory and is deleted with it; a configured
    // input is used where it is.
    if (auto written = write_default_input(input); !written) return std::move(written).error();
  }
  tailwind::LockOptions waiting;
  waiting.cancel = cancel;
  auto user_cache = cache_dir ? base::Result<fs::path>(*cache_dir) : tailwind::prepare_user_cache_dir();
  if (!user_cache) return std::move(user_cache).error();
  auto tool = tailwind::unpack_tool(user_cache.value(), waiting);
  if (!tool) return std::move(tool).error();
  auto modules = root.module_files(root.directory);
  if (!modules) return std::move(modules).error();
  auto scan = CssScan::create(dir, input, modules.value(), dir / "tailwind-output.css");
  if (!scan) return std::move(scan).error();
  const tailwind::TailwindConfig& config = scan.value()->config();
  if (auto built = tool->runner.run_once(config, cancel); !built) return std::move(built).error();
  // Read only after the build succeeded, since the run is what writes this output.
  auto css = project::read_utf8_file(config.output);
  if (!css) return std::move(css).error();
  // `config` refers into the scan, so the result takes its own copy, while the tool's lock moves
  // along to outlast this function.
  return FirstCss{std::move(temp_dir).value(), std::move(tool->runner), config, std::move(scan).value(),
                  std::move(css).value(), std::move(tool->in_use)};
}

base::Result<DevSetup> execute(const project::ProjectRoot& root, program::Program program, FirstCss first_css,
                                 process::StopDeadline& stop, LeftOutReporter report) {
  auto child = first_css.runner.watch(first_css.config);
  if (!child) return std::move(child).error();
  AppState state = AppState::create(std::move(program), first_css.config.output, std::move(first_css.css),
                                    std::move(first_css.temp_dir));
  state.css_scan = std::move(first_css.scan);
  // Declared after the state, so the tool is gone before its directory.
  process::ChildKiller guard(child.value(), stop);
  auto watchers = create_file_watcher(root, state, std::move(report));
  if (!watchers) return std::move(watchers).error();
  // Until here an early return leaves the child to the guard; from now on the caller must end it.
  guard.release();
  return DevSetup{create_router(), std::move(state), std::move(watchers).value(), std::move(child).value(),
                  std::move(first_css.tool_in_use)};
}

}  // namespace dev
