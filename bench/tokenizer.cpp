// Template tokenizer throughput, in MB/s, on a large generated module and
// on modules full of "{" that no "}" closes (each such brace searches the
// rest of the text for its match).

#include <chrono>
#include <cstdio>
#include <string>

#include "kiv/tokenizer.hpp"

namespace {

// The index goes into each component's name and id, so the names stay distinct however many are
// generated. The script line holds balanced braces and a bare "<" that are script text rather than
// template syntax.
std::string generated_module(std::size_t components) {
  std::string text = "<import component=\"user-card\" from=\"@/components/cards\">\n";
  for (std::size_t i = 0; i < components; ++i) {
    const std::string n = std::to_string(i);
    text += "<page-" + n + " entrypoint {title: String, items: Array[{name: String}]}>\n"
            "  <div class=\"p-4 text-lg\" id=\"x" + n + "\">\n"
            "    <h1>{title}</h1>\n"
            "    <!-- the list -->\n"
            "    <for {item in items}>\n"
            "      <user-card {name: item.name, tags: [\"a\", \"b\"]} data-i=\"" + n + "\"/>\n"
            "      <if {item.name == \"x\" && title != \"\"}><p>Hi, {item.name}!</p></if>\n"
            "    </for>\n"
            "    <script>if (a < b) { run({x: 1}); }</script>\n"
            "  </div>\n"
            "</page-" + n + ">\n\n";
  }
  return text;
}

std::string repeated(const std::string& piece, std::size_t count) {
  std::string text;
  text.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) text += piece;
  return text;
}

// Constructing the tokenizer is timed along with draining it. The text is built by the caller
// beforehand, so generating it does not count.
void measure(const char* name, const std::string& text) {
  std::size_t steps = 0;
  std::size_t errors = 0;
  const auto start = std::chrono::steady_clock::now();
  kiv::tokenizer::Tokenizer tokenizer(text);
  // The loop ends when next() returns an empty result. Errors are added up rather than stopping
  // the run, since the unmatched-brace inputs have to be read to their end.
  while (auto step = tokenizer.next()) {
    ++steps;
    errors += step->errors.size();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A megabyte here is 1,000,000 bytes, not 1,048,576.
  const double megabytes = static_cast<double>(text.size()) / 1e6;
  std::printf("%-34s %6.2f MB %9zu steps %7zu errors %9.3f s %9.1f MB/s\n", name, megabytes, steps,
              errors, seconds, megabytes / seconds);
}

}  // namespace

int main() {
  measure("generated module", generated_module(20000));
  // Twice the braces should take twice the time, not four times.
  for (std::size_t count : {20000, 40000, 80000}) {
    const std::string n = std::to_string(count);
    // The temporary label lives until the whole call ends, so the pointer from c_str() stays valid
    // inside measure. Each piece is 13 bytes, so 20,000 of them make 0.26 MB.
    measure((n + " unmatched '{' in text").c_str(), repeated("<p>a { b</p>\n", count));
    measure((n + " unmatched '{' in attributes").c_str(), repeated("<p v={x>y</p>\n", count));
    // Each piece ends in a quote, so braces alternate: the first stands outside a string, the
    // second inside the one just opened, the third outside again.
    measure((n + " '{' in and out of strings").c_str(), repeated("{\"", count) + "\n");
  }
  return 0;
}
