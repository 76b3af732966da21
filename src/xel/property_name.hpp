#pragma once
// Validated record field names (the keys of record types and object
// literals); the same rule as variable names.

#include <compare>
#include <ostream>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "xel/var_name.hpp"

namespace xel {

/// Why a text is not a valid property name; the kinds of
/// `InvalidVarNameError` with "Property name" messages.
using InvalidPropertyNameError = detail::InvalidNameError<detail::PropertyNameSubject>;

/// The name of a record field. Ordered by its bytes, so record fields are
/// always sorted by name. Only made through `create`.
class PropertyName {
 public:
  /// The name, or the first rule that `text` breaks.
  static base::Expected<PropertyName, InvalidPropertyNameError> create(std::string_view text);

  const std::string& text() const { return text_; }

  /// The parts between underscores, each with its first character
  /// upper-cased, joined: first_name gives FirstName (Go field names).
  std::string to_pascal_case() const;

  friend bool operator==(const PropertyName&, const PropertyName&) = default;
  friend std::strong_ordering operator<=>(const PropertyName& a, const PropertyName& b) {
    return a.text_.compare(b.text_) <=> 0;
  }
  friend std::ostream& operator<<(std::ostream& out, const PropertyName& name) {
    return out << name.text_;
  }

 private:
  explicit PropertyName(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace xel
