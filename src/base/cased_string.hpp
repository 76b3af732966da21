#pragma once
// Names held as lists of words, rendered as identifiers of the target
// languages.

#include <string>
#include <string_view>
#include <vector>

namespace base {

/// A name as a list of words, in order.
struct CasedString {
  std::vector<std::string> words;

  /// The words of `name` between occurrences of `separator` ('-' for
  /// component names, '_' for field and parameter names): empty pieces are
  /// dropped and each piece is lower-cased (full Unicode lower-casing).
  static CasedString split(std::string_view name, char separator);

  /// `word` with its first character upper-cased (Unicode mapping, which can
  /// give more than one character) and the rest unchanged.
  static std::string capitalize(std::string_view word);

  /// The first word unchanged, each further word capitalized, joined:
  /// user, name gives userName.
  std::string to_camel_case() const;
  /// Every word capitalized, joined: user, name gives UserName.
  std::string to_pascal_case() const;

  friend bool operator==(const CasedString&, const CasedString&) = default;
};

}  // namespace base
