#include "cli/init.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "project/project_root.hpp"
#include "terminal/style.hpp"

namespace cli::init {

namespace {

constexpr std::string_view ALREADY_EXISTS = "kiv.toml already exists in this directory.";

// Writes all of `text` to a descriptor that `open` just returned.
common::Result<void> write_and_close(int fd, std::string_view text) {
  for (std::string_view rest = text; !rest.empty();) {
    ssize_t written = ::write(fd, rest.data(), rest.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      return project::io_error(error);
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::close(fd) != 0) return project::io_error(errno);
  return {};
}

}  // namespace

project::KivConfig config_for(const project::Target& target) {
  project::KivConfig config;
  config.css.mode = "tailwind4";
  config.target.configured.push_back({std::string(target.name), target.init_settings});
  return config;
}

common::Result<void> execute(std::string_view target_name) {
  const project::Target* target = project::TargetTable::builtin().find(target_name);
  if (target == nullptr) common::broken_invariant("The command line let an unknown target through");
  struct stat info;
  if (::stat("kiv.toml", &info) == 0) return common::CommandError(std::string(ALREADY_EXISTS));

  const std::string text = config_for(*target).to_toml_string();
  // Exclusive creation: never replaces a kiv.toml that appeared after the
  // check, nor follows a link that leads nowhere.
  int config_fd = ::open("kiv.toml", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (config_fd < 0) {
    if (errno == EEXIST) return common::CommandError(std::string(ALREADY_EXISTS));
    return project::io_error(errno);
  }
  if (auto written = write_and_close(config_fd, text); !written) return written;

  int index_fd = ::open("index.kiv", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (index_fd < 0) return project::io_error(errno);
  if (auto written = write_and_close(index_fd, INDEX_KIV); !written) return written;

  terminal::print("\n  " + terminal::green("✓") + " Initialized " + std::string(target->display_name) +
             " project\n"
             "\n"
             "  Created:\n"
             "    kiv.toml\n"
             "    index.kiv\n"
             "\n"
             "  Next steps:\n"
             "    1. Run 'kiv dev' to start the development server\n"
             "    2. Run 'kiv compile' to compile templates\n"
             "\n");
  return {};
}

}  // namespace cli::init
