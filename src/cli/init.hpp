#pragma once
// `kiv init <TARGET>`: a new project in the working directory.

#include "cli/command_line.hpp"
#include "base/error.hpp"
#include "project/config.hpp"
#include "project/targets.hpp"

namespace cli::init {

/// The starter template written to index.kiv.
inline constexpr std::string_view INDEX_KIV = "<page-index entrypoint>\n  Welcome to kiv!\n</page-index>\n";

/// The configuration `init` writes for `target`: mode "tailwind4", no
/// Tailwind input, and the target's own settings (output "frontend.<ext>",
/// package "main" for go).
project::KivConfig config_for(const project::Target& target);

/// Writes kiv.toml and index.kiv in the working directory, both or neither,
/// never over an existing entry of either name, then prints the summary.
/// `target` names a row of the built-in table of targets.
base::Result<void> execute(std::string_view target);

}  // namespace cli::init
