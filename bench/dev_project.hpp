#pragma once
// A project loaded as the development server starts with it, for the
// benchmarks that drive the server in-process: its root, its state over a
// fixed CSS text, and the temporary directory the state owns.

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "dev/app_state.hpp"
#include "kiv/program.hpp"
#include "project/project_root.hpp"

namespace bench {

inline constexpr const char* kDevCss = "body{margin:0}";

struct DevProject {
  project::ProjectRoot root;
  std::shared_ptr<dev::TempDir> temp_dir;
  dev::AppState state;
};

/// Nothing, with the reason on standard error, when the project does not load.
inline std::optional<DevProject> load_dev_project(const std::filesystem::path& path) {
  auto root = project::ProjectRoot::from(path);
  if (!root) {
    std::cerr << root.error().report();
    return std::nullopt;
  }
  auto modules = root->load_all_kiv_modules();
  if (!modules) {
    std::cerr << modules.error().report();
    return std::nullopt;
  }
  auto temp_dir = dev::TempDir::create();
  if (!temp_dir) {
    std::cerr << temp_dir.error().report();
    return std::nullopt;
  }
  dev::AppState state = dev::AppState::create(kiv::Program(std::move(modules).value()),
                                              temp_dir.value()->path() / "tailwind-output.css",
                                              std::string(kDevCss), temp_dir.value());
  return DevProject{std::move(root).value(), temp_dir.value(), std::move(state)};
}

}  // namespace bench
