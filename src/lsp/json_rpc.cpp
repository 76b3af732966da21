/*
 * Serves JSON-RPC over a pair of file descriptors, each message framed by a Content-Length header.
 * A reader thread cuts the input into bodies and puts them in an inbox; the thread in `serve`
 * takes them out in order, checks them against the connection's state, and runs notifications and
 * the first part of most requests itself. The rest of such a request goes to a worker, so answers
 * may leave in another order than the requests came. Slots limit the handlers in progress, and one
 * mutex keeps frames apart on the output. Handlers are registered before `serve` starts, as their
 * maps are read without a lock.
 */
#include "lsp/json_rpc.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace lsp {

namespace {

constexpr std::size_t MAX_HEADER_BYTES = 64 * 1024;

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The result points into `text` and lives no longer than the bytes behind it.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

/// The Content-Length of a header block (without its final blank line).
std::optional<std::size_t> content_length(std::string_view headers) {
  // A repeated header overwrites the value, so the last one counts. Other headers are skipped, but
  // a line without a colon rejects the whole block.
  std::optional<std::size_t> length;
  while (!headers.empty()) {
    std::size_t end = headers.find("\r\n");
    std::string_view line = headers.substr(0, end);
    headers = end == std::string_view::npos ? std::string_view() : headers.substr(end + 2);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    if (!equals_ignoring_case(trim(line.substr(0, colon)), "content-length")) continue;
    std::string_view digits = trim(line.substr(colon + 1));
    // Eighteen digits stay below 10^18, which a 64-bit size holds, so the sum below cannot wrap.
    // "120" builds up as 1, 12, 120; a sign or a space between digits is refused.
    if (digits.empty() || digits.size() > 18) return std::nullopt;
    std::size_t value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    length = value;
  }
  return length;
}

// A single write may take only part of the data: when 4 of 10 bytes go out, the loop continues
// with the other 6. An interrupted call is repeated; other errors give false, perhaps with a part
// already written.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Json error_response(const Json& id, int code, std::string message) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", std::move(message)}}}};
}

// Null, fractions, objects and arrays are refused as ids; callers then answer with a null id.
bool is_valid_id(const Json& id) { return id.is_string() || id.is_number_integer() || id.is_number_unsigned(); }

}  // namespace

// --- FrameReader ---------------------------------------------------------------

FrameReader::FrameReader(int fd, int wake_fd) : fd_(fd), wake_fd_(wake_fd) {}

// Waits for input and appends one chunk. It first drops the consumed bytes and sets `begin_` to 0,
// so positions and views taken into the buffer before the call no longer hold. False means end of
// input, an error or a wake-up, and the caller treats these alike.
bool FrameReader::fill() {
  if (begin_ > 0) {
    buffer_.erase(0, begin_);
    begin_ = 0;
  }
  char chunk[65536];
  while (true) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int ready = ::poll(fds, wake_fd_ >= 0 ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Checked before the input, so that a wake-up ends the reader even while the client keeps
    // sending.
    if (wake_fd_ >= 0 && fds[1].revents != 0) return false;
    if (fds[0].revents == 0) continue;
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    if (n == 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

// Returns one frame and leaves `begin_` just behind it, so bytes of the next frame that came in
// the same chunk are kept. End is final, while Malformed lets the caller go on reading.
Frame FrameReader::next() {
  std::size_t header_end;
  while ((header_end = buffer_.find("\r\n\r\n", begin_)) == std::string::npos) {
    // A header block this long is no header block: the stream cannot be
    // framed any more.
    if (buffer_.size() - begin_ > MAX_HEADER_BYTES) return {Frame::Kind::End, {}};
    if (!fill()) return {Frame::Kind::End, {}};
  }
  // This view points into the buffer, so it is used up before the body loop can call `fill`.
  std::string_view headers(buffer_.data() + begin_, header_end - begin_);
  std::optional<std::size_t> length = content_length(headers);
  begin_ = header_end + 4;
  if (!length) return {Frame::Kind::Malformed, {}};

  // A body over the limit is still read to its end but not stored: the next frame is found only by
  // counting these bytes off.
  const bool keep = *length <= MAX_BODY_BYTES;
  std::string body;
  std::size_t missing = *length;
  while (missing > 0) {
    if (begin_ == buffer_.size() && !fill()) return {Frame::Kind::End, {}};
    // With a length of 5 and 2 bytes buffered, the first round takes 2 and leaves 3 missing; after
    // `fill` the next takes at most those 3, even if the chunk holds more.
    std::size_t take = std::min(missing, buffer_.size() - begin_);
    if (keep) body.append(buffer_, begin_, take);
    begin_ += take;
    missing -= take;
    // Emptying the buffer after each chunk keeps it small during a long body.
    if (begin_ == buffer_.size()) {
      buffer_.clear();
      begin_ = 0;
    }
  }
  if (!keep) return {Frame::Kind::Malformed, {}};
  return {Frame::Kind::Body, std::move(body)};
}

// --- Client --------------------------------------------------------------------

void Client::notify(std::string_view method, Json params) const { connection_->notify(method, std::move(params)); }

void Client::notify_each(std::string_view method, std::vector<Json> params) const {
  connection_->notify_each(method, std::move(params));
}

void Client::request(std::string_view method, Json params) const { connection_->request(method, std::move(params)); }

void Client::die(const std::string& message) const { connection_->die(message); }

// --- Connection ----------------------------------------------------------------

Connection::Connection(int input_fd, int output_fd) : input_fd_(input_fd), output_fd_(output_fd) {
  if (::pipe(wake_pipe_) != 0) base::broken_invariant("Failed to create the reader's wake-up pipe");
}

Connection::~Connection() {
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
}

// Wraps the handler as a staged one whose first part only captures it and the parameters. They are
// copied because the worker runs the continuation after the dispatcher has let go of the message.
void Connection::on_request(std::string method, RequestHandler handler) {
  on_staged_request(std::move(method), [handler = std::move(handler)](const Json& params) -> RequestContinuation {
    return [handler, params](const RequestContext& context) { return handler(params, context); };
  });
}

// Registering a method again replaces its handler.
void Connection::on_staged_request(std::string method, StagedRequestHandler handler) {
  requests_.insert_or_assign(std::move(method), std::move(handler));
}

void Connection::on_notification(std::string method, NotificationHandler handler) {
  notifications_.insert_or_assign(std::move(method), std::move(handler));
}

// Runs on the reader thread until the input ends. The empty optional it leaves last in the inbox
// tells `serve` to stop after the messages before it.
void Connection::read_loop() {
  FrameReader reader(input_fd_, wake_pipe_[0]);
  while (true) {
    Frame frame = reader.next();
    std::lock_guard lock(inbox_mutex_);
    if (frame.kind == Frame::Kind::End) {
      inbox_.emplace_back(std::nullopt);
      inbox_ready_.notify_one();
      return;
    }
    // A header block without a usable length reads as a body that is not JSON.
    inbox_.emplace_back(frame.kind == Frame::Kind::Body ? std::move(frame.body) : std::string());
    inbox_ready_.notify_one();
  }
}

// Runs the dispatcher on the calling thread and returns once the workers and the reader are
// joined. There is one worker for each slot, so a queued task does not have to wait for another
// task to finish.
void Connection::serve() {
  reader_ = std::thread([this] { read_loop(); });
  for (std::size_t i = 0; i < MAX_IN_FLIGHT; ++i) workers_.emplace_back([this] { worker_loop(); });

  while (state_ != State::Ended && !output_broken_) {
    std::optional<std::string> body;
    {
      std::unique_lock lock(inbox_mutex_);
      inbox_ready_.wait(lock, [&] { return !inbox_.empty(); });
      body = std::move(inbox_.front());
      inbox_.pop_front();
    }
    // Empty when the input has ended or a write has failed.
    if (!body) break;
    Json message = Json::parse(*body, nullptr, /*allow_exceptions=*/false);
    if (message.is_discarded()) {
      respond(nullptr, ResponseError{error_code::PARSE_ERROR, "Parse error"});
      continue;
    }
    dispatch(std::move(message));
  }

  // Notifications sent from here on are dropped; requests in progress finish.
  state_ = State::Ended;
  {
    std::lock_guard lock(work_mutex_);
    // Set under the mutex, so that a worker between its check and its wait cannot miss the change.
    stopping_ = true;
    work_changed_.notify_all();
  }
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
  // The reader may be blocked in `poll` on an input that stays open; the byte in the pipe makes
  // `fill` return false. If the reader has already ended, the byte just stays in the pipe.
  char wake = 0;
  if (::write(wake_pipe_[1], &wake, 1) < 0) base::broken_invariant("Failed to wake the reader");
  reader_.join();
}

void Connection::dispatch(Json message) {
  if (!message.is_object()) {
    respond(nullptr, ResponseError{error_code::INVALID_REQUEST, "Invalid request"});
    return;
  }
  auto method = message.find("method");
  auto id = message.find("id");
  if (method == message.end()) {
    // A response to a request of the server's own: nothing waits for one,
    // so it is dropped, whatever it says.
    if (id != message.end() && (message.contains("result") || message.contains("error"))) return;
    respond(id != message.end() && is_valid_id(*id) ? *id : Json(nullptr),
            ResponseError{error_code::INVALID_REQUEST, "Invalid request"});
    return;
  }
  // Clients send "params": null for methods without parameters; it reads
  // as absent.
  auto found = message.find("params");
  const Json params = found == message.end() ? Json(nullptr) : *found;
  // A request or notification needs version "2.0", a method that is a string, and parameters that
  // are absent, null, an object or an array.
  const bool well_formed = message.value("jsonrpc", Json()) == "2.0" && method->is_string() &&
                           (params.is_null() || params.is_object() || params.is_array());
  // Without an id the message is a notification and gets no answer, even when malformed. An id of
  // null counts as present, so it is answered as an invalid request.
  if (id == message.end()) {
    if (well_formed) handle_notification(method->get<std::string>(), params);
    return;
  }
  if (!well_formed || !is_valid_id(*id)) {
    respond(is_valid_id(*id) ? *id : Json(nullptr), ResponseError{error_code::INVALID_REQUEST, "Invalid request"});
    return;
  }
  handle_request(*id, method->get<std::string>(), params);
}

// Before `initialize` other methods are refused, after it a second `initialize` is, and after
// `shutdown` every request. Requests that pass run under a slot, which the worker gives back when
// the task was queued.
void Connection::handle_request(const Json& id, const std::string& method, const Json& params) {
  const State state = state_;
  if (state == State::Created && method != "initialize") {
    respond(id, ResponseError{error_code::SERVER_NOT_INITIALIZED, "Server not initialized"});
    return;
  }
  if (state == State::ShutDown || (state == State::Initialized && method == "initialize")) {
    respond(id, ResponseError{error_code::INVALID_REQUEST, "Invalid request"});
    return;
  }
  if (method == "initialize" || method == "shutdown") {
    // Both change the gate, so they finish before the next message is read.
    const RequestHandler& handler = method == "initialize" ? initialize_ : shutdown_;
    acquire_slot();
    Response response = handler ? run_handler([&] { return handler(params, RequestContext(nullptr)); })
                                : Response(Json(nullptr));
    release_slot();
    // The gate opens before the answer goes out, so that a notification
    // sent right after the answer is not dropped.
    state_ = method == "initialize" ? State::Initialized : State::ShutDown;
    respond(id, response);
    return;
  }
  auto handler = requests_.find(method);
  if (handler == requests_.end()) {
    respond(id, ResponseError{error_code::METHOD_NOT_FOUND, "Method not found"});
    return;
  }
  acquire_slot();
  // The first part runs here, in arrival order, before the next message.
  RequestContinuation continuation;
  // The null response only signals that the first part succeeded; the worker produces the real
  // one. On failure the error is answered here, and nothing is queued or open to cancelling.
  Response started = run_handler([&] {
    continuation = handler->second(params);
    return Response(Json(nullptr));
  });
  if (!started) {
    release_slot();
    respond(id, started);
    return;
  }
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(pending_mutex_);
    // Entered before the task is queued, so that the worker's erase cannot come first. The key is
    // the id as JSON text, which keeps the number 1 apart from the string "1".
    pending_.insert_or_assign(id.dump(), cancelled);
  }
  std::lock_guard lock(work_mutex_);
  work_.push_back(Task{id, std::move(continuation), std::move(cancelled)});
  work_changed_.notify_all();
}

// Runs the handler on the dispatcher thread, so its effects are in place before the next message
// is looked at. "exit" works in any state; the others are dropped unless the connection is
// initialized.
void Connection::handle_notification(const std::string& method, const Json& params) {
  if (method == "exit") {
    state_ = State::Ended;
    return;
  }
  if (state_ != State::Initialized) return;
  if (method == "$/cancelRequest") {
    cancel(params);
    return;
  }
  auto handler = notifications_.find(method);
  if (handler == notifications_.end()) return;
  acquire_slot();
  try {
    handler->second(params);
  } catch (const Json::exception&) {
    // Parameters that do not decode: the notification is dropped.
  } catch (const InvalidParams&) {
  } catch (const std::exception& failure) {
    die(failure.what());
  }
  release_slot();
}

void Connection::cancel(const Json& params) {
  if (!params.is_object() || !params.contains("id") || !is_valid_id(params["id"])) return;
  std::lock_guard lock(pending_mutex_);
  auto request = pending_.find(params["id"].dump());
  // Only sets a flag: a queued task is then skipped, and a running handler has to look at its
  // context itself. An unknown or finished id is ignored.
  if (request != pending_.end()) request->second->store(true, std::memory_order_release);
}

void Connection::worker_loop() {
  while (true) {
    Task task;
    {
      std::unique_lock lock(work_mutex_);
      work_changed_.wait(lock, [&] { return !work_.empty() || stopping_; });
      // An empty queue after the wait means stopping, so tasks queued before the end still run and
      // are answered.
      if (work_.empty()) return;
      task = std::move(work_.front());
      work_.pop_front();
    }
    RequestContext context(task.cancelled);
    Response response = context.cancelled() ? Response(Json(nullptr))
                                            : run_handler([&] { return task.continuation(context); });
    // What the handler held (its place in line) goes before the answer.
    task.continuation = nullptr;
    {
      std::lock_guard lock(pending_mutex_);
      pending_.erase(task.id.dump());
    }
    // Checked again once the pending entry is gone, when no further cancel can reach the flag. A
    // request cancelled while it ran gets this error even if its handler produced a result.
    if (context.cancelled()) response = ResponseError{error_code::REQUEST_CANCELLED, "Request cancelled"};
    respond(task.id, response);
    release_slot();
  }
}

// Turns exceptions about the parameters into an error answer; any other standard exception ends
// the process. The JSON exceptions also derive from `std::exception`, so their clause has to come
// first.
Response Connection::run_handler(const std::function<Response()>& body) {
  try {
    return body();
  } catch (const Json::exception&) {
    return ResponseError{error_code::INVALID_PARAMS, "Invalid params"};
  } catch (const InvalidParams&) {
    return ResponseError{error_code::INVALID_PARAMS, "Invalid params"};
  } catch (const std::exception& failure) {
    die(failure.what());
  }
}

void Connection::acquire_slot() {
  std::unique_lock lock(work_mutex_);
  if (in_flight_ >= MAX_IN_FLIGHT && wait_for_slot_) {
    // `release_slot` needs this mutex, so the hook runs without it. The count may change
    // meanwhile, hence the wait below checks it again.
    lock.unlock();
    wait_for_slot_();
    lock.lock();
  }
  work_changed_.wait(lock, [&] { return in_flight_ < MAX_IN_FLIGHT; });
  ++in_flight_;
}

void Connection::release_slot() {
  std::lock_guard lock(work_mutex_);
  --in_flight_;
  // Workers and the dispatcher wait on the same condition for different things; waking just one
  // could pick a thread that cannot go on.
  work_changed_.notify_all();
}

void Connection::respond(const Json& id, const Response& response) {
  Json message{{"jsonrpc", "2.0"}, {"id", id}};
  if (response) {
    message["result"] = response.value();
  } else {
    message = error_response(id, response.error().code, response.error().message);
  }
  write_message(message);
}

void Connection::notify(std::string_view method, Json params) {
  const State state = state_;
  if (state != State::Initialized && state != State::ShutDown) return;
  write_message(Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
}

// Joins the frames and writes them under one lock, so that no other message comes between them. An
// empty list writes nothing.
void Connection::notify_each(std::string_view method, std::vector<Json> params) {
  const State state = state_;
  if (state != State::Initialized && state != State::ShutDown) return;
  std::string frames;
  for (Json& one : params) {
    append_frame(Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(one)}}, frames);
  }
  write_frames(frames);
}

// The id only makes the message a request; `dispatch` drops the client's response, so nothing here
// learns the outcome.
void Connection::request(std::string_view method, Json params) {
  const State state = state_;
  if (state != State::Initialized && state != State::ShutDown) return;
  const std::string id = "kiv-" + std::to_string(next_request_id_++);
  write_message(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
}

void Connection::append_frame(const Json& message, std::string& out) {
  // Texts from the client are valid UTF-8 (the parser checks), so nothing
  // here can fail to encode; replace rather than stop if that ever changes.
  std::string body = message.dump(-1, ' ', false, Json::error_handler_t::replace);
  out += "Content-Length: ";
  // The length counts bytes, not characters, as the header requires: the body {} gives
  // "Content-Length: 2", a blank line and the two bytes.
  out += std::to_string(body.size());
  out += "\r\n\r\n";
  out += body;
}

void Connection::write_message(const Json& message) {
  std::string frame;
  append_frame(message, frame);
  write_frames(frame);
}

// A failed write puts the end mark at the front of the inbox, ahead of waiting messages, to wake a
// dispatcher that may be blocked there. The inbox mutex is taken inside the output mutex, so code
// holding the inbox mutex must not write.
void Connection::write_frames(std::string_view frame) {
  std::lock_guard lock(output_mutex_);
  if (output_broken_) return;
  if (!write_all(output_fd_, frame)) {
    // The client is gone: serving ends once the dispatcher sees it.
    output_broken_ = true;
    std::lock_guard inbox(inbox_mutex_);
    inbox_.emplace_front(std::nullopt);
    inbox_ready_.notify_one();
  }
}

void Connection::die(const std::string& message) {
  // Hold the output so that no half-written message follows the end.
  output_mutex_.lock();
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  // Ends the process at once without running destructors or exit handlers, so threads still at
  // work are not joined.
  std::_Exit(101);
}

}  // namespace lsp
