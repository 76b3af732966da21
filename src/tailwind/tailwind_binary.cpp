/*
 * Exposes the bytes between two assembly symbols as a span, without copying.
 */
#include "tailwind/tailwind_binary.hpp"

// Defined in tailwind_binary.S.
extern "C" const unsigned char kiv_tailwind_binary_start[];
extern "C" const unsigned char kiv_tailwind_binary_end[];

namespace tailwind {

// The range is half-open: the end symbol's own byte is excluded.
const std::span<const unsigned char> TAILWIND_BINARY{kiv_tailwind_binary_start, kiv_tailwind_binary_end};

}  // namespace tailwind
