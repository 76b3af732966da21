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
#include "process/child.hpp"
#include "terminal/timing.hpp"

namespace cli::compile {

/// What a successful run yields.
struct CompileResult {
  /// The name the generated file exports each entrypoint by, in order.
  std::vector<std::string> entrypoint_names;
  /// The run's phases; the last one, "writing output", is still open.
  terminal::TimingCollector timing;
};

/// Runs the CSS tool once, from the user's cache, on `input` (the default
/// one, written to the project's directory in the cache, when none) with
/// the modules of `root` as the source of class names, and returns the
/// compiled CSS. A raised `cancel` ends it early.
base::Result<std::string> compile_tailwind(const std::optional<std::filesystem::path>& input,
                                             const project::ProjectRoot& root,
                                             const process::Cancel* cancel = nullptr);

/// Takes the report of a failed check piece by piece, each as soon as it is
/// made: "Error: Compilation failed:\n", one excerpt at a time, the final
/// line feed; the bytes the entry would print for the gathered error.
using ReportSink = std::function<void(std::string_view)>;

/// Builds the pages' CSS from the configured Tailwind input, or from the
/// default one when the configuration names none. It runs on a thread of
/// its own while the modules are read and checked, and should end soon
/// once `cancel` is raised: nobody needs its CSS then.
using CssBuilder = std::function<base::Result<std::string>(
    const std::optional<std::filesystem::path>& configured_input, const process::Cancel& cancel)>;

/// The compile command's builder: the CSS tool in the user's cache,
/// scanning the modules of `root`.
CssBuilder cache_css_builder(const project::ProjectRoot& root);

/// A successful run and the checked Program it made, for a caller that
/// goes on with the project.
struct CompiledProject {
  CompileResult result;
  program::Program program;
};

/// The pipeline: configuration, emptied output, Tailwind CSS beside the
/// modules and their checking (the excerpts of every error under
/// "Compilation failed:", which end the CSS tool at once), IR,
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
/// `build_css`, which starts before the modules are read. The "tailwind"
/// phase is the time waited for the CSS beyond reading and checking the
/// modules, which "compiling" takes.
base::Result<CompiledProject> execute(const project::ProjectRoot& root, const project::KivConfig& config,
                                        std::span<const generators::Generator> generators,
                                        const CssBuilder& build_css, const ReportSink& report = {});

/// The command: finds the root (`--projectdir` or upwards from "."), runs
/// the pipeline and prints the header, the exported names and the table.
base::Result<void> run_command(const std::optional<std::string>& projectdir);

}  // namespace cli::compile
