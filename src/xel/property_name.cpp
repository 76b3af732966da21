/*
 * Creates property names from checked text and converts them to Pascal case.
 */
#include "xel/property_name.hpp"

#include "base/cased_string.hpp"

namespace xel {

base::Expected<PropertyName, InvalidPropertyNameError> PropertyName::create(
    std::string_view text) {
  if (auto error = detail::check_name<detail::PropertyNameSubject>(text)) return *error;
  return PropertyName(std::string(text));
}

std::string PropertyName::to_pascal_case() const {
  std::string out;
  std::size_t start = 0;
  // For first_name the parts start at 0 and 6; start then becomes 11, past the size of 10, and the
  // loop ends.
  while (start <= text_.size()) {
    std::size_t end = text_.find('_', start);
    if (end == std::string::npos) end = text_.size();
    out += base::CasedString::capitalize(std::string_view(text_).substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace xel
