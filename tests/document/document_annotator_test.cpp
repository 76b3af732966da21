/*
 * Checks how errors are rendered as text: message, location, excerpt lines and a marker line under
 * the range. The tests build a document, place errors on it by searching its text through
 * `error_at`, and compare the whole output, so spacing and line ends count. Most start from a
 * default annotator or from `bare_annotator` and change its public settings before rendering. The
 * later ones cover the cut of long lines, the limit on errors shown, delivery piece by piece, and
 * the line and width helpers beneath.
 */
#include "document/document_annotator.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace document_annotator_test {
namespace {

using document::DocumentAnnotator;
using document::DocumentInfo;
using document::DocumentInfoPtr;
using document::DocumentRange;

using TestError = document::Diagnostic;

// The error on the first occurrence of `needle` (or an empty range at its
// start when `empty`).
TestError error_at(const DocumentInfoPtr& doc, std::string_view needle, std::string message,
                   bool empty = false) {
  // The offset is in bytes and belongs to the first match, so a needle must not also occur earlier
  // in the text.
  const std::size_t at = doc->text().find(needle);
  // EXPECT and not ASSERT, since ASSERT can only be used in a function that returns void. A
  // missing needle is reported with its text, and the npos start then makes an invalid range
  // below.
  EXPECT_NE(at, std::string::npos) << needle;
  // One kind serves for all these errors: the expected outputs show the message and never the
  // kind.
  return {document::DiagnosticKind::UnclosedTag, DocumentRange(doc, at, empty ? at : at + needle.size()),
          std::move(message)};
}

TEST(DocumentAnnotator, UnclosedElementExample) {
  auto doc = DocumentInfo::create("<main-page>\n  <p>hello\n</main-page>\n");
  // A plain "p" would match inside "main-page" first. The longer needle finds the tag's p, and the
  // next line cuts the range back to that one byte.
  std::vector<TestError> errors{error_at(doc, "p>hello", "Unclosed element")};
  errors[0].range.end = errors[0].range.start + 1;
  EXPECT_EQ(DocumentAnnotator().annotate("index.kiv", errors),
            "error: Unclosed element\n"
            "  --> index.kiv (line 2, col 4)\n"
            "1 | <main-page>\n"
            "2 |   <p>hello\n"
            "  |    ^\n");
}

TEST(DocumentAnnotator, NoErrorsGiveTheEmptyString) {
  EXPECT_EQ(DocumentAnnotator().annotate("a.kiv", std::vector<TestError>{}), "");
}

TEST(DocumentAnnotator, WithoutLabelsLocationOrGutter) {
  auto doc = DocumentInfo::create("one\ntwo\n");
  std::vector<TestError> errors{error_at(doc, "wo", "Bad")};
  DocumentAnnotator plain;
  // Without a label the "error: " prefix goes as well, and without a file name the location keeps
  // only the line and column.
  plain.label = std::nullopt;
  EXPECT_EQ(plain.annotate(std::nullopt, errors),
            "Bad\n"
            "  --> (line 2, col 2)\n"
            "1 | one\n"
            "2 | two\n"
            "  |  ^^\n");
  // The settings add up on the same annotator. With the location off, the file name passed below
  // does not appear, and with no lines before, "one" is gone from the excerpt.
  plain.show_line_numbers = false;
  plain.show_location = false;
  plain.marker = U'~';
  plain.lines_before = 0;
  EXPECT_EQ(plain.annotate("x.kiv", errors), "Bad\ntwo\n ~~\n");
}

// Messages and excerpt lines alone.
DocumentAnnotator bare_annotator() {
  DocumentAnnotator bare;
  bare.label = std::nullopt;
  bare.show_location = false;
  bare.show_line_numbers = false;
  return bare;
}

// The fault: every excerpt printed its whole line, so a long one-line file
// with many errors printed hundreds of megabytes.
TEST(DocumentAnnotator, CutsALongLineToAWindowAroundTheRange) {
  DocumentAnnotator plain = bare_annotator();
  // A line over 20 bytes is cut to a window of at most 20, starting about 5 bytes before the
  // range.
  plain.max_line_bytes = 20;
  plain.window_context_bytes = 5;
  struct Case {
    const char* name;
    std::string text;
    std::string needle;
    std::string excerpt;
  };
  // In "middle" the range starts at byte 30, so the window runs from 25 to 45: five a's, BAD and
  // twelve b's. The marker is indented by six columns, one for the leading ellipsis and five for
  // the a's. In the é case, five bytes before X falls inside a two-byte character, so the window
  // starts one byte earlier and shows three of them.
  const Case cases[] = {
      {"middle", std::string(30, 'a') + "BAD" + std::string(33, 'b'), "BAD",
       "…aaaaaBAD" + std::string(12, 'b') + "…\n      ^^^\n"},
      {"at the start", "BAD" + std::string(40, 'b'), "BAD", "BAD" + std::string(17, 'b') + "…\n^^^\n"},
      {"at the end", std::string(38, 'a') + "BAD", "BAD", "…aaaaaBAD\n      ^^^\n"},
      {"a range longer than the window", "aaaaaaaaaaaaaaaaaaaaaaaa" + std::string(40, 'B') + "cc", std::string(40, 'B'),
       "…aaaaa" + std::string(15, 'B') + "…\n      " + std::string(15, '^') + "\n"},
      {"never inside a character", "ééééééééééééééééééééX", "X", "…éééX\n    ^\n"},
      {"a line at the limit is whole", std::string(17, 'a') + "BAD", "BAD", std::string(17, 'a') + "BAD\n" +
                                                                              std::string(17, ' ') + "^^^\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The line end does not count towards the limit: a line of exactly 20 bytes stays whole
    // although a newline follows it.
    auto doc = DocumentInfo::create(c.text + "\n");
    std::vector<TestError> errors{error_at(doc, c.needle, "Bad")};
    EXPECT_EQ(plain.annotate(std::nullopt, errors), "Bad\n" + c.excerpt);
  }
}

// One error on each of the four words of "a b c d", shown by a bare
// annotator without context lines that shows at most `shown` errors.
struct FourErrors {
  // The errors' ranges refer to this document, and the constructor's search needs it, so it is a
  // member that is ready before the constructor body runs.
  DocumentInfoPtr doc = DocumentInfo::create("a b c d\n");
  DocumentAnnotator plain = bare_annotator();
  std::vector<TestError> errors;
  explicit FourErrors(std::size_t shown) {
    plain.lines_before = 0;
    plain.max_diagnostics = shown;
    // Each letter is both the needle and the message, so the output tells which error was printed.
    for (const char* needle : {"a", "b", "c", "d"}) errors.push_back(error_at(doc, needle, needle));
  }
};

// The fault: every error of a module was printed, however many there were.
TEST(DocumentAnnotator, ShowsAtMostItsNumberOfErrorsAndCountsTheRest) {
  // Four errors with a limit of two leave two to count. Removing one tests the singular "1 more
  // error", and removing another leaves exactly the limit, where no count line may appear.
  FourErrors four(2);
  const DocumentAnnotator& plain = four.plain;
  std::vector<TestError>& errors = four.errors;
  EXPECT_EQ(plain.annotate(std::nullopt, errors), "a\na b c d\n^\n\nb\na b c d\n  ^\n\n… and 2 more errors\n");
  errors.pop_back();
  EXPECT_EQ(plain.annotate(std::nullopt, errors), "a\na b c d\n^\n\nb\na b c d\n  ^\n\n… and 1 more error\n");
  errors.pop_back();
  EXPECT_EQ(plain.annotate(std::nullopt, errors), "a\na b c d\n^\n\nb\na b c d\n  ^\n");
}

// The fault: every excerpt of a document was gathered into one string
// before any was written, so output memory grew with the number of errors.
// Each error reaches the sink on its own, in the order of `annotate`.
TEST(DocumentAnnotator, GivesTheSinkOneErrorAtATime) {
  FourErrors four(3);
  const DocumentAnnotator& plain = four.plain;
  const std::vector<TestError>& errors = four.errors;
  std::vector<std::string> pieces;
  // Copies the view into a string of its own, so a piece stays valid after the sink call returns.
  auto record = [&pieces](std::string_view text) { pieces.emplace_back(text); };
  plain.annotate_to(record, std::nullopt, errors);
  // The empty line between errors comes at the start of the later piece, not at the end of the
  // earlier one, so the first piece has none.
  EXPECT_EQ(pieces, (std::vector<std::string>{"a\na b c d\n^\n", "\nb\na b c d\n  ^\n", "\nc\na b c d\n    ^\n",
                                              "\n… and 1 more error\n"}));
  std::string joined;
  for (const auto& piece : pieces) joined += piece;
  EXPECT_EQ(joined, plain.annotate(std::nullopt, errors));

  // Given only the first errors, the rest are counted from the total.
  struct Case {
    std::size_t given;
    std::size_t total;
    std::string last;
  };
  // With a limit of 3, one given out of 4 is shown and 3 are counted. None given out of 2 leaves
  // only the count, without a leading empty line because nothing was written before it.
  const Case cases[] = {{1, 4, "\n… and 3 more errors\n"}, {3, 3, "\nc\na b c d\n    ^\n"}, {0, 2, "… and 2 more errors\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    pieces.clear();
    plain.annotate_to(record, std::nullopt, std::span(errors).first(c.given), c.total);
    // Stops here on an empty vector, since calling back() on one is undefined.
    ASSERT_FALSE(pieces.empty());
    EXPECT_EQ(pieces.back(), c.last);
    // One piece per error shown, plus one for the count when errors remain: 1 + 1 for the first
    // case, 3 + 0 for the second and 0 + 1 for the third.
    EXPECT_EQ(pieces.size(), std::min<std::size_t>(c.given, 3) + (c.total > 3 || c.given < c.total ? 1 : 0));
  }
}

TEST(DocumentAnnotator, LineTable) {
  auto table = [](std::string text) {
    std::vector<std::string> out;
    // A named variable keeps the document alive through the loop. `line_table` gets a bare
    // pointer, and a temporary made in the loop header could be gone before the body reads the
    // lines.
    const DocumentInfoPtr document = DocumentInfo::create(std::move(text));
    for (const auto& line : DocumentAnnotator::line_table(document.get())) {
      out.push_back(line ? "[" + std::string(line->as_str()) + "]" : "-");
    }
    return out;
  };
  using Lines = std::vector<std::string>;
  // An empty text has no lines and a final newline opens no further one. An empty line has no
  // range, shown as "-", and a carriage return stays part of its line.
  EXPECT_EQ(table(""), Lines{});
  EXPECT_EQ(table("a\nb"), (Lines{"[a]", "[b]"}));
  EXPECT_EQ(table("a\nb\n"), (Lines{"[a]", "[b]"}));
  EXPECT_EQ(table("\n\nx\r\n"), (Lines{"-", "-", "[x\r]"}));
}

TEST(DocumentAnnotator, CharacterWidths) {
  DocumentAnnotator annotator;
  // Widths are in terminal columns: control characters and combining marks take none, a wide CJK
  // character takes two, and a tab takes `tab_width`, 4 unless set.
  EXPECT_EQ(annotator.char_width(U'a'), 1u);
  EXPECT_EQ(annotator.char_width(U'\t'), 4u);
  EXPECT_EQ(annotator.char_width(U'\r'), 0u);
  EXPECT_EQ(annotator.char_width(U'\u0085'), 0u);
  EXPECT_EQ(annotator.char_width(U'\u65E5'), 2u);
  EXPECT_EQ(annotator.char_width(U'\u0301'), 0u);
  annotator.tab_width = 2;
  EXPECT_EQ(annotator.char_width(U'\t'), 2u);
}

// Each case is rendered with the compile command's settings; all renderings
// are kept in one golden file to be read side by side.
TEST(DocumentAnnotator, GoldenSet) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::pair<std::string, bool>> needles;  // text to cover, empty range?
  };
  std::string ten_lines;
  for (int i = 1; i <= 12; ++i) ten_lines += "line " + std::to_string(i) + "\n";
  const Case cases[] = {
      {"wide characters", "<p>\xE6\x97\xA5\xE6\x9C\xAC {x}</p>\n", {{"\xE6\x97\xA5\xE6\x9C\xAC", false}}},
      {"combining mark", "<p>e\xCC\x81x</p>\n", {{"e\xCC\x81x", false}}},
      {"tab before and inside", "\t<p>\ta</p>\n", {{"<p>\ta", false}}},
      {"carriage return", "<div>\r\n  <p>\r\n</div>\r\n", {{"p>\r", false}}},
      {"empty range", "<a>\n<b>\n", {{"b", true}}},
      {"range past the last line", "<a>\n<b>\n", {{"", true}}},
      {"over two lines", "zero\n<one\ntwo>\nthree\n", {{"one\ntwo", false}}},
      {"ends at the start of a line", "a\nbc\nd\n", {{"bc\n", false}}},
      {"empty line in the excerpt", "a\n\nbc\n", {{"\nbc", false}}},
      {"two digit gutter", ten_lines, {{"line 7", false}, {"line 10", false}}},
      {"column after a two-byte character", "\xC3\xA9t\xC3\xA9 {x}\n", {{"{x}", false}}},
      {"two errors", "<a>\n<b>\n<c>\n", {{"b", false}, {"c", false}}},
  };
  std::string out;
  for (const Case& c : cases) {
    auto doc = DocumentInfo::create(c.text);
    std::vector<TestError> errors;
    for (const auto& [needle, empty] : c.needles) {
      // Searching for an empty needle would match at offset 0, so this case places an empty range
      // at the end of the text itself.
      if (needle.empty()) {
        const auto end = doc->text().size();
        errors.push_back({document::DiagnosticKind::UnclosedTag, DocumentRange(doc, end, end), "At the end"});
      } else {
        errors.push_back(error_at(doc, needle, "Something about " + c.name, empty));
      }
    }
    // The case name heads its section and is also part of most messages, so renaming or reordering
    // cases changes the golden text.
    out += "=== " + c.name + " ===\n" + DocumentAnnotator().annotate("index.kiv", errors);
  }
  test_support::expect_golden("tests/document/document_annotator_golden.txt", out);
}

}  // namespace
}  // namespace document_annotator_test
