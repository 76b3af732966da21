// The type checker over parsed modules: the input is split into modules at
// lines "// --- name.kiv", and the program is checked whole.
#include <unordered_map>

#include "fuzz_support.hpp"
#include "program/program.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::text_of(data, size);
  if (!input) return 0;
  const std::string& text = *input;
  std::unordered_map<kiv::ModuleName, std::string> modules;
  std::string name = "index";
  std::size_t start = 0;
  // Reads start and name as they stand at the call, so a section is stored before either moves on.
  // A name ModuleName::create refuses drops its section; a repeated name replaces the earlier
  // text.
  auto add = [&](std::size_t end) {
    auto module = kiv::ModuleName::create(name);
    if (module) modules.insert_or_assign(std::move(module).value(), text.substr(start, end - start));
  };
  static constexpr std::string_view marker = "// --- ";
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
    // Only a marker at the start of a line splits; elsewhere it stays module text.
    if (at != 0 && text[at - 1] != '\n') continue;
    add(at);
    std::size_t line_end = text.find('\n', at);
    if (line_end == std::string::npos) line_end = text.size();
    name = text.substr(at + marker.size(), line_end - at - marker.size());
    // The size test leaves a bare ".kiv" whole instead of making the name empty.
    if (name.size() > 4 && name.ends_with(".kiv")) name.resize(name.size() - 4);
    start = line_end == text.size() ? line_end : line_end + 1;
    at = line_end;
    if (at >= text.size()) break;
  }
  // The last section has no marker after it; without any marker this is the whole input, as index.
  add(text.size());
  program::Program program(std::move(modules));
  (void)program.type_errors();
  (void)program.typed_asts();
  return 0;
}
