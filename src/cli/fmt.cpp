#include "cli/fmt.hpp"

namespace cli::fmt {

common::Result<void> execute(const std::string&) {
  return common::CommandError("`kiv fmt` is not available in this build yet");
}

}  // namespace cli::fmt
