#include "kiv/parse_error.hpp"

#include <initializer_list>
#include <string_view>

#include "base/common.hpp"
#include "xel/parse_error.hpp"

namespace kiv::parse_error {

ParseError::ParseError(const xel::parse_error::ParseError& error)
    : kind_(GenericError{error.message(), error.range()}) {}

namespace {

// Built by appending: GCC 12 warns falsely (-Wrestrict) on `"<" + string`.
std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out += part;
  return out;
}

}  // namespace

std::string ParseError::message() const {
  struct Visitor {
    std::string operator()(const SlotIsAlreadyDefined&) const {
      return "slot-default is already defined";
    }
    std::string operator()(const UnmatchedClosingTag& e) const {
      return join({"Unmatched </", e.tag_name.as_str(), ">"});
    }
    std::string operator()(const UnclosedTag& e) const {
      return join({"Unclosed <", e.tag_name.as_str(), ">"});
    }
    std::string operator()(const ClosedVoidTag& e) const {
      return join({"<", e.tag_name.as_str(), "> should not be closed using a closing tag"});
    }
    std::string operator()(const UnrecognizedKivTag& e) const {
      return join({"Unrecognized kiv tag: <", e.tag_name.as_str(), ">"});
    }
    std::string operator()(const MissingRequiredAttribute& e) const {
      return join({"<", e.tag_name.as_str(), "> is missing required attribute ", e.attr_name});
    }
    std::string operator()(const InvalidComponentName& e) const {
      return join({"Invalid component name '", e.name.as_str(),
                   "'. Component names must contain a dash and not start or end with one"});
    }
    std::string operator()(const ComponentIsAlreadyDefined& e) const {
      return join({"Component ", e.name.as_str(), " is already defined"});
    }
    std::string operator()(const DuplicateAttribute& e) const {
      return join({"Duplicate attribute '", e.name.as_str(), "'"});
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
      return join({"Attribute ", e.name.as_str(), " must be statically known"});
    }
    std::string operator()(const MissingAttributeValue& e) const {
      return join({"Missing value for attribute ", e.name.as_str()});
    }
    std::string operator()(const UnrecognizedAttribute& e) const {
      return join({"Unrecognized attribute '", e.attr_name.as_str(), "' on <", e.tag_name.as_str(),
                   ">"});
    }
    std::string operator()(const GenericError& e) const { return e.message; }
  };
  return std::visit(Visitor{}, kind_);
}

}  // namespace kiv::parse_error
