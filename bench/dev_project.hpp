#pragma once
// A project loaded as the development server starts with it, for the
// benchmarks that drive the server in-process: its root, its state over a
// fixed CSS text, and the temporary directory the state owns; and a
// connection to that server.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "dev/app_state.hpp"
#include "program/program.hpp"
#include "project/project_root.hpp"

namespace bench {

inline constexpr const char* kDevCss = "body{margin:0}";

/// A TCP connection to 127.0.0.1:`port`, or -1.
inline int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct DevProject {
  project::ProjectRoot root;
  std::shared_ptr<dev::TempDir> temp_dir;
  dev::AppState state;
};

/// Nothing, with the reason on standard error, when the project does not load.
inline std::optional<DevProject> load_dev_project(const std::filesystem::path& path) {
  auto root = project::ProjectRoot::from(path);
  if (!root) {
    std::cerr << root.error().report();
    return std::nullopt;
  }
  auto modules = root->load_all_kiv_modules();
  if (!modules) {
    std::cerr << modules.error().report();
    return std::nullopt;
  }
  auto temp_dir = dev::TempDir::create();
  if (!temp_dir) {
    std::cerr << temp_dir.error().report();
    return std::nullopt;
  }
  dev::AppState state = dev::AppState::create(program::Program(std::move(modules).value()),
                                              temp_dir.value()->path() / "tailwind-output.css",
                                              std::string(kDevCss), temp_dir.value());
  return DevProject{std::move(root).value(), temp_dir.value(), std::move(state)};
}

}  // namespace bench
