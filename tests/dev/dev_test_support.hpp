#pragma once
// A development server over a fixture project, and a small blocking HTTP
// client for talking to it from tests.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "dev/app_state.hpp"
#include "dev/server.hpp"

namespace dev_test {

/// The shared state over the modules of the fixture project `name` (a
/// directory of tests/dev/fixtures), with `css` as the current CSS.
dev::AppState fixture_state(const std::string& name, std::optional<std::string> css = "p{}");

/// Starts a server on an ephemeral loopback port; fails the test when it cannot.
std::unique_ptr<dev::Server> start_server(const dev::AppState& state, unsigned threads = 2,
                                          dev::ServerOptions options = {});

/// One answer: status, headers keyed by lowercase name, body.
struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;
  std::string body;

  /// The header's value, or "<absent>".
  std::string header(const std::string& lowercase_name) const;
};

/// Sends one request on a fresh connection and reads the answer.
Reply request(std::uint16_t port, const std::string& method, const std::string& target,
              const std::map<std::string, std::string>& headers = {},
              const std::string& body = {});

/// POST /render with the JSON content type.
Reply render(std::uint16_t port, const std::string& body);

/// A raw connection, for requests the helpers above would not send.
class Connection {
 public:
  explicit Connection(std::uint16_t port);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  /// Sends all of `bytes` (what the server refuses to take is dropped).
  void send(const std::string& bytes);
  /// Reads until the answer's head has arrived; returns it.
  std::string read_head();
  /// Reads exactly `count` bytes after the head (waiting up to 30 s).
  std::string read_body(std::size_t count);
  /// Reads until the server closes the connection (up to 30 s); everything
  /// not yet returned.
  std::string read_to_end();
  /// True when no byte arrives within `milliseconds`.
  bool silent_for(int milliseconds);
  /// What has arrived and is not yet returned, without waiting.
  std::string read_available();
  /// True when the server closes the connection within 30 s.
  bool closed_by_server();
  /// Closes the client's end.
  void close();

 private:
  int fd_ = -1;
  std::string pending_;
};

/// An event stream held open on a raw connection.
class EventStream : public Connection {
 public:
  explicit EventStream(std::uint16_t port);
};

/// Open descriptors and threads of this process.
std::size_t open_descriptors();
std::size_t thread_count();

}  // namespace dev_test
