#include "kiv/parse_error.hpp"

#include "common.hpp"
#include "xel/parse_error.hpp"

namespace kiv::parse_error {

ParseError::ParseError(const xel::parse_error::ParseError& error)
    : kind_(GenericError{error.message(), error.range()}) {}

std::string ParseError::message() const {
  auto text = [](const StringSpan& span) { return std::string(span.as_str()); };
  struct Visitor {
    decltype(text) t;
    std::string operator()(const SlotIsAlreadyDefined&) const {
      return "slot-default is already defined";
    }
    std::string operator()(const UnmatchedClosingTag& e) const {
      return "Unmatched </" + t(e.tag_name) + ">";
    }
    std::string operator()(const UnclosedTag& e) const { return "Unclosed <" + t(e.tag_name) + ">"; }
    std::string operator()(const ClosedVoidTag& e) const {
      return "<" + t(e.tag_name) + "> should not be closed using a closing tag";
    }
    std::string operator()(const UnrecognizedKivTag& e) const {
      return "Unrecognized kiv tag: <" + t(e.tag_name) + ">";
    }
    std::string operator()(const MissingRequiredAttribute& e) const {
      return "<" + t(e.tag_name) + "> is missing required attribute " + e.attr_name;
    }
    std::string operator()(const InvalidComponentName& e) const {
      return "Invalid component name '" + t(e.name) +
             "'. Component names must contain a dash and not start or end with one";
    }
    std::string operator()(const ComponentIsAlreadyDefined& e) const {
      return "Component " + t(e.name) + " is already defined";
    }
    std::string operator()(const DuplicateAttribute& e) const {
      return "Duplicate attribute '" + t(e.name) + "'";
    }
    std::string operator()(const InvalidImportPath&) const {
      return "Import paths must start with '@/' where '@' indicates the root directory";
    }
    std::string operator()(const InvalidModuleName& e) const { return e.error.message(); }
    std::string operator()(const UnmatchedCharacter& e) const {
      std::string out = "Unmatched ";
      common::append_utf8(out, e.ch);
      return out;
    }
    std::string operator()(const AttributeMustBeStaticallyKnown& e) const {
      return "Attribute " + t(e.name) + " must be statically known";
    }
    std::string operator()(const MissingAttributeValue& e) const {
      return "Missing value for attribute " + t(e.name);
    }
    std::string operator()(const UnrecognizedAttribute& e) const {
      return "Unrecognized attribute '" + t(e.attr_name) + "' on <" + t(e.tag_name) + ">";
    }
    std::string operator()(const GenericError& e) const { return e.message; }
  };
  return std::visit(Visitor{text}, kind_);
}

}  // namespace kiv::parse_error
