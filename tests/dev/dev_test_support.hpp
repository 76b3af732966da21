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
std::unique_ptr<dev::Server> start_server(const dev::AppState& state, unsigned threads = 2);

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

/// An event stream held open on a raw connection.
class EventStream {
 public:
  explicit EventStream(std::uint16_t port);
  ~EventStream();
  /// Reads until the answer's head has arrived; returns it.
  std::string read_head();
  /// Reads exactly `count` bytes of the body (waiting up to 30 s).
  std::string read_body(std::size_t count);
  /// True when no byte arrives within `milliseconds`.
  bool silent_for(int milliseconds);
  /// True when the server closes the stream within 30 s.
  bool closed_by_server();
  /// Closes the client's end.
  void close();

 private:
  int fd_ = -1;
  std::string pending_;
};

/// Open descriptors and threads of this process.
std::size_t open_descriptors();
std::size_t thread_count();

}  // namespace dev_test
