/*
 * Reads an error's range and text from whichever kind it holds.
 */
#include "xel/parse_error.hpp"

#include <ostream>

namespace xel::parse_error {

const document::DocumentRange& ParseError::range() const {
  // Without the explicit return type the lambda would return a copy, leaving the caller a dangling
  // reference.
  return std::visit([](const auto& kind) -> const DocumentRange& { return kind.range; }, kind_);
}

document::Diagnostic ParseError::diagnostic() const { return document::diagnostic_of(kind_); }

std::string ParseError::message() const { return diagnostic().message; }

std::ostream& operator<<(std::ostream& out, const ParseError& error) {
  return out << error.message();
}

}  // namespace xel::parse_error
