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
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/common.hpp"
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

/// Inside an error kind's struct: the diagnostic kind it is reported as, and
/// the members that fill the holes of that kind's format, in their order.
///
///     struct UnclosedTag { StringSpan tag_name; DocumentRange range; KIV_DIAGNOSTIC_OF(UnclosedTag, tag_name) };
#define KIV_DIAGNOSTIC_OF(Kind, ...) KIV_DIAGNOSTIC_KIND(::document::DiagnosticKind::Kind, __VA_ARGS__)
/// The same for a kind given by value, as a struct template takes it.
#define KIV_DIAGNOSTIC_KIND(Value, ...)                             \
  static constexpr ::document::DiagnosticKind diagnostic_kind = Value; \
  auto arguments() const { return std::tie(__VA_ARGS__); }

/// An error kind whose message has no argument: the kind and where it
/// points. Each K is a type of its own, so kinds of this shape can be
/// alternatives of one variant.
template <DiagnosticKind K>
struct FixedMessage {
  static constexpr DiagnosticKind diagnostic_kind = K;
  DocumentRange range;
};

/// An error kind whose one argument is the limit it passed, as a number.
template <DiagnosticKind K>
struct PastLimit {
  static constexpr DiagnosticKind diagnostic_kind = K;
  DocumentRange range;
  std::size_t limit;
  Diagnostic diagnostic() const;
};

/// An error kind whose one argument is the name it points at.
template <DiagnosticKind K>
struct AtName { StringSpan name; DocumentRange range; KIV_DIAGNOSTIC_KIND(K, name) };

namespace detail {

template <typename T>
inline constexpr bool is_variant = false;
template <typename... T>
inline constexpr bool is_variant<std::variant<T...>> = true;

/// The text of one argument: strings as they are, characters as UTF-8, a
/// range or span by its text, any other value by its display text.
template <typename T>
auto argument_text(const T& value) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string_view(value);
  } else if constexpr (std::is_same_v<T, char32_t>) {
    return base::utf8(value);
  } else if constexpr (requires { value.as_str(); }) {
    return value.as_str();
  } else if constexpr (requires { value.display(); }) {
    return value.display();
  } else if constexpr (requires { value.to_string(); }) {
    return value.to_string();
  } else {
    return value.message();
  }
}

}  // namespace detail

/// The diagnostic of one error kind E, or of whichever kind a variant of
/// them holds. E names its `diagnostic_kind` and gives its `range` and,
/// when the kind's format has holes, its `arguments()` (both from
/// KIV_DIAGNOSTIC_OF; the arguments made into text by
/// `detail::argument_text`); a kind that wraps another error, or picks its
/// kind at run time, offers `diagnostic()` instead.
template <typename E>
Diagnostic diagnostic_of(const E& error) {
  if constexpr (detail::is_variant<E>) {
    return std::visit([](const auto& kind) { return diagnostic_of(kind); }, error);
  } else if constexpr (requires { error.diagnostic(); }) {
    return error.diagnostic();
  } else if constexpr (requires { error.arguments(); }) {
    return std::apply(
        [&](const auto&... args) {
          return diagnose<E::diagnostic_kind>(error.range, detail::argument_text(args)...);
        },
        error.arguments());
  } else {
    return diagnose<E::diagnostic_kind>(error.range);
  }
}

template <DiagnosticKind K>
Diagnostic PastLimit<K>::diagnostic() const {
  return diagnose<K>(range, std::to_string(limit));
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
