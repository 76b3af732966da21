#pragma once
// The dev-mode script served at /development_mode.js.

#include <string_view>

namespace dev {

/// The whole script: its own part followed by the Idiomorph library and
/// its licence, joined when the program is built.
std::string_view development_mode_js();

}  // namespace dev
