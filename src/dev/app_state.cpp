#include "dev/app_state.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>
#include <vector>

#include "process/proc_stat.hpp"

namespace dev {

namespace {

constexpr std::string_view TEMP_PREFIX = "kiv-dev-";

/// When process `pid` started, in clock ticks since boot.
std::optional<std::uint64_t> process_start_time(pid_t pid) {
  const auto stat = process::read_stat(pid);
  if (!stat) return std::nullopt;
  return stat->start_time;
}

/// Reads a run of decimal digits (at most `max_digits`) and the `end` that
/// follows it from the front of `text`.
std::optional<std::uint64_t> take_number(std::string_view& text, std::size_t max_digits, char end) {
  std::size_t digits = 0;
  while (digits < text.size() && digits < max_digits + 1 && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0 || digits > max_digits || digits >= text.size() || text[digits] != end) return std::nullopt;
  std::uint64_t value = 0;
  std::from_chars(text.data(), text.data() + digits, value);
  text.remove_prefix(digits + 1);
  return value;
}

/// The owner's process id and start time, when `name` is exactly a name
/// that `TempDir::create` gives.
std::optional<std::pair<pid_t, std::uint64_t>> owner_of(std::string_view name) {
  if (!name.starts_with(TEMP_PREFIX)) return std::nullopt;
  name.remove_prefix(TEMP_PREFIX.size());
  const auto pid = take_number(name, 10, '-');
  const auto start = take_number(name, 20, '-');
  if (!pid || !start || *pid == 0 || *pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) {
    return std::nullopt;
  }
  // What mkdtemp put in place of its six X.
  if (name.size() != 6 || !std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0;
      })) {
    return std::nullopt;
  }
  return std::pair{static_cast<pid_t>(*pid), *start};
}

/// False only when no process `pid` runs, or the one that does started at
/// another time than `start` (its id was given again); a start of 0 means
/// the owner could not read its own.
bool owner_alive(pid_t pid, std::uint64_t start) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
  if (start == 0) return true;
  const auto now = process_start_time(pid);
  return !now || *now == start;
}

}  // namespace

std::filesystem::path TempDir::base() {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  return base;
}

base::Result<std::shared_ptr<TempDir>> TempDir::create() {
  const pid_t self = ::getpid();
  const std::string name = std::string(TEMP_PREFIX) + std::to_string(self) + "-" +
                           std::to_string(process_start_time(self).value_or(0)) + "-XXXXXX";
  std::string pattern = (base() / name).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    return base::CommandError("Failed to create a temporary directory",
                                {std::strerror(errno)});
  }
  return std::shared_ptr<TempDir>(new TempDir(pattern));
}

std::size_t TempDir::remove_abandoned(const std::filesystem::path& base) {
  std::vector<std::filesystem::path> abandoned;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    const auto owner = owner_of(it->path().filename().string());
    if (!owner) continue;
    // A real directory of this user's: never a link, nor another's.
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
    if (!owner_alive(owner->first, owner->second)) abandoned.push_back(it->path());
  }
  std::size_t removed = 0;
  for (const auto& path : abandoned) {
    std::error_code ignored;
    if (std::filesystem::remove_all(path, ignored) > 0 && !ignored) ++removed;
  }
  return removed;
}

AppState AppState::create(program::Program program, std::filesystem::path tailwind_output_path,
                          std::optional<std::string> css, std::shared_ptr<TempDir> temp_dir) {
  return AppState{
      std::make_shared<PoisonableLock<program::Program>>(std::move(program)),
      ReloadSender(RELOAD_CHANNEL_CAPACITY),
      std::make_shared<const std::filesystem::path>(std::move(tailwind_output_path)),
      std::make_shared<PoisonableLock<std::optional<std::string>>>(std::move(css)),
      std::move(temp_dir),
      nullptr,
  };
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace dev
