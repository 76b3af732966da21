#include "dev/setup.hpp"

#include <fstream>

#include "tailwind/compile_cache.hpp"
#include "tailwind/tailwind_runner.hpp"

namespace dev {

namespace fs = std::filesystem;

namespace {

common::Result<void> write_default_input(const fs::path& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string_view text = tailwind_runner::DEFAULT_INPUT_TEXT;
  if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (out) out.close();
  if (!out) return project::io_error(errno != 0 ? errno : EIO);
  return {};
}

// Kills and reaps the CSS tool unless the setup got to the end.
struct ChildGuard {
  tailwind_runner::Child* child;
  ~ChildGuard() {
    if (child == nullptr) return;
    (void)child->kill();
    (void)child->wait();
  }
};

}  // namespace

common::Result<TailwindWatcher> start_tailwind_watcher(const project::ProjectRoot& root, const fs::path& temp_dir) {
  auto configured = root.get_tailwind_input_path();
  if (!configured) return std::move(configured).error();
  fs::path input;
  if (*configured) {
    input = **configured;
  } else {
    input = temp_dir / tailwind_runner::DEFAULT_INPUT_FILE;
    if (auto written = write_default_input(input); !written) return std::move(written).error();
  }
  auto runner = tailwind_runner::TailwindRunner::create(temp_dir);
  if (!runner) return std::move(runner).error();
  const fs::path output = temp_dir / "tailwind-output.css";
  auto scan = tailwind_runner::scan_config(temp_dir, input, root.directory, output);
  if (!scan) return std::move(scan).error();
  const tailwind_runner::TailwindConfig& config = scan.value();
  if (auto built = runner->run_once(config); !built) return std::move(built).error();
  auto css = project::read_utf8_file(output);
  if (!css) return std::move(css).error();
  auto child = runner->watch(config);
  if (!child) return std::move(child).error();
  return TailwindWatcher{std::move(child).value(), std::move(css).value(), output};
}

common::Result<DevSetup> execute(const project::ProjectRoot& root, LeftOutReporter report) {
  std::vector<common::CommandError> refused;
  auto modules = root.load_all_kiv_modules(&refused);
  if (!modules) return std::move(modules).error();
  if (!refused.empty() && report) report(refused);
  auto temp_dir = TempDir::create();
  if (!temp_dir) return std::move(temp_dir).error();
  // From here every failure releases the directory, which deletes it.
  auto tailwind = start_tailwind_watcher(root, temp_dir.value()->path());
  if (!tailwind) return std::move(tailwind).error();

  AppState state = AppState::create(kiv::Program(std::move(modules).value()), tailwind->output_path,
                                     std::move(tailwind->first_css), std::move(temp_dir).value());
  // Declared after the state, so the tool is gone before its directory.
  ChildGuard guard{&tailwind->child};
  auto watchers = create_file_watcher(root, state, std::move(report));
  if (!watchers) return std::move(watchers).error();
  guard.child = nullptr;
  return DevSetup{create_router(), std::move(state), std::move(watchers).value(), std::move(tailwind->child)};
}

}  // namespace dev
