// The JSON-RPC layer in this process: a Connection on two pipes with test
// handlers, driven by the test client. Handlers that block on a latch make
// concurrency and cancellation deterministic.

#include "lsp/json_rpc.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/error.hpp"
#include "lsp/arrival_lock.hpp"
#include "lsp/lsp_client.hpp"
#include "lsp/served_connection.hpp"

namespace json_rpc_test {
namespace {

using lsp_test::Json;
using lsp_test::Served;

/// A gate that handlers wait on until the test opens it.
class Latch {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

Json error_of(const Json& response) { return response.value("error", Json()); }

TEST(JsonRpc, LifecycleGateAnswersEachCaseWithItsCode) {
  Served served;
  served.start();
  auto& peer = served.peer();
  // Before initialize: requests refused, notifications dropped.
  EXPECT_EQ(error_of(peer.request("test/echo", Json::object())),
            (Json{{"code", -32002}, {"message", "Server not initialized"}}));
  served.initialize();
  EXPECT_EQ(error_of(peer.request("initialize", Json::object())),
            (Json{{"code", -32600}, {"message", "Invalid request"}}));
  EXPECT_EQ(error_of(peer.request("test/unknown", Json::object())),
            (Json{{"code", -32601}, {"message", "Method not found"}}));
  EXPECT_EQ(peer.request("test/echo", Json{{"a", 1}})["result"], (Json{{"a", 1}}));
  EXPECT_EQ(error_of(peer.request("test/decode", Json{{"other", 1}}))["code"], -32602);

  Json shutdown = peer.request("shutdown", nullptr);
  EXPECT_TRUE(shutdown.contains("result") && shutdown["result"].is_null()) << shutdown.dump();
  EXPECT_EQ(error_of(peer.request("test/echo", Json::object())),
            (Json{{"code", -32600}, {"message", "Invalid request"}}));
  EXPECT_EQ(error_of(peer.request("shutdown", nullptr))["code"], -32600);
  peer.notify("exit", nullptr);
  EXPECT_TRUE(served.join());
  EXPECT_TRUE(peer.pending().empty());
}

TEST(JsonRpc, MalformedInputIsAnsweredAndTheConnectionGoesOn) {
  Served served;
  int unknown_calls = 0;
  served.connection().on_notification("test/known", [&](const Json&) { ++unknown_calls; });
  served.start();
  served.initialize();
  auto& peer = served.peer();
  struct Case {
    std::string bytes;
    Json error;
  };
  const Case cases[] = {
      {lsp_test::frame("{not json"), Json{{"code", -32700}, {"message", "Parse error"}}},
      {lsp_test::frame("[1, 2]"), Json{{"code", -32600}, {"message", "Invalid request"}}},
      {lsp_test::frame(R"({"jsonrpc":"1.0","id":7,"method":"test/echo"})"),
       Json{{"code", -32600}, {"message", "Invalid request"}}},
      {"Content-Type: x\r\n\r\n", Json{{"code", -32700}, {"message", "Parse error"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    peer.send_raw(c.bytes);
    Json answer = peer.read();
    EXPECT_EQ(answer["error"], c.error);
  }
  // Unknown notifications and responses to nothing are dropped silently;
  // known ones run; a lower-case header and a body split over writes frame.
  peer.notify("test/unknown", Json::object());
  peer.send(Json{{"jsonrpc", "2.0"}, {"id", 99}, {"result", 1}});
  peer.notify("test/known", Json::object());
  std::string body = R"({"jsonrpc":"2.0","id":"s","method":"test/echo","params":[1]})";
  std::string bytes = "content-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  peer.send_raw(bytes.substr(0, 10));
  peer.send_raw(bytes.substr(10));
  Json echoed = peer.read();
  EXPECT_EQ(echoed, (Json{{"jsonrpc", "2.0"}, {"id", "s"}, {"result", {1}}}));
  EXPECT_EQ(unknown_calls, 1);
  served.close_input();
  EXPECT_TRUE(served.join());
}

TEST(JsonRpc, CancelledRequestStillWaitingIsAnsweredRequestCancelled) {
  Served served;
  Latch latch;
  served.connection().on_request("test/wait", [&](const Json&, const lsp::RequestContext& context) -> lsp::Response {
    latch.wait();
    if (context.cancelled()) return Json("abandoned");
    return Json("done");
  });
  served.start();
  served.initialize();
  auto& peer = served.peer();
  int waiting = peer.send_request("test/wait", nullptr);
  int kept = peer.send_request("test/wait", nullptr);
  peer.notify("$/cancelRequest", Json{{"id", waiting}});
  // The echo is dispatched after the cancellation, so its answer shows
  // that the cancellation has been seen.
  EXPECT_EQ(peer.request("test/echo", Json{{"x", 1}})["result"], (Json{{"x", 1}}));
  latch.open();
  EXPECT_EQ(peer.response(waiting)["error"], (Json{{"code", -32800}, {"message", "Request cancelled"}}));
  EXPECT_EQ(peer.response(kept)["result"], "done");
  // A cancellation for a request already answered changes nothing.
  peer.notify("$/cancelRequest", Json{{"id", kept}});
  EXPECT_EQ(peer.request("test/echo", Json{{"y", 2}})["result"], (Json{{"y", 2}}));
}

TEST(JsonRpc, AtMostFourMessagesAreInProgress) {
  Served served;
  Latch latch;
  std::mutex mutex;
  std::condition_variable changed;
  // Requests given a slot (counted on the dispatcher as each starts), and
  // how many times the dispatcher found every slot taken.
  int started = 0;
  int running = 0;
  int blocked = 0;
  served.connection().on_staged_request("test/wait", [&](const Json&) -> lsp::RequestContinuation {
    {
      std::lock_guard lock(mutex);
      ++started;
    }
    return [&](const lsp::RequestContext&) -> lsp::Response {
      {
        std::lock_guard lock(mutex);
        ++running;
      }
      latch.wait();
      return Json(true);
    };
  });
  served.connection().on_wait_for_slot([&] {
    std::lock_guard lock(mutex);
    ++blocked;
    changed.notify_all();
  });
  served.start();
  served.initialize();
  auto& peer = served.peer();
  std::vector<int> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(peer.send_request("test/wait", nullptr));
  // The dispatcher holds a request that waits for a slot: whatever was to
  // start has started.
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::milliseconds(lsp_test::WAIT_MS), [&] { return blocked > 0; }));
    EXPECT_EQ(started, 4);
    EXPECT_EQ(blocked, 1);
  }
  // The fifth waits for a slot, and the dispatcher with it: an echo sent now
  // is answered only once the handlers finish.
  int echo = peer.send_request("test/echo", Json{{"z", 3}});
  latch.open();
  for (int id : ids) EXPECT_EQ(peer.response(id)["result"], true);
  EXPECT_EQ(peer.response(echo)["result"], (Json{{"z", 3}}));
  std::lock_guard lock(mutex);
  EXPECT_EQ(started, 6);
  EXPECT_EQ(running, 6);
}

TEST(JsonRpc, ConcurrentMessagesNeverInterleave) {
  Served served;
  lsp::Connection& connection = served.connection();
  connection.on_request("test/chatty", [&](const Json& params, const lsp::RequestContext&) -> lsp::Response {
    for (int i = 0; i < 50; ++i) connection.notify("test/note", Json{{"text", std::string(3000, 'n')}, {"i", i}});
    return params;
  });
  served.start();
  served.initialize();
  auto& peer = served.peer();
  std::vector<int> ids;
  for (int i = 0; i < 8; ++i) ids.push_back(peer.send_request("test/chatty", Json{{"k", i}}));
  // Every message must parse whole: a torn frame would fail Json::parse.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(peer.response(ids[i])["result"], (Json{{"k", i}}));
  int notes = 0;
  for (const Json& message : peer.pending()) notes += message.value("method", "") == "test/note";
  EXPECT_EQ(notes, 400);
}

TEST(JsonRpc, AStagedRequestTakesItsPlaceBeforeTheNextNotificationRuns) {
  Served served;
  lsp::ArrivalLock lock;
  int value = 0;  // guarded by `lock`
  served.connection().on_staged_request("test/read", [&](const Json&) -> lsp::RequestContinuation {
    auto place = std::make_shared<lsp::ArrivalLock::Ticket>(lock.reserve_shared());
    return [&value, place](const lsp::RequestContext&) -> lsp::Response {
      place->wait();
      return value;
    };
  });
  served.connection().on_notification("test/write", [&](const Json&) {
    lsp::ArrivalLock::Ticket place = lock.reserve_exclusive();
    place.wait();
    ++value;
  });
  served.connection().on_staged_request("test/refuse", [](const Json& params) -> lsp::RequestContinuation {
    params.at("needed").get<int>();
    return nullptr;
  });
  served.start();
  served.initialize();
  auto& peer = served.peer();
  auto request = [](int id, const char* method) {
    return lsp_test::frame(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", Json::object()}}.dump());
  };
  const std::string write = lsp_test::frame(Json{{"jsonrpc", "2.0"}, {"method", "test/write"}}.dump());
  for (int round = 0; round < 200; ++round) {
    peer.send_raw(request(2 * round + 100, "test/read") + write + request(2 * round + 101, "test/read"));
    ASSERT_EQ(peer.response(2 * round + 100)["result"], round) << round;
    ASSERT_EQ(peer.response(2 * round + 101)["result"], round + 1) << round;
  }
  // A first part that cannot decode its parameters answers at once and
  // gives its slot back.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(error_of(peer.request("test/refuse", Json::object()))["code"], -32602);
  EXPECT_EQ(peer.request("test/echo", Json{{"w", 1}})["result"], (Json{{"w", 1}}));
}

TEST(ArrivalLock, PlacesAreGrantedInTheOrderTaken) {
  lsp::ArrivalLock lock;
  lsp::ArrivalLock::Ticket first = lock.reserve_shared();
  lsp::ArrivalLock::Ticket second = lock.reserve_shared();
  lsp::ArrivalLock::Ticket writer = lock.reserve_exclusive();
  lsp::ArrivalLock::Ticket after = lock.reserve_shared();
  std::atomic<int> stage{0};
  std::thread reader([&] {
    after.wait();
    stage = stage == 2 ? 3 : -1;
  });
  std::thread waiting_writer([&] {
    writer.wait();
    stage = stage == 1 ? 2 : -1;
    writer.release();
  });
  // The readers ahead of the writer hold it, and it holds the reader behind:
  // neither place is granted, so neither thread can be past its wait.
  second.wait();
  first.release();
  EXPECT_TRUE(second.granted());
  EXPECT_FALSE(writer.granted());
  EXPECT_FALSE(after.granted());
  EXPECT_EQ(stage, 0);
  stage = 1;
  // A place given up without waiting lets the line move on too.
  second = lsp::ArrivalLock::Ticket();
  waiting_writer.join();
  reader.join();
  EXPECT_EQ(stage, 3);
}

TEST(JsonRpc, NotificationsBeforeInitializeAreDroppedAndServingEndsAtEndOfInput) {
  Served served;
  int calls = 0;
  served.connection().on_notification("test/known", [&](const Json&) { ++calls; });
  served.start();
  served.connection().notify("test/early", Json::object());
  served.peer().notify("test/known", Json::object());
  served.initialize();
  served.peer().notify("test/known", Json::object());
  served.close_input();
  EXPECT_TRUE(served.join());
  EXPECT_EQ(calls, 1);
  // Only the initialize answer went out: nothing before it.
  EXPECT_TRUE(served.peer().read().is_null());
}

TEST(JsonRpcDeathTest, BrokenInvariantInAHandlerEndsTheProcessWith101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Served served;
        served.connection().on_request("test/break", [](const Json&, const lsp::RequestContext&) -> lsp::Response {
          base::broken_invariant("Scope stack should not be empty");
        });
        served.start();
        served.initialize();
        served.peer().request("test/break", nullptr);
        std::_Exit(0);
      },
      testing::ExitedWithCode(101), "Scope stack should not be empty");
}

}  // namespace
}  // namespace json_rpc_test
