#pragma once
// The development HTTP server: one I/O context on a small pool of threads;
// every connection and every event stream is an asynchronous operation on
// it, so open browser tabs cost no thread. Renders run on a pool of their
// own, so a long one never holds up the streams, the script or the I/O.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "dev/app_state.hpp"
#include "dev/router.hpp"
#include "base/error.hpp"

namespace dev {

/// Answers a render request; runs on the render pool.
using RenderFunction = std::function<Answer(const AppState&, RenderParams)>;

/// What bounds the server's work, and how it renders.
struct ServerOptions {
  /// Threads that render; 0: as many as a compile uses (`base::thread_count`:
  /// the CPUs the process may use, or KIV_JOBS).
  unsigned render_threads = 0;
  /// How long a connection may take to send a request's head (counted
  /// from when the server begins to wait for it, so an idle connection
  /// is closed as well), then its body, and to take the answer. Event
  /// streams, once open, have no limit.
  std::chrono::milliseconds request_timeout{10'000};
  /// How a render request is answered; empty: `handle_render`. Tests hold
  /// a render here, or make it fail.
  RenderFunction render;
  /// The bounds of each render by `handle_render`; a stop of the server
  /// also stops the renders under way.
  std::size_t max_page_html = MAX_PAGE_HTML;
  std::chrono::milliseconds max_render_time = MAX_RENDER_TIME;
};

/// The largest request head read; a longer one is answered 431. Browsers
/// send every cookie of the host with each request, whatever the port.
inline constexpr std::uint32_t MAX_REQUEST_HEAD = 64 * 1024;

class Server {
 public:
  /// Binds `host`:`port` (port 0 picks a free one) and serves `router` over
  /// `state` with `threads` I/O threads until stopped or destroyed.
  static base::Result<std::unique_ptr<Server>> start(Router router, AppState state,
                                                       const std::string& host, std::uint16_t port,
                                                       unsigned threads, ServerOptions options = {});
  /// Serves `router` over `state` on an already bound, listening socket,
  /// which the server takes over.
  static base::Result<std::unique_ptr<Server>> serve(int listening_socket, Router router, AppState state,
                                                       unsigned threads, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  /// The port the listener is bound to.
  std::uint16_t port() const;
  /// Stops accepting and the renders under way, and joins the threads; once
  /// it returns the listener is closed, so a connect is refused. The
  /// connections close with the server.
  void stop();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  static std::unique_ptr<Server> run(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace dev
