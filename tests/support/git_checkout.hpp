#pragma once
// What the tests and benches of `git checkout` under the servers build
// their repositories from: component names of letters, the marker modules
// that one branch rewrites, and git itself. Header-only, so that the
// benches include it too.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace git_checkout {

/// `i` in base 26 written with a to z: component names hold no digits.
inline std::string letters(int i) {
  std::string text;
  do {
    text.insert(text.begin(), static_cast<char>('a' + i % 26));
    i /= 26;
  } while (i > 0);
  return text;
}

/// A path quoted for the shell.
inline std::string shell_quoted(const std::filesystem::path& path) {
  std::string quoted = "'";
  for (char c : path.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

/// Runs git with `arguments` in `root`, quietly; false when it fails.
inline bool git(const std::filesystem::path& root, const std::string& arguments) {
  const std::string command = "git -C " + shell_quoted(root) +
                              " -c user.name=kiv -c user.email=kiv@localhost -c commit.gpgsign=false " + arguments +
                              " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

/// The component of marker module `i`.
inline std::string mark_name(int i) { return "mark-" + letters(i); }

/// The marker module `i` as branch `branch` has it: on b, every tenth one
/// uses `NEW_HELPER`, the module `marks/newhelper` that only b has.
inline std::string marker(int i, char branch) {
  const std::string name = mark_name(i);
  const bool helped = branch == 'b' && i % 10 == 0;
  std::string text = helped ? "<import component=\"new-helper\" from=\"@/marks/newhelper\">\n\n" : "";
  text += "<" + name + ">\n  <b>" + std::string(1, branch) + "-" + name + "</b>";
  if (helped) text += "<new-helper />";
  return text + "\n</" + name + ">\n";
}
inline constexpr const char* NEW_HELPER = "<new-helper>\n  <i>helped</i>\n</new-helper>\n";

}  // namespace git_checkout
