#pragma once
// `kiv compile`: the pipeline from a project root to its generated file,
// timed by phase, and the command that prints its summary.

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "cli/generators.hpp"
#include "program/program.hpp"
#include "project/project_root.hpp"
#include "terminal/timing.hpp"

namespace cli::compile {

/// What a successful run yields.
struct CompileResult {
  /// Each entrypoint's name with "-" and "/" replaced by "_", in order.
  std::vector<std::string> entrypoint_names;
  /// The run's phases; the last one, "writing output", is still open.
  terminal::TimingCollector timing;
};

/// The exported function name of an entrypoint: "-" and "/" become "_".
std::string entrypoint_function_name(std::string_view name);

/// Writes the default Tailwind input ("@import \"tailwindcss\";") into the
/// compile cache directory; its path.
base::Result<std::filesystem::path> create_default_tailwind_input();

/// Runs the CSS tool once in the compile cache directory on `input`, with
/// the project root as its working directory (it scans it for class names),
/// and returns the compiled CSS.
base::Result<std::string> compile_tailwind(const std::filesystem::path& input,
                                             const std::filesystem::path& project_root);

/// Takes the report of a failed check piece by piece, each as soon as it is
/// made: "Error: Compilation failed:\n", one excerpt at a time, the final
/// line feed; the bytes the entry would print for the gathered error.
using ReportSink = std::function<void(std::string_view)>;

/// Builds the pages' CSS from the configured Tailwind input, or from the
/// default one when the configuration names none.
using CssBuilder =
    std::function<base::Result<std::string>(const std::optional<std::filesystem::path>& configured_input)>;

/// The compile command's builder: the CSS tool in the compile cache
/// directory, scanning the modules below `project_root`.
CssBuilder cache_css_builder(const std::filesystem::path& project_root);

/// A successful run and the checked Program it made, for a caller that
/// goes on with the project.
struct CompiledProject {
  CompileResult result;
  program::Program program;
};

/// The pipeline: configuration, emptied output, Tailwind CSS, modules,
/// checking (the excerpts of every error under "Compilation failed:"), IR,
/// the target's code generator and the written output, each in its phase.
/// kiv.toml is read once, against `targets`, and the configured target's
/// generator is looked up in `generators` (the built-in ones without
/// either). With a `report` sink a failed check's excerpts go there as
/// they are made and the error returned is marked as reported; without
/// one they are gathered into its message.
base::Result<CompileResult> execute(const project::ProjectRoot& root, const ReportSink& report = {});
base::Result<CompileResult> execute(const project::ProjectRoot& root, const project::TargetTable& targets,
                                      std::span<const generators::Generator> generators,
                                      const ReportSink& report = {});
/// The same over a configuration already read and with the CSS from
/// `build_css`, which runs once the modules are read.
base::Result<CompiledProject> execute(const project::ProjectRoot& root, const project::KivConfig& config,
                                        std::span<const generators::Generator> generators,
                                        const CssBuilder& build_css, const ReportSink& report = {});

/// The command: finds the root (`--projectdir` or upwards from "."), runs
/// the pipeline and prints the header, the exported names and the table.
base::Result<void> run_command(const std::optional<std::string>& projectdir);

}  // namespace cli::compile
