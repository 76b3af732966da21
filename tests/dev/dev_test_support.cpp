/*
 * Builds server state from a fixture project, starts a server on it and talks to it over plain
 * blocking sockets. Every read goes through read_some, which waits for a bounded time, and its
 * callers loop until their condition holds, the peer ends or a deadline passes, so a silent server
 * cannot hang a test. One-shot requests read to the end of the connection and parse the whole
 * answer. Connection instead keeps unread bytes in a buffer that its read methods share, so the
 * order of calls decides which bytes each one returns.
 */
#include "dev/dev_test_support.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <utility>

#include <gtest/gtest.h>

#include "project/project_root.hpp"
#include "support/test_support.hpp"

namespace dev_test {

dev::AppState fixture_state(const std::string& name, std::optional<std::string> css) {
  const auto root =
      project::ProjectRoot::from(test_support::source_dir() / "tests/dev/fixtures" / name);
  EXPECT_TRUE(root.ok());
  auto modules = root->load_all_kiv_modules();
  EXPECT_TRUE(modules.ok());
  auto temp_dir = dev::TempDir::create();
  EXPECT_TRUE(temp_dir.ok());
  return dev::AppState::create(program::Program(std::move(modules).value()),
                               temp_dir.value()->path() / "tailwind-output.css", std::move(css), temp_dir.value());
}

std::unique_ptr<dev::Server> start_server(const dev::AppState& state, unsigned threads,
                                          dev::ServerOptions options) {
  // Port 0 lets the system pick a free port, so tests can run side by side; callers learn it from
  // the server's port().
  auto server = dev::Server::start(dev::create_router(), state, "127.0.0.1", 0, threads, options);
  EXPECT_TRUE(server.ok()) << (server.ok() ? "" : server.error().report());
  return std::move(server).value();
}

std::string Reply::header(const std::string& lowercase_name) const {
  auto it = headers.find(lowercase_name);
  return it == headers.end() ? "<absent>" : it->second;
}

namespace {

int connect_to(std::uint16_t port) {
  const int fd = test_support::connect_loopback(port);
  if (fd < 0) ADD_FAILURE() << "cannot connect to port " << port;
  return fd;
}

/// Reads what is available within `milliseconds`; empty on end or timeout.
/// `ended` tells the two apart.
std::string read_some(int fd, int milliseconds, bool& ended) {
  // A timeout or a poll error leaves this false, so callers try again until their own deadline.
  ended = false;
  pollfd poller{fd, POLLIN, 0};
  if (::poll(&poller, 1, milliseconds) <= 0) return {};
  char buffer[65536];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  // Zero is an orderly close and a negative result an error such as a reset; both count as the
  // end.
  if (n <= 0) {
    ended = true;
    return {};
  }
  return std::string(buffer, static_cast<std::size_t>(n));
}

void send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    // send may take only part of the data, hence the loop. Without MSG_NOSIGNAL, writing to a
    // connection the server has closed would raise SIGPIPE and kill the test process.
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;  // the server may refuse a body before it is sent
    sent += static_cast<std::size_t>(n);
  }
}

std::string lowercase(std::string text) {
  // tolower is undefined for negative values, which a plain char can hold, so each byte goes
  // through unsigned char.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

Reply request(std::uint16_t port, const std::string& method, const std::string& target,
              const std::map<std::string, std::string>& headers, const std::string& body) {
  Reply reply;
  const int fd = connect_to(port);
  if (fd < 0) return reply;
  std::string head = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  // A POST states its length even when the body is empty. A caller that sets Transfer-Encoding,
  // spelled exactly so, frames the body itself.
  if ((!body.empty() || method == "POST") && !headers.contains("Transfer-Encoding")) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  send_all(fd, head + "\r\n" + body);
  // Connection: close, so the answer ends with the connection.
  std::string received;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < deadline) received += read_some(fd, 1000, ended);
  ::close(fd);
  const std::size_t head_end = received.find("\r\n\r\n");
  if (head_end == std::string::npos) {
    ADD_FAILURE() << "no answer head in: " << received.substr(0, 200);
    return reply;
  }
  std::string_view lines(received.data(), head_end);
  // "HTTP/1.1 " is nine characters long, so the status code is the three after it.
  reply.status = std::stoi(std::string(lines.substr(9, 3)));
  std::size_t at = lines.find("\r\n");
  while (at != std::string_view::npos) {
    const std::size_t next = lines.find("\r\n", at + 2);
    // Here `at` is the line break before the header and +2 skips it. The head was cut before its
    // final break, so the last header has no `next` and runs to the end. A repeated name keeps its
    // last value.
    const std::string_view line = lines.substr(at + 2, next == std::string_view::npos ? next : next - at - 2);
    const std::size_t colon = line.find(':');
    std::string value(line.substr(colon + 1));
    value.erase(0, value.find_first_not_of(' '));
    reply.headers[lowercase(std::string(line.substr(0, colon)))] = value;
    at = next;
  }
  reply.body = received.substr(head_end + 4);
  return reply;
}

Reply render(std::uint16_t port, const std::string& body) {
  return request(port, "POST", "/render", {{"Content-Type", "application/json"}}, body);
}

Connection::Connection(std::uint16_t port) : fd_(connect_to(port)) {}

Connection::~Connection() { close(); }

void Connection::send(const std::string& bytes) { send_all(fd_, bytes); }

std::string Connection::read_head() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool ended = false;
  while (pending_.find("\r\n\r\n") == std::string::npos && !ended &&
         std::chrono::steady_clock::now() < deadline) {
    pending_ += read_some(fd_, 500, ended);
  }
  const std::size_t end = pending_.find("\r\n\r\n");
  if (end == std::string::npos) return {};
  std::string head = pending_.substr(0, end + 4);
  // What arrived behind the head stays buffered for the next read.
  pending_.erase(0, end + 4);
  return head;
}

std::string Connection::read_body(std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool ended = false;
  while (pending_.size() < count && !ended && std::chrono::steady_clock::now() < deadline) {
    pending_ += read_some(fd_, 500, ended);
  }
  // Shorter than `count` if the server closed or the deadline passed first.
  std::string body = pending_.substr(0, std::min(count, pending_.size()));
  pending_.erase(0, body.size());
  return body;
}

std::string Connection::read_to_end() {
  // Called for its side effect of gathering everything into pending_; whether the server really
  // closed is not reported here.
  closed_by_server();
  return std::exchange(pending_, {});
}

bool Connection::silent_for(int milliseconds) {
  // Bytes received earlier but not yet returned already break the silence.
  if (!pending_.empty()) return false;
  bool ended = false;
  pending_ += read_some(fd_, milliseconds, ended);
  // A close is not silence either. Bytes that did arrive stay in pending_ for a later read.
  return pending_.empty() && !ended;
}

std::string Connection::read_available() {
  // A zero timeout takes only what is already there, in pieces of up to 64 KiB, until nothing is
  // left.
  for (bool ended = false;;) {
    const std::string more = read_some(fd_, 0, ended);
    if (more.empty()) break;
    pending_ += more;
  }
  return std::exchange(pending_, {});
}

bool Connection::closed_by_server() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < deadline) pending_ += read_some(fd_, 500, ended);
  return ended;
}

void Connection::close() {
  if (fd_ >= 0) ::close(fd_);
  // Resetting the descriptor keeps the destructor from closing it again after an explicit close,
  // when the number might already belong to another file.
  fd_ = -1;
}

EventStream::EventStream(std::uint16_t port) : Connection(port) {
  // No "Connection: close" here, and the answer is left unread: a test calls read_head before it
  // reads events.
  send("GET /event_source HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n");
}

std::size_t open_descriptors() {
  std::size_t count = 0;
  // The listing itself holds a descriptor open and counts it, so compare two results rather than
  // rely on one.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

}  // namespace dev_test
