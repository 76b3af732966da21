#pragma once
// The one shape in which kiv reports a problem with a template or an
// expression: a kind from diagnostic_kind.def, the range it points at and
// the message made from the kind's format. The compile command's excerpts
// and the editor's diagnostics are both drawn from it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "document/document_cursor.hpp"

namespace document {

enum class DiagnosticKind : std::uint8_t {
#define KIV_DIAGNOSTIC(Name, Format) Name,
#include "document/diagnostic_kind.def"
};

namespace detail {

inline constexpr std::array diagnostic_formats = {
#define KIV_DIAGNOSTIC(Name, Format) std::string_view(Format),
#include "document/diagnostic_kind.def"
};

constexpr std::size_t count_holes(std::string_view format) {
  std::size_t holes = 0;
  for (std::size_t i = 0; i + 1 < format.size(); ++i) {
    if (format[i] == '{' && format[i + 1] == '}') ++holes;
  }
  return holes;
}

std::string fill_holes(std::string_view format, std::initializer_list<std::string_view> args);

}  // namespace detail

/// The kind's name as written in the table, e.g. "UnclosedTag".
std::string_view diagnostic_kind_name(DiagnosticKind kind);

/// The kind's message format, e.g. "Unclosed <{}>".
constexpr std::string_view diagnostic_format(DiagnosticKind kind) {
  return detail::diagnostic_formats[static_cast<std::size_t>(kind)];
}

/// The message of kind K with its holes filled by `args` in order; giving
/// more or fewer arguments than the format has holes does not compile.
///
///     diagnostic_message<DiagnosticKind::UnclosedTag>("div")  // "Unclosed <div>"
template <DiagnosticKind K, typename... Args>
std::string diagnostic_message(const Args&... args) {
  static_assert(detail::count_holes(diagnostic_format(K)) == sizeof...(Args),
                "one argument per {} of the kind's format");
  return detail::fill_holes(diagnostic_format(K), {std::string_view(args)...});
}

/// One reported problem.
struct Diagnostic {
  DiagnosticKind kind;
  /// The smallest useful range: where the excerpt's markers go.
  DocumentRange range;
  /// The text shown to the user, without location or kind name.
  std::string message;

  friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

/// A diagnostic of kind K at `range`, its message made from `args`.
template <DiagnosticKind K, typename... Args>
Diagnostic diagnose(DocumentRange range, const Args&... args) {
  return Diagnostic{K, std::move(range), diagnostic_message<K>(args...)};
}

/// The diagnostic of each error, in order; an error type offers
/// `diagnostic()`.
template <typename Errors>
std::vector<Diagnostic> diagnostics_of(const Errors& errors) {
  std::vector<Diagnostic> out;
  for (const auto& error : errors) out.push_back(error.diagnostic());
  return out;
}

}  // namespace document
