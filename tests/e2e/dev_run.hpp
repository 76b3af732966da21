#pragma once
// `kiv dev` run as a process by a test, and the HTTP requests it answers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace e2e {

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Polls `done` until it holds or a generous minute has passed, reaping the
// orphans that come to this process meanwhile.
inline bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// True when the server on `port` answers a request: setup is over.
inline bool serving(std::uint16_t port) {
  const int fd = test_support::connect_loopback(port);
  if (fd < 0) return false;
  const std::string request = "GET /nowhere HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  pollfd waiting{fd, POLLIN, 0};
  char head[12] = {};
  const bool answered = ::poll(&waiting, 1, 1000) == 1 &&
                        ::recv(fd, head, sizeof head, MSG_WAITALL) == sizeof head &&
                        std::string(head, sizeof head) == "HTTP/1.1 404";
  ::close(fd);
  return answered;
}

// The status line and the body of POST /render with `body`.
inline std::string render_page(std::uint16_t port, const std::string& body) {
  const int fd = test_support::connect_loopback(port);
  if (fd < 0) return "no connection";
  const std::string request = "POST /render HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[4096];
  for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  const std::size_t head_end = reply.find("\r\n\r\n");
  if (head_end == std::string::npos) return reply;
  return reply.substr(0, reply.find("\r\n")) + "\n" + reply.substr(head_end + 4);
}

// The cache directory of the runs whose temporary folder is `temp`.
inline std::filesystem::path cache_beside(const std::filesystem::path& temp) { return temp.parent_path() / "cache"; }

// One `kiv dev` in `project`, with `temp` as its temporary directory and,
// when given, a lower soft limit on open files than the hard one, its
// standard error in `err_file` and its standard output on `out_fd`.
class DevRun {
 public:
  DevRun(const std::filesystem::path& project, const std::filesystem::path& temp,
         std::optional<rlim_t> soft_file_limit = std::nullopt, const std::filesystem::path& err_file = {},
         int out_fd = -1)
      : port_(free_port()) {
    std::filesystem::remove(project / "app.pid");
    pid_ = ::fork();
    if (pid_ == 0) {
      if (soft_file_limit) {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = *soft_file_limit;
        ::setrlimit(RLIMIT_NOFILE, &limit);
      }
      const int null = ::open("/dev/null", O_RDWR);
      for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
      if (out_fd >= 0 && ::dup2(out_fd, 1) < 0) ::_exit(125);
      if (!err_file.empty()) {
        const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err < 0 || ::dup2(err, 2) < 0) ::_exit(125);
      }
      if (::chdir(project.c_str()) != 0) ::_exit(126);
      ::setenv("TMPDIR", temp.c_str(), 1);
      // A cache of the test's own, so that the CSS tool it runs is known by
      // its path from those of other runs on the machine.
      ::setenv("XDG_CACHE_HOME", cache_beside(temp).c_str(), 1);
      ::setenv("NO_COLOR", "1", 1);
      const std::string port = std::to_string(port_);
      ::execl(KIV_BINARY, "kiv", "dev", "--port", port.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }

  ~DevRun() {
    if (!ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }
  std::uint16_t port() const { return port_; }

  /// Sends `signal` (none: 0) and waits for the end; the raw wait status.
  int end_with(int signal) {
    if (signal != 0) ::kill(pid_, signal);
    int status = 0;
    const bool ended = eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; });
    EXPECT_TRUE(ended) << "kiv dev did not end after signal " << signal;
    ended_ = ended;
    return status;
  }

 private:
  std::uint16_t port_;
  pid_t pid_ = -1;
  bool ended_ = false;
};

}  // namespace e2e
