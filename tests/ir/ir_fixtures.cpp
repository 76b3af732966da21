/*
 * Cuts one text into module sources at its marker lines, builds a Program from them and reports
 * the errors that program holds as failures of the running test, so a broken fixture shows its own
 * messages beside whatever fails later.
 */
#include "ir/ir_fixtures.hpp"

#include <gtest/gtest.h>

namespace ir_fixtures {

std::unordered_map<kiv::ModuleName, std::string> split_modules(std::string_view fixture) {
  std::unordered_map<kiv::ModuleName, std::string> modules;
  constexpr std::string_view marker = "// --- ";
  std::size_t at = fixture.find(marker);
  // Each turn handles one marker; its body runs to the next marker or, for the last module, to the
  // end of the text.
  while (at != std::string_view::npos) {
    const std::size_t name_start = at + marker.size();
    const std::size_t line_end = fixture.find('\n', name_start);
    std::string_view file = fixture.substr(name_start, line_end - name_start);
    // Cut by length, so each marker line has to end in this suffix.
    file.remove_suffix(4);  // ".kiv"
    const std::size_t body_start = line_end + 1;
    const std::size_t next = fixture.find(marker, body_start);
    std::string_view body = fixture.substr(body_start, next == std::string_view::npos
                                                           ? std::string_view::npos
                                                           : next - body_start);
    // A name that occurs twice keeps the later body.
    modules.insert_or_assign(kiv::ModuleName::create(std::string(file)).value(), std::string(body));
    at = next;
  }
  return modules;
}

program::Program program(std::string_view fixture, bool expect_clean) {
  program::Program program(split_modules(fixture));
  if (expect_clean) {
    for (const auto& [name, errors] : program.parse_errors()) {
      for (const auto& error : errors.errors()) ADD_FAILURE() << name << ": " << error;
    }
    for (const auto& [name, errors] : program.type_errors()) {
      for (const auto& error : errors.errors()) ADD_FAILURE() << name << ": " << error;
    }
  }
  return program;
}

ir::TypedModules typed_modules(std::string_view fixture) {
  return program(fixture).typed_asts();
}

}  // namespace ir_fixtures
