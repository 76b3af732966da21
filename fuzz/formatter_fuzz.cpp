// The formatter: what it accepts it formats to a text that parses again to
// the same tokens (white space aside) and that formats to itself.
#include <vector>

#include "fuzz_support.hpp"
#include "kiv/pretty_print.hpp"
#include "kiv/tokenizer.hpp"

namespace {

bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The tokens of `text`: each kind, and for text its words (runs between
// HTML white space), which the formatter may re-space but never changes.
std::vector<std::string> token_words(std::string text) {
  // A byte order mark marks the file and is kept as its first bytes; it is
  // no part of the first word, which the formatter may move up to it.
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  std::vector<std::string> out;
  kiv::tokenizer::Tokenizer tokenizer(text);
  while (auto step = tokenizer.next()) {
    if (!step->token) continue;
    const auto& kind = step->token->kind();
    if (const auto* t = std::get_if<kiv::tokenizer::Token::Text>(&kind)) {
      std::string_view s = t->range.as_str();
      std::string word;
      for (char c : s) {
        if (is_html_space(c)) {
          if (!word.empty()) out.push_back("text " + word);
          word.clear();
        } else {
          word += c;
        }
      }
      if (!word.empty()) out.push_back("text " + word);
      continue;
    }
    out.push_back("kind " + std::to_string(kind.index()));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  if (!text) return 0;
  const std::string& source = *text;
  auto formatted = kiv::pretty_print::pretty_print_from_source(source, 80);
  if (!formatted) return 0;
  auto again = kiv::pretty_print::pretty_print_from_source(formatted.value(), 80);
  fuzz::check(again.ok(), "formatted output parses");
  fuzz::check(again.value() == formatted.value(), "formatted output formats to itself");
  fuzz::check(token_words(formatted.value()) == token_words(source), "formatting keeps the tokens");
  return 0;
}
