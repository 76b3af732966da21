#pragma once
// Helpers for the type checker and program tests: projects written as one
// text split by "// --- name.kiv" lines, and diagnostics as short strings.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kiv/module_name.hpp"
#include "kiv/program.hpp"

namespace check_test {

/// The modules of `project`: each "// --- name.kiv" line starts the module
/// `name`; the lines up to the next marker are its text. Text before the
/// first marker is the module "index".
inline std::unordered_map<kiv::ModuleName, std::string> split_modules(std::string_view project) {
  std::unordered_map<kiv::ModuleName, std::string> modules;
  std::string name = "index";
  std::string text;
  bool any = false;
  auto flush = [&] {
    if (any || !text.empty()) modules.insert_or_assign(kiv::ModuleName::known_valid(name), text);
  };
  size_t pos = 0;
  while (pos <= project.size()) {
    size_t end = project.find('\n', pos);
    if (end == std::string_view::npos) end = project.size();
    std::string_view line = project.substr(pos, end - pos);
    constexpr std::string_view marker = "// --- ";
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

inline kiv::ModuleName module(std::string_view name) {
  return kiv::ModuleName::known_valid(std::string(name));
}

/// Each diagnostic as its message, " @ " and the text its range covers.
inline std::vector<std::string> diagnostics(const kiv::Program& program, std::string_view name) {
  std::vector<std::string> lines;
  for (const kiv::Diagnostic& d : program.get_error_diagnostics(module(name))) {
    lines.push_back(d.message + " @ " + std::string(d.range.as_str()));
  }
  return lines;
}

/// The names of a list of modules, for comparing update results.
inline std::vector<std::string> names(const std::vector<kiv::ModuleName>& modules) {
  std::vector<std::string> result;
  for (const kiv::ModuleName& m : modules) result.push_back(m.text());
  return result;
}

}  // namespace check_test
