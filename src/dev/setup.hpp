#pragma once
// Sets the development server up for one run of `kiv dev`: the CSS built
// once in a fresh temporary directory (its text serves the compile too) and
// then rebuilt by the CSS tool in watch mode, the shared state over the
// compile's Program, the watchers and the router.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "dev/app_state.hpp"
#include "dev/reload.hpp"
#include "dev/router.hpp"
#include "program/program.hpp"
#include "project/project_root.hpp"
#include "tailwind/child.hpp"
#include "tailwind/tailwind_runner.hpp"

namespace dev {

/// The CSS tool unpacked in the run's temporary directory and its first
/// build into "tailwind-output.css" there.
struct FirstCss {
  std::shared_ptr<TempDir> temp_dir;
  tailwind::TailwindRunner runner;
  /// The run that the watcher repeats.
  tailwind::TailwindConfig config;
  std::string css;
};

/// Makes the temporary directory, writes "default-input.css" there when no
/// input is configured, unpacks the CSS tool and builds the CSS once. The
/// tool takes its class names from the `.kiv` modules below `project_dir`
/// and what the input names alone, as `compile` does.
base::Result<FirstCss> build_first_css(const std::filesystem::path& project_dir,
                                         const std::optional<std::filesystem::path>& configured_input);

/// What a successful setup yields; the command keeps it until it ends.
struct DevSetup {
  Router router;
  AppState state;
  FileWatchers watchers;
  /// The CSS tool in watch mode; the command kills and awaits it.
  tailwind::Child tailwind_watcher;
};

/// Sets the server up over the `program` the compile checked and the CSS
/// it was built with, starting the CSS tool in watch mode. On a failure
/// after the tool started, it is killed and awaited before the error is
/// returned, and the temporary directory is gone on every way out but
/// success.
base::Result<DevSetup> execute(const project::ProjectRoot& root, program::Program program, FirstCss first_css,
                                 LeftOutReporter report = print_left_out);

}  // namespace dev
