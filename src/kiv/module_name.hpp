#pragma once
// Module names: the path of a template module below the project root,
// components separated by "/", without the ".kiv" extension.

#include <compare>
#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/error.hpp"
#include "document/diagnostic.hpp"
#include "kiv/tagged.hpp"

namespace kiv {

/// Why `ModuleName::create` refused a text. The kinds follow the order in
/// which the checks run; only `InvalidCharacter` carries a field.
class InvalidModuleNameError : public TaggedAccess<InvalidModuleNameError> {
 public:
  struct Empty {
    friend bool operator==(Empty, Empty) = default;
  };
  struct StartsWithSlash {
    friend bool operator==(StartsWithSlash, StartsWithSlash) = default;
  };
  struct EndsWithSlash {
    friend bool operator==(EndsWithSlash, EndsWithSlash) = default;
  };
  struct ContainsDoubleSlash {
    friend bool operator==(ContainsDoubleSlash, ContainsDoubleSlash) = default;
  };
  struct ContainsParentDirectory {
    friend bool operator==(ContainsParentDirectory, ContainsParentDirectory) = default;
  };
  struct ContainsCurrentDirectory {
    friend bool operator==(ContainsCurrentDirectory, ContainsCurrentDirectory) = default;
  };
  struct ContainsAtSymbol {
    friend bool operator==(ContainsAtSymbol, ContainsAtSymbol) = default;
  };
  /// The first character of a component that is neither alphanumeric
  /// (Unicode Alphabetic or a numeric category), "_" nor "-".
  struct InvalidCharacter {
    char32_t ch;
    friend bool operator==(InvalidCharacter, InvalidCharacter) = default;
  };
  struct EmptyComponent {
    friend bool operator==(EmptyComponent, EmptyComponent) = default;
  };

  using Kind = std::variant<Empty, StartsWithSlash, EndsWithSlash, ContainsDoubleSlash,
                            ContainsParentDirectory, ContainsCurrentDirectory, ContainsAtSymbol,
                            InvalidCharacter, EmptyComponent>;

  /// Any kind converts to an error: `InvalidModuleNameError e = InvalidModuleNameError::Empty{};`.
  template <typename K>
    requires(!std::is_same_v<std::remove_cvref_t<K>, InvalidModuleNameError> &&
             std::is_constructible_v<Kind, K>)
  InvalidModuleNameError(K&& kind) : kind_(std::forward<K>(kind)) {}

  const Kind& kind() const { return kind_; }

  /// The kind of diagnostic an error of this kind is reported as.
  document::DiagnosticKind diagnostic_kind() const;
  /// The display text, e.g. "Module name cannot contain '..'".
  std::string message() const;
  /// The kind's name, with the character for `InvalidCharacter`.
  std::string debug() const;

  friend bool operator==(const InvalidModuleNameError& a, const InvalidModuleNameError& b) {
    return a.kind_ == b.kind_;
  }
  friend std::ostream& operator<<(std::ostream& out, const InvalidModuleNameError& error) {
    return out << error.message();
  }

 private:
  friend TaggedAccess<InvalidModuleNameError>;
  std::pair<document::DiagnosticKind, std::string> described() const;
  Kind kind_;
};

/// A validated module name such as "components/card". Compared, ordered,
/// hashed and printed by its text.
class ModuleName {
 public:
  /// The name holding `text` unchanged, or the first check that refuses it.
  static base::Expected<ModuleName, InvalidModuleNameError> create(std::string text);

  /// For names the program itself knows to be valid (such as "formatter"):
  /// a refusal is a broken invariant.
  static ModuleName known_valid(std::string text);

  const std::string& text() const { return text_; }

  friend bool operator==(const ModuleName&, const ModuleName&) = default;
  friend std::strong_ordering operator<=>(const ModuleName& a, const ModuleName& b) {
    return a.text_ <=> b.text_;
  }
  friend std::ostream& operator<<(std::ostream& out, const ModuleName& name) {
    return out << name.text_;
  }

 private:
  explicit ModuleName(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace kiv

template <>
struct std::hash<kiv::ModuleName> {
  std::size_t operator()(const kiv::ModuleName& name) const noexcept {
    return std::hash<std::string>{}(name.text());
  }
};
