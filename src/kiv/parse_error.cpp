/*
 * Builds a template parse error's diagnostic from its kind on request; the message comes from that
 * same diagnostic.
 */
#include "kiv/parse_error.hpp"

namespace kiv::parse_error {

ParseError::ParseError(const xel::parse_error::ParseError& error) : kind_(ExpressionError{error}) {}

document::Diagnostic ParseError::diagnostic() const { return document::diagnostic_of(kind_); }

std::string ParseError::message() const { return diagnostic().message; }

}  // namespace kiv::parse_error
