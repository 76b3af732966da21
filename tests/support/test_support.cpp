/*
 * Gives tests their source files, golden comparisons, loopback connections and temporary
 * directories. expect_golden finds its file through source_dir and reads it through read_file, and
 * the environment is looked up at each call. Unreadable or missing files become failures of the
 * running test, while a temporary directory that cannot be made throws.
 */
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace test_support {

std::filesystem::path source_dir() {
  // The environment wins over the path compiled in.
  if (const char* env = std::getenv("KIV_SOURCE_DIR")) return env;
  return KIV_SOURCE_DIR;
}

void skip_case(const std::string& name, const std::string& why) {
  std::cout << "[ skipped case ] " << name << ": " << why << std::endl;
}

int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On a refusal the descriptor is closed here, since the caller gets only -1.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void expect_golden(const std::string& relative_path, const std::string& actual) {
  auto path = source_dir() / relative_path;
  const char* update = std::getenv("KIV_UPDATE_GOLDEN");
  // Only the exact value 1 rewrites, and such a run compares nothing.
  if (update && std::string(update) == "1") {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << actual;
    return;
  }
  if (!std::filesystem::exists(path)) {
    ADD_FAILURE() << "missing golden file " << relative_path
                  << " (run with KIV_UPDATE_GOLDEN=1 to create it)";
    return;
  }
  EXPECT_EQ(read_file(path), actual) << "golden file " << relative_path;
}

std::filesystem::path make_temp_dir(const std::string& label) {
  std::string pattern = (std::filesystem::temp_directory_path() / ("kiv-" + label + "-XXXXXX")).string();
  // mkdtemp replaces the X characters inside this string, so afterwards it names the new
  // directory.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  return std::filesystem::canonical(pattern);
}

TempDir::TempDir(const std::string& label) : path_(make_temp_dir(label)) {}

TempDir::~TempDir() {
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace test_support
