// Figures for POST /render on the example project with its real CSS: wrk at
// 1, 8 and 64 connections while 100 event streams are held open, beside the
// bare 404 path (the HTTP work alone) and beside the same renders made in
// process by as many threads as connections, so the share of HTTP shows.
// Usage: bench_dev_render [PROJECT_DIR] (default examples/storefront)
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "dev_project.hpp"
#include "dev/app_state.hpp"
#include "dev/server.hpp"
#include "dev/setup.hpp"
#include "project/project_root.hpp"
#include "render/render.hpp"

namespace {

// Shared by the in-process renders and by the body wrk posts, as PARAMS is, so that every column
// of the table is measured on the same page.
constexpr const char* ENTRYPOINT = "catalog-page";
// What the example's application server passes.
constexpr const char* PARAMS = R"({"heading":"Spring catalog","products":[
  {"name":"Linen shirt","blurb":"Light and breathable.","tags":["new","cotton-free"],"in_stock":true},
  {"name":"Wool scarf","blurb":"Warm for cold mornings.","tags":["winter"],"in_stock":false}]})";

// Sends the request and returns without reading an answer. The descriptor stays open and belongs
// to the caller, which must close it; -1 means the connection or the send failed, with nothing
// left open.
int open_event_stream(std::uint16_t port) {
  const int fd = bench::connect_loopback(port);
  if (fd < 0) return -1;
  const std::string request = "GET /event_source HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // With MSG_NOSIGNAL a connection closed by the peer shows up as a failed send; without it
  // SIGPIPE would end the whole benchmark.
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Collects only the command's standard output and drops its exit status. A pipe that can't be
// opened gives an empty string, which find later turns into "?".
std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return output;
  std::array<char, 4096> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
  ::pclose(pipe);
  return output;
}

// The pattern must hold a capture group, since the first group of the first match is returned. "?"
// marks a figure that is absent: it can be printed as it stands, and micros_of reads it as 0.
std::string find(const std::string& text, const std::string& pattern) {
  std::smatch match;
  return std::regex_search(text, match, std::regex(pattern)) ? match[1].str() : "?";
}

// The latencies stay as wrk's own text for the table; micros_of converts them where arithmetic is
// needed.
struct WrkFigures {
  double requests_per_second = 0;
  std::string p50, p99;
  bool non_2xx = false;
};

/// A latency as wrk prints it ("240.00us", "1.55ms", "2.01s") in microseconds.
double micros_of(const std::string& text) {
  std::size_t end = 0;
  double value = 0;
  try {
    // stod stops at the first character that isn't part of the number and stores its index:
    // "1.55ms" gives 1.55 with end at 4, leaving "ms" as the unit and 1550 as the result.
    value = std::stod(text, &end);
  } catch (const std::exception&) {
    // Text without a leading number, such as "?", makes stod throw.
    return 0;
  }
  const std::string unit = text.substr(end);
  return unit == "us" ? value : unit == "ms" ? value * 1e3 : unit == "s" ? value * 1e6 : 0;
}

WrkFigures wrk(int connections, const std::string& url, const std::string& script) {
  // wrk refuses to run with fewer connections than threads, so one connection gets one thread,
  // while 8 and 64 get two.
  const int threads = std::min(connections, 2);
  const std::string output = run("wrk -t" + std::to_string(threads) + " -c" + std::to_string(connections) +
                                 " -d5s --latency " + (script.empty() ? "" : "-s " + script + " ") + url + " 2>&1");
  WrkFigures figures;
  const std::string rate = find(output, R"(Requests/sec:\s+([0-9.]+))");
  figures.requests_per_second = rate == "?" ? 0 : std::stod(rate);
  // The leading newline ties the match to a row that starts with the percentile, so a percentage
  // further along another line isn't taken for it.
  figures.p50 = find(output, R"(\n\s+50%\s+([0-9.]+\w+))");
  figures.p99 = find(output, R"(\n\s+99%\s+([0-9.]+\w+))");
  // wrk prints this line only if such answers came. The run against the 404 path is expected to
  // set it, so main looks at it for /render alone.
  figures.non_2xx = output.find("Non-2xx") != std::string::npos;
  return figures;
}

nlohmann::json params_json() { return nlohmann::json::parse(PARAMS); }

// Parses PARAMS anew on each call, giving every render a map of its own to move from. Callers
// build it inside the timed stretch, so the in-process figures include this parsing.
std::unordered_map<std::string, nlohmann::json> params_map() {
  std::unordered_map<std::string, nlohmann::json> params;
  const nlohmann::json parsed = params_json();
  for (const auto& [key, value] : parsed.items()) params.emplace(key, value);
  return params;
}

/// Renders per second with `threads` threads rendering side by side in
/// process, as the handler does, for `seconds`.
double in_process_rate(const dev::AppState& state, unsigned threads, double seconds) {
  // Relaxed access is enough for both atomics: they guard no other data, and the joins make every
  // increment visible before the total is read.
  std::atomic<bool> stop{false};
  std::atomic<long> renders{0};
  std::vector<std::thread> workers;
  const auto start = std::chrono::steady_clock::now();
  for (unsigned i = 0; i < threads; ++i) {
    workers.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) {
        dev::RenderParams params{ENTRYPOINT, params_map()};
        const dev::Answer answer = dev::handle_render(state, std::move(params));
        // A worker can't hand an error back to the caller, so a failed render ends the process and
        // is never counted in the rate.
        if (answer.status != 200) std::abort();
        renders.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& worker : workers) worker.join();
  // Taken after the joins, because renders under way when stop is set still finish and count. If
  // the last one ends 0.01 s late, the total is divided by 3.01 s, not 3.
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(renders.load()) / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path project = argc > 1 ? argv[1] : "examples/storefront";
  auto root = project::ProjectRoot::from(project);
  if (!root) {
    std::cerr << root.error().report();
    return 1;
  }
  auto modules = root->load_all_kiv_modules();
  if (!modules) {
    std::cerr << modules.error().report();
    return 1;
  }
  auto input = root->get_tailwind_input_path();
  if (!input) {
    std::cerr << input.error().report();
    return 1;
  }
  // The CSS exactly as kiv dev builds it first; its watcher is not needed.
  auto first = dev::build_first_css(root.value(), input.value());
  if (!first) {
    std::cerr << first.error().report();
    return 1;
  }
  const std::shared_ptr<dev::TempDir> temp_dir = first->temp_dir;
  dev::AppState state = dev::AppState::create(program::Program(std::move(modules).value()), first->config.output,
                                              std::move(first->css), temp_dir);

  // The rendering alone, as the handler calls it.
  std::vector<double> micros;
  std::size_t page_bytes = 0;
  for (int i = 0; i < 2000; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const dev::Answer answer = dev::handle_render(state, dev::RenderParams{ENTRYPOINT, params_map()});
    // The clock is read before the status check, which therefore stays out of the figure.
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (answer.status != 200) {
      std::cerr << answer.body() << "\n";
      return 1;
    }
    page_bytes = answer.body().size();
  }
  // The percentiles are read by index from the sorted times: of 2,000 runs, 1000 is p50 and 1980
  // is p99.
  std::sort(micros.begin(), micros.end());
  std::printf("%s of %s: %zu bytes of HTML with its CSS\n", ENTRYPOINT, project.string().c_str(), page_bytes);
  std::printf("render alone, one thread: p50 %.1f us, p99 %.1f us (%zu runs)\n", micros[micros.size() / 2],
              micros[micros.size() * 99 / 100], micros.size());

  // Port 0 lets the system pick a free port, which is read back below to build the URLs.
  auto server = dev::Server::start(dev::create_router(), state, "127.0.0.1", 0, 2);
  if (!server) {
    std::cerr << server.error().report();
    return 1;
  }
  const std::uint16_t port = server.value()->port();
  std::vector<int> streams;
  // A request sent is not yet a stream the server holds, so the loop below waits until 100
  // receivers are counted before anything is measured.
  for (int i = 0; i < 100; ++i) streams.push_back(open_event_stream(port));
  while (state.reload_tx.receiver_count() < 100) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  const std::filesystem::path script = temp_dir->path() / "render.lua";
  const nlohmann::json body = {{"entrypoint", ENTRYPOINT}, {"params", params_json()}};
  // The temporary stream is closed at the end of this statement, so the script is complete before
  // wrk reads it. Lua's long brackets spare the JSON's quotes any escaping, but the body must not
  // contain "]]", which would end the string early.
  std::ofstream(script) << "wrk.method = \"POST\"\nwrk.body = [[" << body.dump()
                        << "]]\nwrk.headers[\"Content-Type\"] = \"application/json\"\n";
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  std::printf("server: 2 I/O threads, renders on %u, 100 event streams open; wrk 5 s per row\n",
              std::max(1u, std::thread::hardware_concurrency()));
  std::printf("%-6s %12s %9s %9s | %12s %9s %9s | %14s | %12s %12s\n", "conns", "/render r/s", "p50", "p99",
              "404 r/s", "p50", "p99", "in-process r/s", "404/render", "over alone");
  const double alone = micros[micros.size() / 2];
  for (int connections : {1, 8, 64}) {
    // The three measurements of a row run one after another, so they don't compete with each other
    // for the processor.
    const WrkFigures render = wrk(connections, base + "/render", script.string());
    const WrkFigures bare = wrk(connections, base + "/nowhere", "");
    // Beyond the pool, more threads only queue.
    const unsigned renderers = std::min<unsigned>(connections, std::max(1u, std::thread::hardware_concurrency()));
    const double in_process = in_process_rate(state, renderers, 3.0);
    const double render_p50 = micros_of(render.p50);
    // With a bare p50 of 60us and a render p50 of 240us the share is 25%; a missing render figure
    // gives 0 and avoids the division.
    const double share = render_p50 > 0 ? micros_of(bare.p50) / render_p50 * 100 : 0;
    // If the render alone takes 160 us and 240 us through the server, this is 50%.
    const double over_alone = (render_p50 - alone) / alone * 100;
    std::printf("%-6d %12.0f %9s %9s | %12.0f %9s %9s | %14.0f | %11.0f%% %11.0f%%\n", connections,
                render.requests_per_second, render.p50.c_str(), render.p99.c_str(), bare.requests_per_second,
                bare.p50.c_str(), bare.p99.c_str(), in_process, share, over_alone);
    if (render.non_2xx) std::printf("  (wrk saw non-2xx answers on /render)\n");
  }
  std::printf("404/render: the bare HTTP path's p50 as a share of /render's. over alone: how much a render's p50\n"
              "through the server exceeds the render alone. in-process r/s: renders side by side in process,\n"
              "one thread per connection up to the pool's size.\n");
  // Closed only after the last row, since each row is measured with the streams open.
  for (int fd : streams) ::close(fd);
  return 0;
}
