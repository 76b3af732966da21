#include "cli/init.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "project/project_root.hpp"
#include "terminal/style.hpp"

namespace cli::init {

namespace {

constexpr std::string_view CONFIG_FILE = "kiv.toml";
constexpr std::string_view INDEX_FILE = "index.kiv";

base::CommandError already_exists(std::string_view file) {
  return base::CommandError(std::string(file) + " already exists in this directory.");
}

// Creates `name` (never over an existing entry, nor through a link that
// leads nowhere) and writes all of `text`; a file it could not fill is
// removed again, so that a failure leaves nothing behind.
base::Result<void> create_file(std::string_view name, std::string_view text) {
  const std::string path(name);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return already_exists(name);
    return project::io_error(errno);
  }
  int error = 0;
  for (std::string_view rest = text; !rest.empty();) {
    ssize_t written = ::write(fd, rest.data(), rest.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(path.c_str());
    return project::io_error(error);
  }
  return {};
}

}  // namespace

project::KivConfig config_for(const project::Target& target) {
  project::KivConfig config;
  config.css.mode = "tailwind4";
  config.target.configured.push_back({std::string(target.name), target.init_settings});
  return config;
}

base::Result<void> execute(std::string_view target_name) {
  const project::Target* target = project::TargetTable::builtin().find(target_name);
  if (target == nullptr) base::broken_invariant("The command line let an unknown target through");
  struct stat info;
  if (::stat(std::string(CONFIG_FILE).c_str(), &info) == 0) return already_exists(CONFIG_FILE);
  // The user's own template is never replaced, whatever the entry is.
  if (::lstat(std::string(INDEX_FILE).c_str(), &info) == 0) return already_exists(INDEX_FILE);

  const std::string text = config_for(*target).to_toml_string();
  // Both files or neither: a failure on the second removes the first.
  if (auto written = create_file(CONFIG_FILE, text); !written) return written;
  if (auto written = create_file(INDEX_FILE, INDEX_KIV); !written) {
    ::unlink(std::string(CONFIG_FILE).c_str());
    return written;
  }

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
