#include "dev/server.hpp"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "base/parallel.hpp"
#include "base/task_boundary.hpp"
#include "dev/task_failure.hpp"

namespace dev {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view RELOAD_EVENT = "data: reload\n\n";
constexpr std::string_view CONTINUE = "HTTP/1.1 100 Continue\r\n\r\n";
/// How much of a refused request is read and dropped before closing.
constexpr std::size_t MAX_DRAINED = 8 * 1024 * 1024;
/// How long accepting waits when the process has no descriptor left.
constexpr auto ACCEPT_PAUSE = std::chrono::milliseconds(100);

/// The path and query of a request target: the absolute form that a proxy
/// client sends ("http://host:port/render?x") becomes "/render?x".
std::string origin_form(std::string_view target) {
  for (const std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (target.size() < scheme.size() || !beast::iequals(target.substr(0, scheme.size()), scheme)) continue;
    const std::string_view rest = target.substr(scheme.size());
    const std::size_t path = rest.find_first_of("/?");
    if (path == std::string_view::npos) return "/";
    return (rest[path] == '?' ? "/" : "") + std::string(rest.substr(path));
  }
  return std::string(target);
}

/// The reader's own errors (a malformed or oversized request), as opposed
/// to the connection's.
bool is_request_error(const beast::error_code& ec) {
  return ec.category() == make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

bool out_of_descriptors(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || (ec.category() == asio::error::get_system_category() && ec.value() == ENFILE);
}

/// What every connection shares: the routes, the state, the render pool
/// and the time limits.
struct Shared {
  const Router& router;
  // The server's own state, which outlives every connection: a connection
  // holds no sender of its own, so open streams never keep the channel open.
  const AppState& state;
  asio::thread_pool& renders;
  std::chrono::milliseconds timeout;
  RenderFunction render;
  ir::evaluator::RenderLimits limits;
};

/// One connection: requests in turn, until it closes or becomes an event
/// stream. All of its I/O runs on its own strand; a render runs on the
/// render pool and hands its answer back to the strand.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, const Shared& shared) : stream_(std::move(socket)), shared_(shared) {}

  void start() { read_header(); }

 private:
  void read_header() {
    header_parser_.emplace();
    header_parser_->header_limit(MAX_REQUEST_HEAD);
    // The body's size is checked once the route is known.
    header_parser_->body_limit(boost::none);
    stream_.expires_after(shared_.timeout);
    http::async_read_header(stream_, buffer_, *header_parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              self->on_header(ec);
                            });
  }

  void on_header(beast::error_code ec) {
    if (ec) {
      if (!is_request_error(ec)) return close();
      // What follows a head that cannot be read cannot be read either.
      keep_alive_ = false;
      head_ = false;
      return write_answer(Answer::empty(ec == http::error::header_limit ? 431 : 400));
    }
    const auto& request = header_parser_->get();
    keep_alive_ = request.keep_alive();
    expect_continue_ = request.version() >= 11 && beast::iequals(request[http::field::expect], "100-continue");
    const RouteMatch match = shared_.router.match(request.method_string(), origin_form(request.target()));
    head_ = match.head;
    switch (match.kind) {
      case RouteMatch::Kind::Preflight: {
        Answer answer;
        for (const auto& [name, value] : preflight_headers()) answer.headers.emplace_back(name, value);
        return read_body_then(std::move(answer));
      }
      case RouteMatch::Kind::NotFound:
        return read_body_then(Answer::empty(404));
      case RouteMatch::Kind::MethodNotAllowed: {
        Answer answer = Answer::empty(405);
        answer.headers.emplace_back("Allow", match.allow);
        return read_body_then(std::move(answer));
      }
      case RouteMatch::Kind::Handle:
        break;
    }
    switch (match.handler) {
      case Handler::DevelopmentModeJs:
        return read_body_then(handle_development_mode_js());
      case Handler::EventSource:
        return start_event_stream();
      case Handler::Render:
        return start_render();
    }
  }

  /// Reads and drops a body the route has no use for, then answers. A
  /// client that waits to be asked for its body is answered at once, and
  /// the connection ends with that answer.
  void read_body_then(Answer answer) {
    if (header_parser_->is_done()) return write_answer(std::move(answer));
    const auto length = header_parser_->content_length();
    if ((length && *length > MAX_RENDER_BODY) || expect_continue_) {
      keep_alive_ = false;
      return write_answer(std::move(answer));
    }
    body_parser_.emplace(std::move(*header_parser_));
    body_parser_->body_limit(MAX_RENDER_BODY);
    stream_.expires_after(shared_.timeout);
    http::async_read(stream_, buffer_, *body_parser_,
                     [self = shared_from_this(), answer = std::move(answer)](
                         beast::error_code ec, std::size_t) mutable {
                       if (ec) return self->close();
                       self->write_answer(std::move(answer));
                     });
  }

  void start_render() {
    const auto& request = header_parser_->get();
    const auto content_type = request.find(http::field::content_type);
    if (content_type == request.end() || !is_json_content_type(content_type->value())) {
      // The body stays unread, so the connection cannot carry another request.
      keep_alive_ = false;
      return write_answer(Answer::text(415, "text/plain; charset=utf-8",
                                       "Expected request with `Content-Type: application/json`"));
    }
    const auto length = header_parser_->content_length();
    if (length && *length > MAX_RENDER_BODY) return refuse_oversized();
    body_parser_.emplace(std::move(*header_parser_));
    body_parser_->body_limit(MAX_RENDER_BODY);
    stream_.expires_after(shared_.timeout);
    if (!expect_continue_ || body_parser_->is_done()) return read_render_body();
    // The client sends its body only once asked to.
    asio::async_write(stream_, asio::buffer(CONTINUE.data(), CONTINUE.size()),
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec) return self->close();
                        self->read_render_body();
                      });
  }

  void read_render_body() {
    http::async_read(stream_, buffer_, *body_parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       self->on_render_body(ec);
                     });
  }

  void refuse_oversized() {
    keep_alive_ = false;
    write_answer(Answer::text(413, "text/plain; charset=utf-8",
                              "Failed to buffer the request body: length limit exceeded"));
  }

  void on_render_body(beast::error_code ec) {
    if (ec == http::error::body_limit) return refuse_oversized();
    if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
        ec == http::error::partial_message || ec == beast::error::timeout) {
      return close();
    }
    if (ec) {
      keep_alive_ = false;
      return write_answer(Answer::text(400, "text/plain; charset=utf-8",
                                       "Failed to buffer the request body: " + ec.message()));
    }
    // Reading a body of megabytes takes a while too: both run on the pool.
    // So does the first write of the answer, straight to the socket: the
    // client need not wait for an I/O thread to be woken for it.
    asio::post(shared_.renders, [self = shared_from_this()]() mutable {
      // Nothing a render throws (a page too large for memory, a broken
      // invariant) leaves this task: it answers 500 with what failed, and
      // when not even that can be made the connection closes.
      auto failure = base::failure_of([&] { self->prepare(self->render()); });
      if (failure) {
        report_task_failure("A render", *failure);
        failure = base::failure_of(
            [&] { self->prepare(Answer::text(500, "text/plain; charset=utf-8", *failure)); });
      }
      const bool sent = !failure && self->send_now();
      auto executor = self->stream_.get_executor();
      asio::post(executor, [self = std::move(self), sent] {
        if (!sent) return self->close();
        self->finish_write();
      });
    });
  }

  /// The answer to the body that has been read; runs on the render pool,
  /// while the connection waits.
  Answer render() {
    auto params = read_render_params(body_parser_->get().body());
    if (!params) {
      Rejection rejection = std::move(params).error();
      return Answer::text(rejection.status, "text/plain; charset=utf-8", std::move(rejection.text));
    }
    if (shared_.render) return shared_.render(shared_.state, std::move(params).value());
    return handle_render(shared_.state, std::move(params).value(), shared_.limits);
  }

  void write_answer(Answer answer) {
    prepare(std::move(answer));
    finish_write();
  }

  /// Makes `answer` the response to write, with the cross-origin headers.
  void prepare(Answer answer) {
    answer_ = std::move(answer);
    response_.emplace();
    auto& response = *response_;
    response.result(static_cast<unsigned>(answer_.status));
    response.version(11);
    for (const auto& [name, value] : answer_.headers) response.set(name, value);
    for (const auto& [name, value] : cors_headers()) response.set(name, value);
    const std::string_view body = answer_.body();
    response.content_length(body.size());
    if (!head_) response.body() = {body.data(), body.size()};
    response.keep_alive(keep_alive_);
    serializer_.emplace(response);
  }

  /// Writes what the socket takes of the prepared response now, without
  /// waiting; false on a failure. Called off the connection's strand while
  /// the connection has no operation pending, so nothing else touches the
  /// socket meanwhile.
  bool send_now() {
    const int fd = stream_.socket().native_handle();
    beast::error_code ec;
    while (!serializer_->is_done()) {
      std::array<iovec, 16> parts{};
      std::size_t count = 0;
      serializer_->next(ec, [&](beast::error_code&, const auto& buffers) {
        for (const auto buffer : beast::buffers_range_ref(buffers)) {
          if (count == parts.size()) break;
          parts[count++] = {const_cast<void*>(buffer.data()), buffer.size()};
        }
      });
      if (ec) return false;
      msghdr message{};
      message.msg_iov = parts.data();
      message.msg_iovlen = count;
      const ssize_t written = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) return errno == EAGAIN || errno == EWOULDBLOCK;  // the rest goes out later
      serializer_->consume(static_cast<std::size_t>(written));
    }
    return true;
  }

  /// Writes the rest of the prepared response, then goes on.
  void finish_write() {
    if (serializer_->is_done()) return on_written({});
    stream_.expires_after(shared_.timeout);
    http::async_write(stream_, *serializer_,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        self->on_written(ec);
                      });
  }

  void on_written(beast::error_code ec) {
    serializer_.reset();
    response_.reset();
    body_parser_.reset();
    if (ec) return close();
    if (!keep_alive_) return linger();
    read_header();
  }

  // Closing with unread request bytes would reset the connection and could
  // destroy the answer before the client reads it: end our side first and
  // drop what the client still sends, up to a bound in bytes and in time.
  void linger() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(shared_.timeout);
    drain();
  }

  void drain() {
    stream_.async_read_some(asio::buffer(departure_buffer_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->drained_ += n;
                              if (ec || self->drained_ > MAX_DRAINED) return self->close();
                              self->drain();
                            });
  }

  // The event stream: subscribed before its headers go out; then one event
  // per notice or lag report, and a read kept pending so that a client that
  // leaves is noticed at once. An open stream has no time limit.
  void start_event_stream() {
    stream_.expires_never();
    receiver_.emplace(shared_.state.reload_tx.subscribe());
    if (head_) receiver_.reset();
    stream_head_ = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n";
    for (const auto& [name, value] : cors_headers()) {
      stream_head_ += std::string(name) + ": " + std::string(value) + "\r\n";
    }
    stream_head_ += "Connection: close\r\n\r\n";
    asio::async_write(stream_, asio::buffer(stream_head_),
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec || !self->receiver_) return self->close();
                        self->watch_departure();
                        self->pump();
                      });
  }

  void watch_departure() {
    stream_.async_read_some(asio::buffer(departure_buffer_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec) return self->close();
                              self->watch_departure();  // whatever the client sends is ignored
                            });
  }

  void pump() {
    if (!receiver_ || writing_) return;
    const RecvResult result = receiver_->try_recv();
    switch (result.kind) {
      case RecvKind::Notice:
      case RecvKind::Lagged:
        writing_ = true;
        asio::async_write(stream_, asio::buffer(RELOAD_EVENT.data(), RELOAD_EVENT.size()),
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            self->writing_ = false;
                            if (ec) return self->close();
                            self->pump();
                          });
        return;
      case RecvKind::Empty: {
        std::weak_ptr<Session> weak = shared_from_this();
        auto executor = stream_.get_executor();
        receiver_->wait([weak, executor] {
          asio::post(executor, [weak] {
            if (auto self = weak.lock()) self->pump();
          });
        });
        return;
      }
      case RecvKind::Closed: {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        return close();
      }
    }
  }

  void close() {
    receiver_.reset();
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  const Shared& shared_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> header_parser_;
  std::optional<http::request_parser<http::string_body>> body_parser_;
  Answer answer_;
  std::optional<http::response<http::span_body<const char>>> response_;
  std::optional<http::response_serializer<http::span_body<const char>>> serializer_;
  bool keep_alive_ = true;
  bool head_ = false;
  bool expect_continue_ = false;

  std::optional<ReloadReceiver> receiver_;
  std::string stream_head_;
  std::array<char, 16384> departure_buffer_{};
  std::size_t drained_ = 0;
  bool writing_ = false;
};

// As many as a compile's pool: the CPUs the process may use (its affinity
// and cgroup quota) or KIV_JOBS, not the machine's.
unsigned render_thread_count(unsigned asked) {
  return asked != 0 ? asked : static_cast<unsigned>(base::thread_count());
}

}  // namespace

struct Server::Impl {
  Impl(Router router_value, AppState state_value, unsigned threads, ServerOptions options)
      : router(std::move(router_value)), state(std::move(state_value)), context(static_cast<int>(threads)),
        acceptor(asio::make_strand(context)), accept_pause(acceptor.get_executor()),
        renders(render_thread_count(options.render_threads)),
        shared{router, state, renders, options.request_timeout, std::move(options.render),
               {options.max_page_html, options.max_render_time, &stopping}},
        thread_count(threads) {}

  void accept() {
    acceptor.async_accept(asio::make_strand(context), [this](beast::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
      if (out_of_descriptors(ec)) {
        // Accepting again now would fail again now: wait for connections
        // to close. The pending ones stay queued in the listen backlog.
        accept_pause.expires_after(ACCEPT_PAUSE);
        accept_pause.async_wait([this](beast::error_code wait_ec) {
          if (!wait_ec && acceptor.is_open()) accept();
        });
        return;
      }
      if (!ec) std::make_shared<Session>(std::move(socket), shared)->start();
      accept();
    });
  }

  Router router;
  AppState state;
  asio::io_context context;
  // The acceptor and its pause timer share one strand, which also closes them.
  tcp::acceptor acceptor;
  asio::steady_timer accept_pause;
  // Declared after the context: a render left queued holds a connection,
  // which must go while the context still exists.
  asio::thread_pool renders;
  // Set when the server stops: the renders under way stop at their next look.
  std::atomic<bool> stopping{false};
  Shared shared;
  unsigned thread_count;
  std::uint16_t port = 0;
  std::vector<std::thread> threads;
  bool stopped = false;
};

base::Result<std::unique_ptr<Server>> Server::start(Router router, AppState state,
                                                      const std::string& host, std::uint16_t port,
                                                      unsigned threads, ServerOptions options) {
  if (threads == 0) threads = 1;
  auto impl = std::make_unique<Impl>(std::move(router), std::move(state), threads, options);
  beast::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  if (ec) return base::CommandError("Invalid address " + host, {ec.message()});
  const tcp::endpoint endpoint(address, port);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    return base::CommandError("Failed to bind " + host + ":" + std::to_string(port),
                                {ec.message()});
  }
  return run(std::move(impl));
}

base::Result<std::unique_ptr<Server>> Server::serve(int listening_socket, Router router, AppState state,
                                                      unsigned threads, ServerOptions options) {
  if (threads == 0) threads = 1;
  auto impl = std::make_unique<Impl>(std::move(router), std::move(state), threads, options);
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(listening_socket, reinterpret_cast<sockaddr*>(&address), &length) < 0) {
    const int error = errno;
    ::close(listening_socket);
    return base::CommandError(std::strerror(error));
  }
  beast::error_code ec;
  impl->acceptor.assign(address.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), listening_socket, ec);
  if (ec) {
    ::close(listening_socket);
    return base::CommandError(ec.message());
  }
  return run(std::move(impl));
}

std::unique_ptr<Server> Server::run(std::unique_ptr<Impl> impl) {
  impl->port = impl->acceptor.local_endpoint().port();
  impl->accept();
  for (unsigned i = 0; i < impl->thread_count; ++i) {
    impl->threads.emplace_back([context = &impl->context] {
      // A handler that throws loses its connection, which nothing holds
      // any more; the thread goes back to the others.
      while (const auto failure = base::failure_of([&] { context->run(); })) {
        report_task_failure("A request", *failure);
      }
    });
  }
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { stop(); }

std::uint16_t Server::port() const { return impl_->port; }

void Server::stop() {
  if (impl_->stopped) return;
  impl_->stopped = true;
  impl_->stopping.store(true);
  impl_->context.stop();
  for (auto& thread : impl_->threads) thread.join();
  impl_->threads.clear();
  // With no thread left on the context, the listener is closed here and
  // now: a close posted to it would never run once the context stopped.
  beast::error_code ignored;
  impl_->acceptor.close(ignored);
  impl_->accept_pause.cancel();
  // Renders under way stop at their next look; those not begun are dropped.
  impl_->renders.stop();
  impl_->renders.join();
}

}  // namespace dev
