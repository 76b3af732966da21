#pragma once
// A language-server client for tests: frames JSON-RPC messages over pipes to
// a peer (the kiv binary, or a Connection in this process) and reads its
// messages back, keeping the notifications that arrive between responses.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Tests report a failure to gtest; the benchmark, which has no gtest,
// defines its own before including this file.
#ifndef LSP_CLIENT_FAILURE
#include <gtest/gtest.h>
#define LSP_CLIENT_FAILURE(message) ADD_FAILURE() << message
#endif

namespace lsp_test {

using Json = nlohmann::json;

/// Waits are generous: they guard against a hang, never measure speed.
inline constexpr int WAIT_MS = 60000;

/// Reads framed messages from a file descriptor.
class FrameInput {
 public:
  explicit FrameInput(int fd) : fd_(fd) {}
  /// The next message body; nothing at the end of the stream or after
  /// WAIT_MS without one.
  std::optional<std::string> next_body() {
    while (true) {
      auto header_end = buffer_.find("\r\n\r\n");
      if (header_end != std::string::npos) {
        auto at = buffer_.find("Content-Length: ");
        if (at == std::string::npos || at > header_end) {
          LSP_CLIENT_FAILURE("frame without Content-Length: " << buffer_.substr(0, header_end));
          return std::nullopt;
        }
        std::size_t length = std::stoul(buffer_.substr(at + 16, header_end - at - 16));
        if (buffer_.size() >= header_end + 4 + length) {
          std::string body = buffer_.substr(header_end + 4, length);
          buffer_.erase(0, header_end + 4 + length);
          return body;
        }
      }
      if (!fill()) return std::nullopt;
    }
  }
  /// Whether the stream ended (rather than timed out) at the last read.
  bool ended() const { return ended_; }

 private:
  bool fill() {
    pollfd pfd{fd_, POLLIN, 0};
    int ready = ::poll(&pfd, 1, WAIT_MS);
    if (ready <= 0) return false;
    char chunk[65536];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n <= 0) {
      ended_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  int fd_;
  std::string buffer_;
  bool ended_ = false;
};

inline std::string frame(const std::string& body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

inline void write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      LSP_CLIENT_FAILURE("write to the server failed");
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

/// One side of a connection: writes to `out`, reads from `in`.
class Peer {
 public:
  Peer(int in, int out) : input_(in), out_(out) {}

  void send_raw(const std::string& bytes) { write_all(out_, bytes); }
  void send(const Json& message) { send_raw(frame(message.dump())); }
  void notify(const std::string& method, const Json& params) {
    send(Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
  }
  /// Sends a request and returns its id.
  int send_request(const std::string& method, const Json& params) {
    int id = next_id_++;
    send(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
    return id;
  }
  /// Sends a request and waits for its response (the whole message).
  Json request(const std::string& method, const Json& params) { return response(send_request(method, params)); }

  /// The next message, or null after the stream ended or a timeout.
  Json read() {
    if (!pending_.empty()) {
      Json message = std::move(pending_.front());
      pending_.pop_front();
      return message;
    }
    auto body = input_.next_body();
    if (!body) return nullptr;
    return Json::parse(*body);
  }
  /// Waits for the response with `id`; keeps other messages for later.
  Json response(const Json& id) {
    return take_first([&](const Json& m) { return m.contains("id") && m["id"] == id && !m.contains("method"); },
                      "no response with id " + id.dump());
  }
  /// Waits for the next notification of `method` (earlier ones kept first).
  Json notification(const std::string& method) {
    return take_first([&](const Json& m) { return m.value("method", "") == method; }, "no notification " + method);
  }
  /// The first message, kept or still to come, that `wanted` accepts; the
  /// others read on the way are kept for later.
  template <typename Predicate>
  Json take_first(Predicate wanted, const std::string& failure) {
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (wanted(*it)) {
        Json message = std::move(*it);
        pending_.erase(it);
        return message;
      }
    }
    while (true) {
      auto body = input_.next_body();
      if (!body) {
        LSP_CLIENT_FAILURE(failure);
        return nullptr;
      }
      Json message = Json::parse(*body);
      if (wanted(message)) return message;
      pending_.push_back(std::move(message));
    }
  }
  /// The next `count` publications, by document URI (later ones win).
  std::map<std::string, Json> diagnostics(std::size_t count) {
    std::map<std::string, Json> published;
    for (std::size_t i = 0; i < count; ++i) {
      Json message = notification("textDocument/publishDiagnostics");
      if (message.is_null()) break;
      published[message["params"]["uri"].get<std::string>()] = message["params"];
    }
    return published;
  }
  /// Messages read but not yet taken.
  std::deque<Json>& pending() { return pending_; }
  FrameInput& input() { return input_; }

 private:
  FrameInput input_;
  int out_;
  int next_id_ = 1;
  std::deque<Json> pending_;
};

/// `kiv lsp` as a child process on two pipes; its standard error is kept.
class KivLsp {
 public:
  explicit KivLsp(const std::filesystem::path& cwd = std::filesystem::temp_directory_path(),
                  const std::string& binary = KIV_BINARY) {
    int to_child[2], from_child[2], err_pipe[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0 || ::pipe(err_pipe) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      ::dup2(err_pipe[1], 2);
      for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1], err_pipe[0], err_pipe[1]}) ::close(fd);
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      ::execl(binary.c_str(), "kiv", "lsp", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    ::close(err_pipe[1]);
    in_ = to_child[1];
    out_ = from_child[0];
    err_ = err_pipe[0];
    peer_.emplace(out_, in_);
  }
  ~KivLsp() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  KivLsp(const KivLsp&) = delete;
  KivLsp& operator=(const KivLsp&) = delete;

  Peer& peer() { return *peer_; }
  /// The server's process id while it runs.
  pid_t pid() const { return pid_; }
  /// Closes the server's standard input.
  void close_input() {
    ::close(in_);
    in_ = -1;
  }
  /// Closes the end of the pipe the server writes to: its writes fail.
  void close_output() {
    ::close(out_);
    out_ = -1;
  }
  /// Waits for the process to end (at most WAIT_MS); its exit status, or -1.
  int wait() {
    for (int waited = 0; waited < WAIT_MS; waited += 10) {
      int status = 0;
      pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      ::usleep(10000);
    }
    return -1;
  }
  /// Everything the server wrote on standard error (after it ended).
  std::string error_output() {
    std::string text;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(err_, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(n));
    return text;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::optional<Peer> peer_;
};

/// Writes the files of a fixture text split by "// --- <path>" lines below
/// `root`.
inline void write_fixture(const std::filesystem::path& root, const std::string& text) {
  std::map<std::filesystem::path, std::string> files;
  std::string* current = nullptr;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.starts_with("// --- ")) {
      current = &files[root / line.substr(7)];
    } else if (current != nullptr) {
      *current += line + "\n";
    }
  }
  for (const auto& [path, content] : files) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
}

/// A fresh directory "kiv-lsp-XXXXXX/<name>" in the temporary folder (the
/// tests' own), by its canonical path, removed at the end of the test.
class TempProject {
 public:
  explicit TempProject(const std::string& name = "my site") {
    std::string pattern = (std::filesystem::temp_directory_path() / "kiv-lsp-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    base_ = std::filesystem::canonical(pattern);
    root_ = base_ / name;
    std::filesystem::create_directories(root_);
  }
  ~TempProject() {
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
  }
  TempProject(const TempProject&) = delete;
  TempProject& operator=(const TempProject&) = delete;
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path base_;
  std::filesystem::path root_;
};

}  // namespace lsp_test
