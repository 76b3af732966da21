/*
 * Splits a single text into named modules for multi-module tests, and reduces diagnostics and
 * module names to plain strings that are easy to compare. split_modules scans line by line,
 * collecting text until a marker line closes the current module.
 */
#include "kiv/check_support.hpp"

#include <cstddef>

namespace check_test {

std::unordered_map<kiv::ModuleName, std::string> split_modules(std::string_view project) {
  std::unordered_map<kiv::ModuleName, std::string> modules;
  std::string name = "index";
  std::string text;
  bool any = false;
  auto flush = [&] {
    // Text before the first marker is stored only if there is some, but a module with a marker is
    // stored even when empty. If a name is repeated, the later text replaces the earlier one.
    if (any || !text.empty()) modules.insert_or_assign(kiv::ModuleName::known_valid(name), text);
  };
  size_t pos = 0;
  // Using `<=` also visits the empty rest after a final newline, which adds nothing; pos then
  // becomes size + 1 and the loop ends, for an empty project too.
  while (pos <= project.size()) {
    size_t end = project.find('\n', pos);
    if (end == std::string_view::npos) end = project.size();
    std::string_view line = project.substr(pos, end - pos);
    constexpr std::string_view marker = "// --- ";
    // The marker has 7 characters and the suffix 4, so a line needs at least 12: `// --- a.kiv`
    // names the module "a", while one with no name stays ordinary text.
    if (line.substr(0, marker.size()) == marker && line.size() > marker.size() + 4 &&
        line.substr(line.size() - 4) == ".kiv") {
      flush();
      name = std::string(line.substr(marker.size(), line.size() - marker.size() - 4));
      text.clear();
      any = true;
    } else {
      text += line;
      if (end < project.size()) text += '\n';
    }
    pos = end + 1;
  }
  flush();
  return modules;
}

kiv::ModuleName module(std::string_view name) {
  return kiv::ModuleName::known_valid(std::string(name));
}

std::vector<std::string> diagnostics(const program::Program& program, std::string_view name) {
  std::vector<std::string> lines;
  for (const document::Diagnostic& d : program.get_error_diagnostics(module(name))) {
    lines.push_back(d.message + " @ " + std::string(d.range.as_str()));
  }
  return lines;
}

std::vector<std::string> names(const std::vector<kiv::ModuleName>& modules) {
  std::vector<std::string> result;
  for (const kiv::ModuleName& m : modules) result.push_back(m.text());
  return result;
}

}  // namespace check_test
