#pragma once
// The development HTTP server: one I/O context on a small pool of threads;
// every connection and every event stream is an asynchronous operation on
// it, so open browser tabs cost no thread and never hold up /render.

#include <cstdint>
#include <memory>
#include <string>

#include "dev/app_state.hpp"
#include "dev/router.hpp"
#include "base/error.hpp"

namespace dev {

class Server {
 public:
  /// Binds `host`:`port` (port 0 picks a free one) and serves `router` over
  /// `state` on `threads` threads until stopped or destroyed.
  static common::Result<std::unique_ptr<Server>> start(Router router, AppState state,
                                                       const std::string& host, std::uint16_t port,
                                                       unsigned threads);
  /// Serves `router` over `state` on an already bound, listening socket,
  /// which the server takes over.
  static common::Result<std::unique_ptr<Server>> serve(int listening_socket, Router router, AppState state,
                                                       unsigned threads);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  /// The port the listener is bound to.
  std::uint16_t port() const;
  /// Stops accepting, closes every connection and joins the threads.
  void stop();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  static std::unique_ptr<Server> run(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace dev
