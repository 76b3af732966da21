#pragma once
// JSON-RPC 2.0 over a pair of file descriptors with the Language Server
// Protocol's Content-Length framing, and the protocol's lifecycle gate.
//
// A reader thread frames messages into a queue; the dispatcher takes them in
// arrival order. Notifications run on the dispatcher itself, so the document
// changes they carry apply in the order sent. A request starts on the
// dispatcher too, where it can take its place in line for shared state
// before the next message is read, and goes on on a pool of workers. At most
// four messages are in progress at a time.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace lsp {

using Json = nlohmann::json;

/// Error codes of JSON-RPC and of the protocol.
namespace error_code {
inline constexpr int PARSE_ERROR = -32700;
inline constexpr int INVALID_REQUEST = -32600;
inline constexpr int METHOD_NOT_FOUND = -32601;
inline constexpr int INVALID_PARAMS = -32602;
inline constexpr int SERVER_NOT_INITIALIZED = -32002;
inline constexpr int REQUEST_CANCELLED = -32800;
}  // namespace error_code

/// The error member of a response.
struct ResponseError {
  int code;
  std::string message;
};

/// What a request handler answers: a result (null for none) or an error.
using Response = base::Expected<Json, ResponseError>;

/// Thrown by a handler whose parameters do not have the protocol's shape;
/// a request is answered with "Invalid params", a notification dropped.
struct InvalidParams : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// The most messages in progress at once.
inline constexpr std::size_t MAX_IN_FLIGHT = 4;
/// Bodies above this size are skipped unread and answered as parse errors,
/// so a wrong header cannot make the server hold gigabytes.
inline constexpr std::size_t MAX_BODY_BYTES = std::size_t{256} << 20;

/// One framed message read from the input.
struct Frame {
  enum class Kind { Body, Malformed, End };
  Kind kind;
  std::string body;  ///< for Body
};

/// Reads Content-Length framed messages from a file descriptor. Header
/// names are matched without regard to case; headers other than
/// Content-Length are ignored.
class FrameReader {
 public:
  /// `wake_fd`, when readable, ends reading as if the input had ended.
  FrameReader(int fd, int wake_fd);
  /// The next message, a header block it could not use, or the end.
  Frame next();

 private:
  /// Reads more bytes into the buffer; false at the end of the input.
  bool fill();

  int fd_;
  int wake_fd_;
  std::string buffer_;
  std::size_t begin_ = 0;
};

/// What a request handler can ask of the framework.
class RequestContext {
 public:
  explicit RequestContext(std::shared_ptr<const std::atomic<bool>> cancelled)
      : cancelled_(std::move(cancelled)) {}
  /// Whether the client has cancelled this request; a handler tests it
  /// after each wait and gives up when it holds.
  bool cancelled() const { return cancelled_ && cancelled_->load(std::memory_order_acquire); }

 private:
  std::shared_ptr<const std::atomic<bool>> cancelled_;
};

using RequestHandler = std::function<Response(const Json& params, const RequestContext& context)>;
using NotificationHandler = std::function<void(const Json& params)>;
/// The part of a request that runs on a worker.
using RequestContinuation = std::function<Response(const RequestContext& context)>;
/// A request handler in two parts: it runs on the dispatcher as the request
/// arrives, before the next message is taken, and returns the part that
/// runs on a worker. Whatever the continuation holds is released once it
/// has run, before its answer goes out.
using StagedRequestHandler = std::function<RequestContinuation(const Json& params)>;

class Connection;

/// Sends notifications and requests to the client. Before `initialize` has
/// been answered and after serving has ended, they are dropped.
class Client {
 public:
  explicit Client(Connection& connection) : connection_(&connection) {}
  void notify(std::string_view method, Json params) const;
  /// Sends a request whose answer nothing waits for: the client's response
  /// is read and dropped.
  void request(std::string_view method, Json params) const;
  /// Sends one notification of `method` for each of `params`, in order and
  /// in one write.
  void notify_each(std::string_view method, std::vector<Json> params) const;
  /// Ends the process as a broken invariant in a handler does, for work
  /// that the server runs on a thread of its own.
  [[noreturn]] void die(const std::string& message) const;

 private:
  Connection* connection_;
};

/// One connection with one client. Handlers must be registered before
/// `serve`. Parameters that do not decode (a handler throwing a JSON
/// exception) answer a request with "Invalid params" and drop a
/// notification. A broken invariant in a handler prints its message on
/// standard error and ends the process with status 101.
class Connection {
 public:
  Connection(int input_fd, int output_fd);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  /// `initialize` runs on the dispatcher; serving is gated until it returns.
  void on_initialize(RequestHandler handler) { initialize_ = std::move(handler); }
  /// `shutdown` runs on the dispatcher; afterwards requests are refused.
  void on_shutdown(RequestHandler handler) { shutdown_ = std::move(handler); }
  void on_request(std::string method, RequestHandler handler);
  void on_staged_request(std::string method, StagedRequestHandler handler);
  void on_notification(std::string method, NotificationHandler handler);

  /// Called on the dispatcher each time it holds a message that must wait
  /// for one of the messages in progress to finish: the sign that the
  /// connection is busy, for observers that must not wait for a time.
  void on_wait_for_slot(std::function<void()> hook) { wait_for_slot_ = std::move(hook); }

  /// Serves until the input ends, the output breaks or `exit` arrives; waits
  /// for the requests still in progress.
  void serve();

  /// Sends a notification; see `Client`.
  void notify(std::string_view method, Json params);
  /// Sends notifications in one write; see `Client`.
  void notify_each(std::string_view method, std::vector<Json> params);
  /// Sends a request of the server's own; see `Client`.
  void request(std::string_view method, Json params);
  /// Prints `message` on standard error and ends the process with status
  /// 101, holding the output so that no half-written message follows.
  [[noreturn]] void die(const std::string& message);

 private:
  enum class State { Created, Initialized, ShutDown, Ended };
  struct Task {
    Json id;
    RequestContinuation continuation;
    std::shared_ptr<std::atomic<bool>> cancelled;
  };

  void read_loop();
  void dispatch(Json message);
  void handle_request(const Json& id, const std::string& method, const Json& params);
  void handle_notification(const std::string& method, const Json& params);
  void cancel(const Json& params);
  void worker_loop();
  /// Runs a handler's `body`, turning undecodable parameters into "Invalid
  /// params".
  Response run_handler(const std::function<Response()>& body);
  void acquire_slot();
  void release_slot();
  void respond(const Json& id, const Response& response);
  void write_message(const Json& message);
  /// Appends the framed message to `out`.
  static void append_frame(const Json& message, std::string& out);
  /// Writes framed messages, whole, unless the output broke.
  void write_frames(std::string_view frames);

  int input_fd_;
  int output_fd_;
  int wake_pipe_[2] = {-1, -1};

  RequestHandler initialize_;
  RequestHandler shutdown_;
  std::map<std::string, StagedRequestHandler, std::less<>> requests_;
  std::map<std::string, NotificationHandler, std::less<>> notifications_;
  std::function<void()> wait_for_slot_;

  std::atomic<State> state_{State::Created};
  std::atomic<bool> output_broken_{false};
  /// The id of the server's next request of its own.
  std::atomic<std::int64_t> next_request_id_{1};
  std::mutex output_mutex_;

  // Messages framed by the reader thread; std::nullopt marks the end.
  std::mutex inbox_mutex_;
  std::condition_variable inbox_ready_;
  std::deque<std::optional<std::string>> inbox_;

  // Requests handed to the workers, and how many messages are in progress.
  std::mutex work_mutex_;
  std::condition_variable work_changed_;
  std::deque<Task> work_;
  std::size_t in_flight_ = 0;
  bool stopping_ = false;

  // Requests not yet answered, by the text of their id.
  std::mutex pending_mutex_;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> pending_;

  std::thread reader_;
  std::vector<std::thread> workers_;
};

}  // namespace lsp
