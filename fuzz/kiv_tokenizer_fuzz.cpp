// The template tokenizer over any UTF-8 text: it ends, each step is a token or
// errors, and it ends for good.
#include "fuzz_support.hpp"
#include "kiv/tokenizer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::text_of(data, size);
  if (!text) return 0;
  kiv::tokenizer::Tokenizer tokenizer(std::move(*text));
  std::size_t steps = 0;
  while (std::optional<kiv::tokenizer::Step> step = tokenizer.next()) {
    fuzz::check(++steps <= size + 1, "the tokenizer ends");
    fuzz::check(step->token.has_value() || !step->errors.empty(), "a step holds a token or errors");
  }
  fuzz::check(!tokenizer.next().has_value(), "an ended tokenizer stays ended");
  return 0;
}
