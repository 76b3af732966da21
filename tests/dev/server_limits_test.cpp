// The server under many connections: unfinished requests time out while
// open event streams stay, running out of descriptors pauses accepting
// instead of spinning, and long renders leave the I/O free.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/parallel.hpp"
#include "dev/dev_test_support.hpp"
#include "support/test_support.hpp"

namespace dev {
namespace server_limits_test {
namespace {

constexpr std::string_view EVENT = "data: reload\n\n";

// The fault: nothing timed out, so the server kept every half-open
// connection it was given (1,200 after 30 s).
TEST(ServerLimitsTest, UnfinishedRequestsTimeOutAndOpenStreamsStay) {
  AppState state = dev_test::fixture_state("hello");
  ServerOptions options;
  options.request_timeout = std::chrono::milliseconds(300);
  auto server = dev_test::start_server(state, 2, options);
  const std::uint16_t port = server->port();

  dev_test::EventStream stream(port);
  ASSERT_FALSE(stream.read_head().empty());
  struct Case {
    std::string name;
    std::string sent;
  };
  const Case cases[] = {
      {"nothing sent", ""},
      {"half a head", "POST /render HTTP/1.1\r\nHost: x\r\nContent-Ty"},
      {"half a body", "POST /render HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                      "Content-Length: 100\r\n\r\n{\"entrypoint\""},
      {"half a body the route drops", "POST /nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dev_test::Connection connection(port);
    connection.send(c.sent);
    EXPECT_TRUE(connection.closed_by_server());
  }
  // A connection kept alive between requests is closed once idle as well,
  // after it has been answered in full.
  dev_test::Connection kept(port);
  kept.send("GET /development_mode.js HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(kept.read_head().substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_TRUE(kept.closed_by_server());

  // The stream has been open for several timeouts and still delivers.
  EXPECT_TRUE(stream.silent_for(500));
  state.reload_tx.send();
  EXPECT_EQ(stream.read_body(EVENT.size()), EVENT);
}

// An event stream asked for, or -1 when no descriptor is left for it.
int connect_quietly(std::uint16_t port) {
  const int fd = test_support::connect_loopback(port);
  if (fd < 0) return -1;
  const std::string request = "GET /event_source HTTP/1.1\r\nHost: x\r\n\r\n";
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  return fd;
}

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The fault: with every descriptor taken, the accept loop failed and
// retried at once, over and over, at full speed on every I/O thread.
TEST(ServerLimitsTest, OutOfDescriptorsPausesAcceptingAndRecovers) {
  AppState state = dev_test::fixture_state("hello");
  auto server = dev_test::start_server(state, 2);
  const std::uint16_t port = server->port();
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit lowered = before;
  lowered.rlim_cur = dev_test::open_descriptors() + 40;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  // Client ends and the server's accepted ends share this process's
  // descriptors: connect until none is left; the last connections wait
  // in the listen backlog while the server cannot accept them.
  std::vector<int> clients;
  for (int fd = connect_quietly(port); fd >= 0; fd = connect_quietly(port)) clients.push_back(fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double cpu_before = cpu_seconds();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double spent = cpu_seconds() - cpu_before;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
  // Two threads spinning spend about two seconds in one; waiting, nearly none.
  EXPECT_LT(spent, 0.5) << "the accept loop spins";
  ASSERT_FALSE(clients.empty());
  for (int fd : clients) ::close(fd);
  // Accepting again once descriptors are free.
  const dev_test::Reply reply =
      dev_test::render(port, R"({"entrypoint":"hello-page","params":{"name":"Back"}})");
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("Hello Back"), std::string::npos);
}

std::string list_body(std::size_t items) {
  std::string body = R"({"entrypoint":"list-page","params":{"items":[)";
  for (std::size_t i = 0; i < items; ++i) body += (i == 0 ? "\"" : ",\"") + std::to_string(i) + "\"";
  return body + "]}}";
}

std::string post(const std::string& body) {
  return "POST /render HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nConnection: close\r\n"
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The fault: renders ran on the I/O threads, so long ones held up the
// script, the event streams and every quick render behind them. The long
// renders are held on a latch, so that they are surely under way meanwhile
// however fast the build renders.
TEST(ServerLimitsTest, LongRendersLeaveTheIoFree) {
  AppState state = dev_test::fixture_state("list");
  std::latch started(2);
  std::latch release(1);
  ServerOptions options;
  options.render_threads = 3;
  options.render = [&](const AppState& shared, RenderParams params) {
    if (params.params.at("items").size() > 1) {
      started.count_down();
      release.wait();
    }
    return handle_render(shared, std::move(params));
  };
  auto server = dev_test::start_server(state, 1, options);
  // Declared after the server, so gone before it: a failed check never
  // leaves the server waiting for held renders.
  struct Releaser {
    std::latch& release;
    ~Releaser() {
      if (!release.try_wait()) release.count_down();
    }
  } releaser{release};
  const std::uint16_t port = server->port();
  dev_test::EventStream stream(port);
  ASSERT_FALSE(stream.read_head().empty());

  const std::string long_body = list_body(60'000);
  std::vector<std::unique_ptr<dev_test::Connection>> long_renders;
  for (int i = 0; i < 2; ++i) {
    long_renders.push_back(std::make_unique<dev_test::Connection>(port));
    long_renders.back()->send(post(long_body));
  }
  // Both long renders have been read and begun before the quick requests.
  started.wait();
  const dev_test::Reply script = dev_test::request(port, "GET", "/development_mode.js");
  EXPECT_EQ(script.status, 200);
  const dev_test::Reply quick = dev_test::render(port, R"({"entrypoint":"list-page","params":{"items":["a"]}})");
  EXPECT_EQ(quick.status, 200);
  state.reload_tx.send();
  EXPECT_EQ(stream.read_body(EVENT.size()), EVENT);
  // All of that while the long renders are still under way.
  for (auto& render : long_renders) EXPECT_TRUE(render->silent_for(0)) << "a long render was done first";
  release.count_down();
  for (auto& render : long_renders) EXPECT_EQ(render->read_head().substr(0, 15), "HTTP/1.1 200 OK");
}

// An answer larger than the socket takes at once, to a client that reads
// slowly, arrives whole: what the first write leaves goes out later.
TEST(ServerLimitsTest, ALargeAnswerReachesASlowReaderWhole) {
  AppState state = dev_test::fixture_state("list");
  auto server = dev_test::start_server(state);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small = 4096;
  ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server->port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Some 8 MB of HTML, more than the socket buffers of loopback hold.
  std::string body = R"({"entrypoint":"wide-page","params":{"items":[)";
  for (int i = 0; i < 20'000; ++i) body += (i == 0 ? "\"" : ",\"") + std::string(35, 'x') + std::to_string(10'000 + i) + "\"";
  const std::string request = post(body + "]}}");
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  const std::size_t head_end = answer.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  const std::string head = answer.substr(0, head_end);
  EXPECT_EQ(head.substr(0, 15), "HTTP/1.1 200 OK");
  const std::size_t length_at = head.find("Content-Length: ");
  ASSERT_NE(length_at, std::string::npos);
  const std::size_t length = std::stoul(head.substr(length_at + 16));
  EXPECT_GT(length, 8'000'000u);
  EXPECT_EQ(answer.size() - head_end - 4, length);
  EXPECT_NE(answer.find(std::string(35, 'x') + "29999</p>"), std::string::npos);
  EXPECT_TRUE(answer.ends_with("</html>"));
}


// The body of a render of `nested-page`: `count` items of `item`, so that
// the page writes `item` three times in each of count³ rounds.
std::string nested_body(int count, const std::string& item) {
  nlohmann::json body = {{"entrypoint", "nested-page"}, {"params", {{"items", std::vector<std::string>(count, item)}}}};
  return body.dump();
}

// The fault: a render had no bound, so a page of nested loops grew in
// memory without end and held its thread until done. Past a bound it
// answers with the bound, and the terminal names it too.
TEST(ServerLimitsTest, ARenderPastABoundAnswersWithTheBoundAndTheTerminalSaysSo) {
  AppState state = dev_test::fixture_state("nested");
  constexpr std::size_t SMALL_PAGE = 64 * 1024;
  constexpr std::chrono::milliseconds SHORT_TIME{300};
  constexpr std::chrono::milliseconds LONG_TIME{60'000};
  constexpr std::chrono::milliseconds NO_TIME{0};
  struct Case {
    std::string name;
    std::string body;
    std::size_t max_page_html;
    std::chrono::milliseconds max_render_time;
    int status;
    std::string stopped;  // why the render stopped; empty: it did not
  };
  const Case cases[] = {
      {"within both", nested_body(10, "xx"), SMALL_PAGE, LONG_TIME, 200, ""},
      // 30 MB of HTML; no bound in time, however slow the machine.
      {"past the size", nested_body(100, "xxxxxxxxxx"), SMALL_PAGE, NO_TIME, 500,
       "The render stopped: its HTML passed 64 KB, the most one render may write"},
      // Eight billion rounds that write nothing.
      {"past the time", nested_body(2000, ""), MAX_PAGE_HTML, SHORT_TIME, 500,
       "The render stopped: it ran past 300 ms, the longest one render may take"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerOptions options;
    options.max_page_html = c.max_page_html;
    options.max_render_time = c.max_render_time;
    auto server = dev_test::start_server(state, 2, options);
    ::testing::internal::CaptureStderr();
    const dev_test::Reply reply = dev_test::render(server->port(), c.body);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(reply.status, c.status);
    if (c.stopped.empty()) {
      EXPECT_NE(reply.body.find("xxxxxx"), std::string::npos);
      EXPECT_EQ(printed, "");
    } else {
      EXPECT_EQ(reply.body, "Error rendering component: " + c.stopped);
      EXPECT_NE(printed.find("rendering nested-page: " + c.stopped + "\n"), std::string::npos) << printed;
    }
  }
}

// The fault: the render pool took one thread per hardware thread, so
// `taskset -c 0 kiv dev` or KIV_JOBS=1 still rendered on eight. Renders that
// each take a while show how many run at once.
TEST(ServerLimitsTest, RendersRunOnAsManyThreadsAsACompileUses) {
  const std::size_t before = base::thread_count();
  for (const std::size_t threads : {std::size_t{1}, std::size_t{3}}) {
    SCOPED_TRACE(threads);
    base::set_thread_count(threads);
    AppState state = dev_test::fixture_state("hello");
    std::mutex mutex;
    std::size_t running = 0;
    std::size_t most = 0;
    ServerOptions options;
    options.render = [&](const AppState& shared, RenderParams params) {
      {
        std::lock_guard lock(mutex);
        most = std::max(most, ++running);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      {
        std::lock_guard lock(mutex);
        --running;
      }
      return handle_render(shared, std::move(params));
    };
    auto server = dev_test::start_server(state, 2, options);
    std::vector<std::unique_ptr<dev_test::Connection>> renders;
    for (std::size_t i = 0; i < 4; ++i) {
      renders.push_back(std::make_unique<dev_test::Connection>(server->port()));
      renders.back()->send(post(R"({"entrypoint":"hello-page","params":{}})"));
    }
    for (auto& render : renders) EXPECT_EQ(render->read_head().substr(0, 9), "HTTP/1.1 ");
    EXPECT_EQ(most, threads);
  }
  base::set_thread_count(before);
}

}  // namespace
}  // namespace server_limits_test
}  // namespace dev
