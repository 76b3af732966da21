// The expression tokenizer over any UTF-8 text: it ends, and every token lies
// within the text, in order.
#include "document/document_info.hpp"
#include "fuzz_support.hpp"
#include "xel/tokenizer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::text_of(data, size);
  if (!text) return 0;
  auto document = document::DocumentInfo::create(std::move(*text));
  xel::tokenizer::Tokenizer tokens(document::DocumentRange(document, 0, document->text().size()));
  std::uint64_t last_end = 0;
  std::size_t steps = 0;
  while (auto item = tokens.next()) {
    fuzz::check(++steps <= size + 1, "the tokenizer ends");
    if (!*item) break;
    const auto range = tokens.range(item->value());
    fuzz::check(range.start >= last_end && range.start <= range.end && range.end <= size, "token ranges in order");
    last_end = range.end;
  }
  return 0;
}
