/*
 * Converts between URIs and file paths in both directions and keeps no state between calls.
 * Decoding cuts off the scheme, authority, query and fragment before it undoes the percent
 * escapes, so an escaped "?" or "#" stays part of the path. Encoding works byte by byte on the
 * absolute path, once its text has been through `lossy_utf8`.
 */
#include "lsp/uri.hpp"

#include "base/common.hpp"

namespace lsp {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// The length of the scheme and its ":", or 0 when `uri` has none.
std::size_t scheme_length(std::string_view uri) {
  if (uri.empty() || !is_ascii_letter(uri.front())) return 0;
  for (std::size_t i = 1; i < uri.size(); ++i) {
    char c = uri[i];
    if (c == ':') return i + 1;
    if (!is_ascii_letter(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

}  // namespace

std::optional<std::filesystem::path> uri_to_file_path(std::string_view uri) {
  std::size_t scheme = scheme_length(uri);
  if (scheme == 0) return std::nullopt;
  std::string_view rest = uri.substr(scheme);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    // With no "/", "?" or "#" left the search gives npos; the minimum caps it at the length, as
    // removing more than that is undefined.
    rest.remove_prefix(std::min(rest.find_first_of("/?#"), rest.size()));
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty()) return std::nullopt;
  std::string decoded;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size() && hex_value(rest[i + 1]) >= 0 && hex_value(rest[i + 2]) >= 0) {
      // "%2F" gives 2 * 16 + 15 = 47, a "/".
      decoded += static_cast<char>(hex_value(rest[i + 1]) * 16 + hex_value(rest[i + 2]));
      i += 2;
    } else {
      decoded += rest[i];
    }
  }
  // Repaired only after decoding, since one character may span several escapes, as in "%C3%A9".
  return std::filesystem::path(base::lossy_utf8(decoded));
}

std::string file_path_to_uri(const std::filesystem::path& path) {
  std::filesystem::path absolute = path;
  if (!absolute.is_absolute()) {
    std::error_code ec;
    absolute = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  }
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (char c : base::lossy_utf8(absolute.native())) {
    if (is_ascii_letter(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      uri += c;
    } else {
      // Where char is signed, 0xC3 would shift to a negative index; unsigned, it gives 12 and 3,
      // hence "%C3".
      auto byte = static_cast<unsigned char>(c);
      uri += '%';
      uri += HEX[byte >> 4];
      uri += HEX[byte & 15];
    }
  }
  return uri;
}

}  // namespace lsp
