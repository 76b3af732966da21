/*
 * Checks the texts tied to diagnostic kinds: the finished message, the name and the raw format,
 * and that `diagnose` joins kind, range and message in one value. The expected texts are spelled
 * out here, so rewording a message the tests quote means changing it here too.
 */
#include "document/diagnostic.hpp"

#include <gtest/gtest.h>

#include <set>

namespace document {
namespace diagnostic_test {
namespace {

using K = DiagnosticKind;

TEST(Diagnostic, MessagesFillTheHolesInOrder) {
  struct Case {
    std::string message;
    std::string_view expected;
  };
  const Case cases[] = {
      {diagnostic_message<K::UnexpectedEof>(), "Unexpected end of expression"},
      {diagnostic_message<K::UnclosedTag>("div"), "Unclosed <div>"},
      {diagnostic_message<K::UnrecognizedAttribute>("x", "my-tag"),
       "Unrecognized attribute 'x' on <my-tag>"},
      // An argument is copied as it is, never read as a format.
      {diagnostic_message<K::UnmatchedCharacter>("{}"), "Unmatched {}"},
      {diagnostic_message<K::UnmatchedCharacter>("{"), "Unmatched {"},
      {diagnostic_message<K::UnclosedTag>(""), "Unclosed <>"},
      {diagnostic_message<K::ArgumentIsIncompatible>("a", "Int", "String"),
       "Argument 'a' of type Int is incompatible with expected type String"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(c.message, c.expected);
  }
}

TEST(Diagnostic, DiagnoseKeepsKindAndRange) {
  auto doc = DocumentInfo::create("<p>");
  // The end offset is exclusive: 1 to 2 in "<p>" covers just the letter p.
  const DocumentRange range(doc, 1, 2);
  const Diagnostic diagnostic = diagnose<K::UnclosedTag>(range, "p");
  EXPECT_EQ(diagnostic.kind, K::UnclosedTag);
  EXPECT_EQ(diagnostic.range, range);
  EXPECT_EQ(diagnostic.message, "Unclosed <p>");
}

// The names equal the enumerators' spelling, and `diagnostic_format` gives the text with its {}
// still unfilled, where `diagnostic_message` puts the argument in.
TEST(Diagnostic, KindNamesAreThoseOfTheTable) {
  EXPECT_EQ(diagnostic_kind_name(K::NameStartsWithDigit), "NameStartsWithDigit");
  EXPECT_EQ(diagnostic_kind_name(K::UnclosedTag), "UnclosedTag");
  EXPECT_EQ(diagnostic_kind_name(K::DuplicateEntrypoint), "DuplicateEntrypoint");
  EXPECT_EQ(diagnostic_format(K::UnclosedTag), "Unclosed <{}>");
}

}  // namespace
}  // namespace diagnostic_test
}  // namespace document
