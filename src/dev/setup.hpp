#pragma once
// Sets the development server up for one run of `kiv dev`: the first
// Program, the CSS built once in a fresh temporary directory and then
// rebuilt by the CSS tool in watch mode, the shared state, the watchers and
// the router.

#include <filesystem>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "dev/app_state.hpp"
#include "dev/reload.hpp"
#include "dev/router.hpp"
#include "project/project_root.hpp"
#include "tailwind/child.hpp"

namespace dev {

/// What `start_tailwind_watcher` yields.
struct TailwindWatcher {
  tailwind_runner::Child child;
  std::string first_css;
  std::filesystem::path output_path;
};

/// Builds the CSS once into "tailwind-output.css" in `temp_dir` (from the
/// configured input, or a "default-input.css" written there) and then
/// starts the CSS tool watching, rewriting the same file. The tool takes
/// its class names from the project's `.kiv` modules and what the input
/// names alone, as `compile` does.
common::Result<TailwindWatcher> start_tailwind_watcher(const project::ProjectRoot& root,
                                                       const std::filesystem::path& temp_dir);

/// What a successful setup yields; the command keeps it until it ends.
struct DevSetup {
  Router router;
  AppState state;
  FileWatchers watchers;
  /// The CSS tool in watch mode; the command kills and awaits it.
  tailwind_runner::Child tailwind_watcher;
};

/// Sets the server up. On a failure after the CSS tool started, the tool is
/// killed and awaited before the error is returned, and the temporary
/// directory is gone on every way out but success.
common::Result<DevSetup> execute(const project::ProjectRoot& root, LeftOutReporter report = print_left_out);

}  // namespace dev
