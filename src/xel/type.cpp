#include "xel/type.hpp"

namespace xel {

bool operator==(const Type::Record& a, const Type::Record& b) { return a.fields == b.fields; }
bool operator==(const Type::Array& a, const Type::Array& b) { return a.element == b.element; }
bool operator==(const Type& a, const Type& b) { return a.kind_ == b.kind_; }

Type Type::array(Type element) { return Array{common::Box<Type>(std::move(element))}; }
Type Type::empty_array() { return Array{std::nullopt}; }
Type Type::record(std::map<PropertyName, Type> fields) { return Record{std::move(fields)}; }

bool Type::is_subtype(const Type& other) const {
  if (const Record* self = get_if<Record>()) {
    const Record* expected = other.get_if<Record>();
    if (!expected) return false;
    for (const auto& [name, type] : expected->fields) {
      auto field = self->fields.find(name);
      if (field == self->fields.end() || !field->second.is_subtype(type)) return false;
    }
    return true;
  }
  if (const Array* self = get_if<Array>()) {
    const Array* expected = other.get_if<Array>();
    if (!expected) return false;
    if (!self->element) return true;
    if (!expected->element) return false;
    return (*self->element)->is_subtype(**expected->element);
  }
  return index() == other.index();
}

layout::Doc Type::to_doc() const {
  using namespace layout;
  return std::visit(
      [](const auto& kind) -> Doc {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, String>) {
          return text("String");
        } else if constexpr (std::is_same_v<K, Bool>) {
          return text("Bool");
        } else if constexpr (std::is_same_v<K, Int>) {
          return text("Int");
        } else if constexpr (std::is_same_v<K, Float>) {
          return text("Float");
        } else if constexpr (std::is_same_v<K, TrustedHTML>) {
          return text("TrustedHTML");
        } else if constexpr (std::is_same_v<K, Array>) {
          if (!kind.element) return text("Array");
          return concat(text("Array["), (*kind.element)->to_doc(), text("]"));
        } else {
          if (kind.fields.empty()) return text("Record[]");
          std::vector<Doc> fields;
          for (const auto& [name, type] : kind.fields) {
            fields.push_back(concat(text(name.text()), text(": "), type.to_doc()));
          }
          Doc body = concat(softline(), join(std::move(fields), concat(text(","), line())),
                            text_if_broken(","), softline());
          return concat(text("Record["), group(nest(2, std::move(body))), text("]"));
        }
      },
      kind_);
}

std::string Type::to_string() const { return layout::render(to_doc(), type_display_width); }

}  // namespace xel
