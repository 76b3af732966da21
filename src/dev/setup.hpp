#pragma once
// Sets the development server up for one run of `kiv dev`: the CSS built
// once into a fresh temporary directory by the tool in the user's cache
// (its text serves the compile too) and then rebuilt by it in watch mode, the shared state over the
// compile's Program, the watchers and the router.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "dev/app_state.hpp"
#include "dev/css_scan.hpp"
#include "dev/reload.hpp"
#include "dev/router.hpp"
#include "program/program.hpp"
#include "project/project_root.hpp"
#include "process/child.hpp"
#include "process/stop_deadline.hpp"
#include "tailwind/compile_cache.hpp"
#include "tailwind/tailwind_runner.hpp"

namespace dev {

/// The CSS tool in the user's cache and its first build into
/// "tailwind-output.css" in the run's temporary directory.
struct FirstCss {
  std::shared_ptr<TempDir> temp_dir;
  tailwind::TailwindRunner runner;
  /// The run that the watcher repeats.
  tailwind::TailwindConfig config;
  /// Keeps the watcher's sources in step with the modules.
  std::shared_ptr<CssScan> scan;
  std::string css;
  /// Keeps a trim of the cache from removing the tool while it is used.
  tailwind::FileLock tool_in_use;
};

/// Makes the temporary directory, writes "default-input.css" there when no
/// input is configured, finds the CSS tool in `cache_dir` (without one, the
/// user's cache of `tailwind::prepare_user_cache_dir`; unpacking it there
/// only when no whole copy is there, as `compile` does) and builds the CSS
/// once. The tool takes its class names from the `.kiv` modules below
/// `root` and what the input names alone, as `compile` does. A raised
/// `cancel` ends the build.
base::Result<FirstCss> build_first_css(const project::ProjectRoot& root,
                                         const std::optional<std::filesystem::path>& configured_input,
                                         const process::Cancel* cancel = nullptr,
                                         const std::optional<std::filesystem::path>& cache_dir = std::nullopt);

/// What a successful setup yields; the command keeps it until it ends.
struct DevSetup {
  Router router;
  AppState state;
  FileWatchers watchers;
  /// The CSS tool in watch mode; the command kills and awaits it.
  process::Child tailwind_watcher;
  /// The lock of the tool's version in the cache, held while it runs.
  tailwind::FileLock tool_in_use;
};

/// Sets the server up over the `program` the compile checked and the CSS
/// it was built with, starting the CSS tool in watch mode. On a failure
/// after the tool started, it is killed and awaited, until `stop`'s
/// deadline, before the error is returned, and the temporary directory is
/// gone on every way out but success.
base::Result<DevSetup> execute(const project::ProjectRoot& root, program::Program program, FirstCss first_css,
                                 process::StopDeadline& stop, LeftOutReporter report = print_left_out);

}  // namespace dev
