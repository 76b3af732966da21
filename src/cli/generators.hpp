#pragma once
// The code generator of each target language, found by the name of its row
// in the table of targets: what `compile` runs on the optimised pages.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "project/targets.hpp"

namespace ir {
struct IrEntrypoint;
}

namespace cli::generators {

/// Writes the generated module of a project's entrypoints for one target.
using Generate = base::Result<std::string> (*)(const project::TargetSettings& settings,
                                                 const std::vector<ir::IrEntrypoint>& entrypoints);

/// The name under which the generated module exports an entrypoint.
using ExportName = std::string (*)(std::string_view entrypoint_name);

struct Generator {
  /// The name of the target's row in the table of targets.
  std::string_view target;
  /// The timing phase of `compile` ("transpiling to js").
  std::string_view phase;
  Generate generate;
  /// What the summary of `compile` lists for each entrypoint.
  ExportName export_name;
};

/// JavaScript, TypeScript, Python and Go, as the program ships.
std::span<const Generator> builtin();

/// The generator of the target named `target` in `generators`, or null.
const Generator* find(std::span<const Generator> generators, std::string_view target);

}  // namespace cli::generators
