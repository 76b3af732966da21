// The expression parser over any UTF-8 text, as an expression and as a type:
// it never crashes and stays within its height bound.
#include "document/document_info.hpp"
#include "fuzz_support.hpp"
#include "xel/parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::text_of(data, size);
  if (!text) return 0;
  auto document = document::DocumentInfo::create(std::move(*text));
  const document::DocumentRange range(document, 0, document->text().size());
  (void)xel::Parser::from(range).parse_expr();
  (void)xel::Parser::from(range).parse_type();
  return 0;
}
