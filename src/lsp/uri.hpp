#pragma once
// File URIs and file paths, as the editor protocol spells them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lsp {

/// The percent-decoded path component of `uri`, with each invalid UTF-8
/// sequence replaced by U+FFFD; the scheme and the authority are not
/// examined. Nothing when the URI has no scheme or an empty path. A "%" not
/// followed by two hexadecimal digits stays as it is.
std::optional<std::filesystem::path> uri_to_file_path(std::string_view uri);

/// "file://" and the absolute path (made absolute first when it is not),
/// every byte other than ASCII letters, digits and "-._~/" written as "%XX".
std::string file_path_to_uri(const std::filesystem::path& path);

}  // namespace lsp
