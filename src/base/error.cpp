#include "base/error.hpp"

namespace base {

CommandError::CommandError(std::string message) : message_(std::move(message)) {}

CommandError::CommandError(std::string message, std::vector<std::string> causes)
    : message_(std::move(message)), causes_(std::move(causes)) {}

CommandError CommandError::already_reported(std::string message) {
  CommandError error(std::move(message));
  error.reported_ = true;
  return error;
}

CommandError CommandError::context(std::string outer) const& {
  CommandError copy = *this;
  return std::move(copy).context(std::move(outer));
}

CommandError CommandError::context(std::string outer) && {
  causes_.insert(causes_.begin(), std::move(message_));
  message_ = std::move(outer);
  return std::move(*this);
}

namespace {

// Appends `text`, continuing each further line of it under the first one.
void append_indented(std::string& out, const std::string& text, std::size_t indent) {
  for (char c : text) {
    out += c;
    if (c == '\n') out.append(indent, ' ');
  }
}

}  // namespace

std::string CommandError::report() const {
  std::string out(ERROR_LABEL);
  append_indented(out, message_, 0);
  if (!causes_.empty()) {
    out += "\n\nCaused by:";
    for (std::size_t i = 0; i < causes_.size(); ++i) {
      out += "\n";
      // Several causes are numbered, right-aligned in five columns, so that
      // the tenth cause keeps the text column of the first.
      std::string prefix = "    ";
      if (causes_.size() > 1) {
        std::string number = std::to_string(i);
        prefix = std::string(number.size() < 5 ? 5 - number.size() : 0, ' ') + number + ": ";
      }
      out += prefix;
      append_indented(out, causes_[i], prefix.size());
    }
  }
  out += '\n';
  return out;
}

void broken_invariant(std::string message) { throw InvariantViolation(message); }

}  // namespace base
