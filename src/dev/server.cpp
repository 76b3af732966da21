#include "dev/server.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <array>
#include <iostream>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

namespace dev {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view RELOAD_EVENT = "data: reload\n\n";
/// How much of a refused request is read and dropped before closing.
constexpr std::size_t MAX_DRAINED = 8 * 1024 * 1024;

/// One connection: requests in turn, until it closes or becomes an event
/// stream. All of its work runs on its own strand.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, const Router& router, const AppState& state)
      : socket_(std::move(socket)), router_(router), state_(state) {}

  void start() { read_header(); }

 private:
  void read_header() {
    header_parser_.emplace();
    // The body's size is checked once the route is known.
    header_parser_->body_limit(boost::none);
    http::async_read_header(socket_, buffer_, *header_parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              self->on_header(ec);
                            });
  }

  void on_header(beast::error_code ec) {
    if (ec) return close();
    const auto& request = header_parser_->get();
    keep_alive_ = request.keep_alive();
    const RouteMatch match = router_.match(request.method_string(), request.target());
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

  /// Reads and drops a body the route has no use for, then answers.
  void read_body_then(Answer answer) {
    if (header_parser_->is_done()) return write_answer(std::move(answer));
    const auto length = header_parser_->content_length();
    if (length && *length > MAX_RENDER_BODY) {
      keep_alive_ = false;
      return write_answer(std::move(answer));
    }
    body_parser_.emplace(std::move(*header_parser_));
    body_parser_->body_limit(MAX_RENDER_BODY);
    http::async_read(socket_, buffer_, *body_parser_,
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
    http::async_read(socket_, buffer_, *body_parser_,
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
    if (ec == http::error::end_of_stream || ec == asio::error::eof ||
        ec == asio::error::connection_reset || ec == http::error::partial_message) {
      return close();
    }
    if (ec) {
      keep_alive_ = false;
      return write_answer(Answer::text(400, "text/plain; charset=utf-8",
                                       "Failed to buffer the request body: " + ec.message()));
    }
    auto params = read_render_params(body_parser_->get().body());
    if (!params) {
      Rejection rejection = std::move(params).error();
      return write_answer(
          Answer::text(rejection.status, "text/plain; charset=utf-8", std::move(rejection.text)));
    }
    try {
      write_answer(handle_render(state_, std::move(params).value()));
    } catch (const common::InvariantViolation& violation) {
      // A broken invariant ends this connection only.
      std::cerr << violation.what() << "\n";
      close();
    }
  }

  void write_answer(Answer answer) {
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
    http::async_write(socket_, response,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        self->on_written(ec);
                      });
  }

  void on_written(beast::error_code ec) {
    response_.reset();
    body_parser_.reset();
    if (ec) return close();
    if (!keep_alive_) return linger();
    read_header();
  }

  // Closing with unread request bytes would reset the connection and could
  // destroy the answer before the client reads it: end our side first and
  // drop what the client still sends, up to a bound.
  void linger() {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    drain();
  }

  void drain() {
    socket_.async_read_some(asio::buffer(departure_buffer_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->drained_ += n;
                              if (ec || self->drained_ > MAX_DRAINED) return self->close();
                              self->drain();
                            });
  }

  // The event stream: subscribed before its headers go out; then one event
  // per notice or lag report, and a read kept pending so that a client that
  // leaves is noticed at once.
  void start_event_stream() {
    receiver_.emplace(state_.reload_tx.subscribe());
    if (head_) receiver_.reset();
    stream_head_ = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n";
    for (const auto& [name, value] : cors_headers()) {
      stream_head_ += std::string(name) + ": " + std::string(value) + "\r\n";
    }
    stream_head_ += "Connection: close\r\n\r\n";
    asio::async_write(socket_, asio::buffer(stream_head_),
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec || !self->receiver_) return self->close();
                        self->watch_departure();
                        self->pump();
                      });
  }

  void watch_departure() {
    socket_.async_read_some(asio::buffer(departure_buffer_),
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
        asio::async_write(socket_, asio::buffer(RELOAD_EVENT.data(), RELOAD_EVENT.size()),
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            self->writing_ = false;
                            if (ec) return self->close();
                            self->pump();
                          });
        return;
      case RecvKind::Empty: {
        std::weak_ptr<Session> weak = shared_from_this();
        auto executor = socket_.get_executor();
        receiver_->wait([weak, executor] {
          asio::post(executor, [weak] {
            if (auto self = weak.lock()) self->pump();
          });
        });
        return;
      }
      case RecvKind::Closed: {
        beast::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        return close();
      }
    }
  }

  void close() {
    receiver_.reset();
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  tcp::socket socket_;
  const Router& router_;
  // The server's own state, which outlives every connection: a connection
  // holds no sender of its own, so open streams never keep the channel open.
  const AppState& state_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> header_parser_;
  std::optional<http::request_parser<http::string_body>> body_parser_;
  Answer answer_;
  std::optional<http::response<http::span_body<const char>>> response_;
  bool keep_alive_ = true;
  bool head_ = false;

  std::optional<ReloadReceiver> receiver_;
  std::string stream_head_;
  std::array<char, 16384> departure_buffer_{};
  std::size_t drained_ = 0;
  bool writing_ = false;
};

}  // namespace

struct Server::Impl {
  Impl(Router router, AppState state, unsigned threads)
      : router(std::move(router)), state(std::move(state)), context(static_cast<int>(threads)),
        acceptor(context), thread_count(threads) {}

  void accept() {
    acceptor.async_accept(asio::make_strand(context), [this](beast::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
      if (!ec) std::make_shared<Session>(std::move(socket), router, state)->start();
      accept();
    });
  }

  Router router;
  AppState state;
  asio::io_context context;
  tcp::acceptor acceptor;
  unsigned thread_count;
  std::uint16_t port = 0;
  std::vector<std::thread> threads;
  bool stopped = false;
};

common::Result<std::unique_ptr<Server>> Server::start(Router router, AppState state,
                                                      const std::string& host, std::uint16_t port,
                                                      unsigned threads) {
  if (threads == 0) threads = 1;
  auto impl = std::make_unique<Impl>(std::move(router), std::move(state), threads);
  beast::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  if (ec) return common::CommandError("Invalid address " + host, {ec.message()});
  const tcp::endpoint endpoint(address, port);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    return common::CommandError("Failed to bind " + host + ":" + std::to_string(port),
                                {ec.message()});
  }
  return run(std::move(impl));
}

common::Result<std::unique_ptr<Server>> Server::serve(int listening_socket, Router router, AppState state,
                                                      unsigned threads) {
  if (threads == 0) threads = 1;
  auto impl = std::make_unique<Impl>(std::move(router), std::move(state), threads);
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(listening_socket, reinterpret_cast<sockaddr*>(&address), &length) < 0) {
    const int error = errno;
    ::close(listening_socket);
    return common::CommandError(std::strerror(error));
  }
  beast::error_code ec;
  impl->acceptor.assign(address.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), listening_socket, ec);
  if (ec) {
    ::close(listening_socket);
    return common::CommandError(ec.message());
  }
  return run(std::move(impl));
}

std::unique_ptr<Server> Server::run(std::unique_ptr<Impl> impl) {
  impl->port = impl->acceptor.local_endpoint().port();
  impl->accept();
  for (unsigned i = 0; i < impl->thread_count; ++i) {
    impl->threads.emplace_back([context = &impl->context] { context->run(); });
  }
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { stop(); }

std::uint16_t Server::port() const { return impl_->port; }

void Server::stop() {
  if (impl_->stopped) return;
  impl_->stopped = true;
  asio::post(impl_->context, [impl = impl_.get()] {
    beast::error_code ignored;
    impl->acceptor.close(ignored);
  });
  impl_->context.stop();
  for (auto& thread : impl_->threads) thread.join();
  impl_->threads.clear();
}

}  // namespace dev
