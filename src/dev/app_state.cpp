#include "dev/app_state.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace dev {

common::Result<std::shared_ptr<TempDir>> TempDir::create() {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "kiv-dev-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    return common::CommandError("Failed to create a temporary directory",
                                {std::strerror(errno)});
  }
  return std::shared_ptr<TempDir>(new TempDir(pattern));
}

AppState AppState::create(kiv::Program program, std::filesystem::path tailwind_output_path,
                          std::optional<std::string> css, std::shared_ptr<TempDir> temp_dir) {
  return AppState{
      std::make_shared<PoisonableLock<kiv::Program>>(std::move(program)),
      ReloadSender(RELOAD_CHANNEL_CAPACITY),
      std::make_shared<const std::filesystem::path>(std::move(tailwind_output_path)),
      std::make_shared<PoisonableLock<std::optional<std::string>>>(std::move(css)),
      std::move(temp_dir),
  };
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace dev
