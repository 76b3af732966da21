/*
 * Exposes the embedded script as a view without copying; its length is the distance between the
 * two symbols.
 */
#include "dev/development_mode_js.hpp"

// Defined in development_mode_js.S.
extern "C" const char kiv_development_mode_js_start[];
extern "C" const char kiv_development_mode_js_end[];

namespace dev {

std::string_view development_mode_js() {
  return {kiv_development_mode_js_start,
          static_cast<std::size_t>(kiv_development_mode_js_end - kiv_development_mode_js_start)};
}

}  // namespace dev
