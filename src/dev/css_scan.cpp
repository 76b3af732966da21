/*
 * Keeps the CSS tool's input in step with the directories that hold modules: `create` writes it
 * once, and `follow` compares directory sets and rewrites it when they differ.
 */
#include "dev/css_scan.hpp"

#include <utility>

#include "tailwind/compile_cache.hpp"

namespace dev {

namespace fs = std::filesystem;

namespace {

std::set<fs::path> directories_of(std::span<const fs::path> modules) {
  std::set<fs::path> dirs;
  for (const auto& module : modules) dirs.insert(module.parent_path());
  return dirs;
}

}  // namespace

CssScan::CssScan(fs::path dir, fs::path input, tailwind::TailwindConfig config, std::set<fs::path> dirs)
    : dir_(std::move(dir)), input_(std::move(input)), config_(std::move(config)), dirs_(std::move(dirs)) {}

base::Result<std::shared_ptr<CssScan>> CssScan::create(const fs::path& dir, const fs::path& input,
                                                       std::span<const fs::path> modules, const fs::path& output) {
  auto config = tailwind::scan_config(dir, input, modules, output);
  if (!config) return std::move(config).error();
  return std::shared_ptr<CssScan>(new CssScan(dir, input, std::move(config).value(), directories_of(modules)));
}

base::Result<bool> CssScan::follow(std::span<const fs::path> modules) {
  std::set<fs::path> dirs = directories_of(modules);
  std::lock_guard lock(mutex_);
  // With a/x.kiv known, adding a/y.kiv still gives {a} and returns here; adding b/z.kiv gives {a,
  // b} and goes on.
  if (dirs == dirs_) return false;
  auto config = tailwind::scan_config(dir_, input_, modules, config_.output);
  if (!config) return std::move(config).error();
  // Stored only after the rewrite succeeds, so a failed one is tried again at the next call.
  dirs_ = std::move(dirs);
  return true;
}

}  // namespace dev
