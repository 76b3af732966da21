/*
 * Checks a text against the rules for module names and yields either a ModuleName or an error
 * value. Creation hands the text to check, which tests the text as a whole first and then each
 * component between slashes; the first rule broken decides the error. An error stores just its
 * kind, and its diagnostic kind and message are worked out from that through described on each
 * request.
 */
#include "kiv/module_name.hpp"

#include <optional>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/common.hpp"
#include "base/error.hpp"
#include "document/diagnostic.hpp"

namespace kiv {
namespace {

// Decimal digits are not Alphabetic in Unicode, so the numeric categories are tested separately:
// '7' and '½' pass by category, 'é' by the property.
bool is_alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  switch (u_charType(c)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

// The first character of `component` that may not stand in a module name.
std::optional<char32_t> first_invalid_character(std::string_view component) {
  int32_t i = 0;
  const auto length = static_cast<int32_t>(component.size());
  while (i < length) {
    UChar32 c;
    // Advances i past one whole code point, which may take up to four bytes, and sets c negative
    // when the bytes are ill-formed.
    U8_NEXT(component.data(), i, length, c);
    if (c < 0) return U'\uFFFD';  // not UTF-8: never a valid name
    if (c == '_' || c == '-' || is_alphanumeric(c)) continue;
    return static_cast<char32_t>(c);
  }
  return std::nullopt;
}

std::optional<InvalidModuleNameError> check(std::string_view text) {
  using E = InvalidModuleNameError;
  if (text.empty()) return E::Empty{};
  if (text.front() == '/') return E::StartsWithSlash{};
  if (text.back() == '/') return E::EndsWithSlash{};
  if (text.find("//") != std::string_view::npos) return E::ContainsDoubleSlash{};
  // Matches two dots anywhere, so "a..b" is refused as well as "../a".
  if (text.find("..") != std::string_view::npos) return E::ContainsParentDirectory{};
  if (text.find('@') != std::string_view::npos) return E::ContainsAtSymbol{};
  std::size_t start = 0;
  while (true) {
    // For "ab/cd" the first pass takes the two characters before the slash at 2; the second starts
    // at 3, finds no slash and takes the rest.
    const std::size_t slash = text.find('/', start);
    const std::string_view component =
        text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // Tested before the characters, since a dot is itself an invalid character: "a/./b" gives
    // ContainsCurrentDirectory, while "a.b" gives InvalidCharacter with '.'.
    if (component == ".") return E::ContainsCurrentDirectory{};
    if (component.empty()) return E::EmptyComponent{};
    if (auto ch = first_invalid_character(component)) return E::InvalidCharacter{*ch};
    if (slash == std::string_view::npos) return std::nullopt;
    start = slash + 1;
  }
}

}  // namespace

namespace {

using K = document::DiagnosticKind;
using Described = std::pair<K, std::string>;

template <K Kind, typename... Args>
Described describe(const Args&... args) {
  return {Kind, document::diagnostic_message<Kind>(args...)};
}

}  // namespace

std::pair<document::DiagnosticKind, std::string> InvalidModuleNameError::described() const {
  // There is no catch-all overload, so a kind added to the variant fails to compile here until it
  // has a message.
  struct Visitor {
    Described operator()(Empty) const { return describe<K::ModuleNameEmpty>(); }
    Described operator()(StartsWithSlash) const { return describe<K::ModuleNameStartsWithSlash>(); }
    Described operator()(EndsWithSlash) const { return describe<K::ModuleNameEndsWithSlash>(); }
    Described operator()(ContainsDoubleSlash) const {
      return describe<K::ModuleNameContainsDoubleSlash>();
    }
    Described operator()(ContainsParentDirectory) const {
      return describe<K::ModuleNameContainsParentDirectory>();
    }
    Described operator()(ContainsCurrentDirectory) const {
      return describe<K::ModuleNameContainsCurrentDirectory>();
    }
    Described operator()(ContainsAtSymbol) const { return describe<K::ModuleNameContainsAtSymbol>(); }
    Described operator()(InvalidCharacter e) const {
      return describe<K::ModuleNameInvalidCharacter>(base::utf8(e.ch));
    }
    Described operator()(EmptyComponent) const { return describe<K::ModuleNameEmptyComponent>(); }
  };
  return std::visit(Visitor{}, kind_);
}

document::DiagnosticKind InvalidModuleNameError::diagnostic_kind() const { return described().first; }

std::string InvalidModuleNameError::message() const { return described().second; }

std::string InvalidModuleNameError::debug() const {
  // Indexed by the variant's position, so the names must keep the order of Kind.
  static constexpr const char* names[] = {
      "Empty",          "StartsWithSlash", "EndsWithSlash",    "ContainsDoubleSlash",
      "ContainsParentDirectory", "ContainsCurrentDirectory", "ContainsAtSymbol",
      "InvalidCharacter", "EmptyComponent"};
  std::string out = names[kind_.index()];
  if (const auto* e = std::get_if<InvalidCharacter>(&kind_)) out += "('" + base::utf8(e->ch) + "')";
  return out;
}

base::Expected<ModuleName, InvalidModuleNameError> ModuleName::create(std::string text) {
  if (auto error = check(text)) return *error;
  return ModuleName(std::move(text));
}

ModuleName ModuleName::known_valid(std::string text) {
  // Passes a copy, because text is still needed for the failure message.
  auto result = create(text);
  if (!result) {
    base::broken_invariant("Invalid built-in module name '" + text + "': " +
                             result.error().message());
  }
  return std::move(result).value();
}

}  // namespace kiv
