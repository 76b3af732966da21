/*
 * Fills message formats and looks up kind names at run time.
 */
#include "document/diagnostic.hpp"

namespace document {

namespace detail {

std::string fill_holes(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string out;
  const std::string_view* arg = args.begin();
  std::size_t i = 0;
  while (i < format.size()) {
    if (format[i] == '{' && i + 1 < format.size() && format[i + 1] == '}') {
      // Relies on `diagnostic_message` having matched arguments to holes at compile time.
      out += *arg++;
      i += 2;
    } else {
      out += format[i++];
    }
  }
  return out;
}

}  // namespace detail

std::string_view diagnostic_kind_name(DiagnosticKind kind) {
  // Expanded from the same table as the enum, so a kind's value indexes its name.
  static constexpr std::string_view names[] = {
#define KIV_DIAGNOSTIC(Name, Format) #Name,
#include "document/diagnostic_kind.def"
  };
  return names[static_cast<std::size_t>(kind)];
}

}  // namespace document
