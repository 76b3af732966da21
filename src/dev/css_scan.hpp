#pragma once
// The sources of the CSS tool that watches while kiv dev runs.

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <span>

#include "base/error.hpp"
#include "tailwind/tailwind_runner.hpp"

namespace dev {

/// The tool's input names each directory that holds a module (see
/// `tailwind::scan_config`); the watching tool sees new and changed modules
/// in those alone. This rewrites that input when the modules come to lie in
/// other directories, which makes the tool build anew from the new set.
class CssScan {
 public:
  /// Writes the tool's input into `dir` for the user's `input` and the
  /// `modules`; the tool writes `output`.
  static base::Result<std::shared_ptr<CssScan>> create(const std::filesystem::path& dir,
                                                       const std::filesystem::path& input,
                                                       std::span<const std::filesystem::path> modules,
                                                       const std::filesystem::path& output);

  /// How to run the tool on that input.
  const tailwind::TailwindConfig& config() const { return config_; }

  /// Rewrites the tool's input when `modules` lie in other directories than
  /// the ones it names, and only then; yields whether it did.
  base::Result<bool> follow(std::span<const std::filesystem::path> modules);

 private:
  CssScan(std::filesystem::path dir, std::filesystem::path input, tailwind::TailwindConfig config,
          std::set<std::filesystem::path> dirs);
  const std::filesystem::path dir_;
  const std::filesystem::path input_;
  const tailwind::TailwindConfig config_;
  std::mutex mutex_;
  std::set<std::filesystem::path> dirs_;
};

}  // namespace dev
