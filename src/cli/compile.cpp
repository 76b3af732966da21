#include "cli/compile.hpp"

#include <chrono>

#include "cli/entry.hpp"
#include "tui/style.hpp"

namespace cli::compile {

namespace {

common::Result<CompileResult> execute(const filesystem::ProjectRoot&) {
  return common::CommandError("`kiv compile` is not available in this build yet");
}

}  // namespace

common::Result<void> run_command(const std::optional<std::string>& projectdir) {
  const auto started = std::chrono::steady_clock::now();
  auto root = projectdir ? filesystem::ProjectRoot::from(*projectdir) : filesystem::ProjectRoot::find_upwards(".");
  if (!root) return std::move(root).error();
  auto result = execute(root.value());
  if (!result) return std::move(result).error();
  auto elapsed = std::chrono::steady_clock::now() - started;
  print_header("compiled", static_cast<std::uint64_t>(
                               std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
  const auto& names = result->entrypoint_names;
  if (!names.empty()) {
    std::string list = "\n  " + tui::bold("exported") + "\n\n";
    for (const auto& name : names) list += "    " + name + "()\n";
    tui::print(list);
  } else {
    tui::print("\n  " + tui::yellow("⚠") +
               " No entrypoint components found\n  Add 'entrypoint' attribute to components you want to export\n");
  }
  result->timing.print();
  tui::print("\n");
  return {};
}

}  // namespace cli::compile
