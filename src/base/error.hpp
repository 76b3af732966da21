#pragma once
// Command errors (failures reported to the user of a command) and broken
// internal invariants (faults of the program itself).

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace base {

/// What a command error's report begins with.
inline constexpr std::string_view ERROR_LABEL = "Error: ";

/// A failure of a command: a message plus the chain of its causes, outermost
/// first. Callers add context as the error travels outwards:
///
///     return CommandError("permission denied").context("Failed to read kiv.toml");
///
/// prints (through `report`) as
///
///     Error: Failed to read kiv.toml
///
///     Caused by:
///         permission denied
class CommandError {
 public:
  /// An error with no causes.
  explicit CommandError(std::string message);
  /// An error with the given causes, outermost first.
  CommandError(std::string message, std::vector<std::string> causes);

  /// An error whose report was already written to standard error while it
  /// was made (the excerpts of many errors): the entry prints nothing more
  /// for it. `message` names the failure for any other reader.
  static CommandError already_reported(std::string message);
  /// Whether the report was already written.
  bool reported() const { return reported_; }

  /// The outermost message.
  const std::string& message() const { return message_; }
  /// The causes below the message, outermost first (the root cause last).
  const std::vector<std::string>& causes() const { return causes_; }

  /// Wraps this error under `outer`: `outer` becomes the message and the
  /// former message becomes the first cause.
  CommandError context(std::string outer) const&;
  CommandError context(std::string outer) &&;

  /// The text the entry prints on standard error: "Error: " and the message;
  /// with causes, an empty line, "Caused by:" and each cause on its own line
  /// indented by four spaces, numbered "0: ", "1: ", ... when there are
  /// several. Ends with a line feed.
  std::string report() const;

  friend bool operator==(const CommandError&, const CommandError&) = default;

 private:
  std::string message_;
  std::vector<std::string> causes_;
  bool reported_ = false;
};

/// A value of type T or an error of type E, for operations whose failure is
/// a language-level value (a name that breaks the rules, a parse error):
///
///     base::Expected<VarName, InvalidVarNameError> name = VarName::create("x");
///     if (name) use(name.value()); else report(name.error());
template <typename T, typename E>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Expected(E error) : state_(std::in_place_index<1>, std::move(error)) {}
  /// From anything that converts to T (preferred) or else to E, such as one
  /// kind of a variant-like error type.
  template <typename U>
    requires(!std::is_same_v<std::decay_t<U>, Expected> && !std::is_same_v<std::decay_t<U>, T> &&
             !std::is_same_v<std::decay_t<U>, E> &&
             (std::is_constructible_v<T, U &&> || std::is_constructible_v<E, U &&>))
  Expected(U&& other) : state_(make(std::forward<U>(other))) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  /// The value; only on success.
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  /// The error; only on failure.
  E& error() & { return std::get<1>(state_); }
  const E& error() const& { return std::get<1>(state_); }
  E&& error() && { return std::get<1>(std::move(state_)); }

 private:
  template <typename U>
  static std::variant<T, E> make(U&& other) {
    if constexpr (std::is_constructible_v<T, U&&>) {
      return std::variant<T, E>(std::in_place_index<0>, std::forward<U>(other));
    } else {
      return std::variant<T, E>(std::in_place_index<1>, std::forward<U>(other));
    }
  }

  std::variant<T, E> state_;
};

/// A value of type T or a CommandError.
template <typename T>
class [[nodiscard]] Result : public Expected<T, CommandError> {
 public:
  using Expected<T, CommandError>::Expected;

  /// On failure, wraps the error under `outer`; a success passes unchanged.
  Result context(std::string outer) && {
    if (this->ok()) return std::move(*this);
    return std::move(*this).error().context(std::move(outer));
  }
};

/// Success without a value, or a CommandError.
template <>
class [[nodiscard]] Result<void> {
 public:
  /// Success.
  Result() = default;
  Result(CommandError error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }

  /// The error; only on failure.
  const CommandError& error() const& { return *error_; }
  CommandError&& error() && { return std::move(*error_); }

  Result context(std::string outer) && {
    if (ok()) return *this;
    return std::move(*error_).context(std::move(outer));
  }

 private:
  std::optional<CommandError> error_;
};

/// Thrown by `broken_invariant`: a fault of the program, not of its input.
/// The entry catches it and ends with status 101; a server task catches it
/// at its boundary and ends only that task.
class InvariantViolation : public std::logic_error {
 public:
  explicit InvariantViolation(const std::string& message) : std::logic_error(message) {}
};

/// Stops the current operation because an internal invariant does not hold.
[[noreturn]] void broken_invariant(std::string message);

}  // namespace base
