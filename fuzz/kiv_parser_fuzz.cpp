// The template parser over any UTF-8 text: a module either parses or has errors.
#include "base/error_collector.hpp"
#include "fuzz_support.hpp"
#include "kiv/module_name.hpp"
#include "kiv/parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::text_of(data, size);
  if (!text) return 0;
  base::ErrorCollector<kiv::parse_error::ParseError> errors;
  (void)kiv::parser::parse(kiv::ModuleName::known_valid("fuzz"), kiv::tokenizer::Tokenizer(std::move(*text)), errors);
  return 0;
}
