#pragma once
// The Tailwind CSS executable carried inside the program.

#include <span>
#include <string_view>

namespace tailwind {

/// The Tailwind CSS standalone executable for linux-x64, as one zstd frame
/// embedded when the program is built. Read only by the unpacking.
extern const std::span<const unsigned char> TAILWIND_BINARY;

/// The SHA-256 of the uncompressed executable in lowercase hexadecimal,
/// computed when it was embedded; only its first 8 characters are used.
extern const std::string_view TAILWIND_BINARY_SHA256;

}  // namespace tailwind
