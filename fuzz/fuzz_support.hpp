#pragma once
// What the fuzz targets share: the input as text, and a check that aborts
// (so that libFuzzer records the input) with a message.

#include <cstdint>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/common.hpp"

namespace fuzz {

/// The input as text, or nothing when it is not UTF-8: modules are read as
/// UTF-8, and the stages take nothing else.
inline std::optional<std::string> text_of(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (!base::is_valid_utf8(text)) return std::nullopt;
  return text;
}

/// Stops the run when `holds` is false: the input is a finding.
inline void check(bool holds, std::string_view what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace fuzz
