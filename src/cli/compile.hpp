#pragma once
// `kiv compile`: the pipeline from a project root to its generated file,
// timed by phase, and the command that prints its summary.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"
#include "filesystem/project_root.hpp"
#include "tui/timing.hpp"

namespace cli::compile {

/// What a successful run yields.
struct CompileResult {
  /// Each entrypoint's name with "-" and "/" replaced by "_", in order.
  std::vector<std::string> entrypoint_names;
  /// The run's phases; the last one, "writing output", is still open.
  tui::TimingCollector timing;
};

/// The command: finds the root (`--projectdir` or upwards from "."), runs
/// the pipeline and prints the header, the exported names and the table.
common::Result<void> run_command(const std::optional<std::string>& projectdir);

}  // namespace cli::compile
