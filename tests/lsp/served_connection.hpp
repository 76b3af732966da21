#pragma once
// A Connection of this process serving on its own thread over two pipes,
// with the test client as its peer: for tests that reach into the server's
// side while they drive it.

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "lsp/json_rpc.hpp"
#include "lsp/lsp_client.hpp"

namespace lsp_test {

/// A Connection serving on its own thread, with a client peer. Handlers it
/// has from the start: `initialize`, and "test/echo" and "test/decode".
class Served {
 public:
  Served() {
    int to_server[2], from_server[2];
    if (::pipe(to_server) != 0 || ::pipe(from_server) != 0) std::abort();
    client_in_ = from_server[0];
    client_out_ = to_server[1];
    server_in_ = to_server[0];
    server_out_ = from_server[1];
    connection_.emplace(server_in_, server_out_);
    peer_.emplace(client_in_, client_out_);
    connection_->on_initialize([](const Json&, const lsp::RequestContext&) -> lsp::Response {
      return Json{{"capabilities", Json::object()}};
    });
    connection_->on_request("test/echo",
                            [](const Json& params, const lsp::RequestContext&) -> lsp::Response { return params; });
    connection_->on_request("test/decode", [](const Json& params, const lsp::RequestContext&) -> lsp::Response {
      return params.at("needed").get<int>();
    });
  }
  ~Served() {
    close_input();
    if (thread_.joinable()) thread_.join();
    for (int fd : {client_in_, server_in_, server_out_}) ::close(fd);
  }
  lsp::Connection& connection() { return *connection_; }
  lsp_test::Peer& peer() { return *peer_; }
  void start() {
    thread_ = std::thread([this] {
      connection_->serve();
      served_ = true;
      // Let the client see the end of the stream.
      ::close(server_out_);
      server_out_ = -1;
    });
  }
  void initialize() {
    Json answer = peer().request("initialize", Json::object());
    ASSERT_TRUE(answer.contains("result")) << answer.dump();
  }
  void close_input() {
    if (client_out_ >= 0) ::close(client_out_);
    client_out_ = -1;
  }
  /// Waits until serve() returned; false after WAIT_MS.
  bool join() {
    thread_.join();
    return served_;
  }

 private:
  int client_in_, client_out_, server_in_, server_out_;
  std::optional<lsp::Connection> connection_;
  std::optional<lsp_test::Peer> peer_;
  std::thread thread_;
  std::atomic<bool> served_{false};
};

}  // namespace lsp_test
