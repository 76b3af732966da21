// Figures for POST /render: requests per second and p50/p99 latency with wrk
// at 1, 8 and 64 connections while 100 event streams are held open, beside
// the time of render::evaluate_ir_entrypoint alone.
// Usage: bench_dev_render [FIXTURE_PROJECT_DIR] (default tests/dev/fixtures/hello)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "render/render.hpp"
#include "dev_project.hpp"
#include "dev/app_state.hpp"
#include "dev/server.hpp"
#include "project/project_root.hpp"

namespace {

constexpr const char* BODY = R"({"entrypoint":"hello-page","params":{"name":"Ada"}})";

int open_event_stream(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  const std::string request = "GET /event_source HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  if (::send(fd, request.data(), request.size(), 0) < 0) return -1;
  return fd;
}

std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return output;
  std::array<char, 4096> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
  ::pclose(pipe);
  return output;
}

std::string find(const std::string& text, const std::string& pattern) {
  std::smatch match;
  return std::regex_search(text, match, std::regex(pattern)) ? match[1].str() : "?";
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path project = argc > 1 ? argv[1] : "tests/dev/fixtures/hello";
  std::optional<bench::DevProject> loaded = bench::load_dev_project(project);
  if (!loaded) return 1;
  dev::AppState& state = loaded->state;
  const std::string css = bench::kDevCss;

  // The rendering alone, as the handler calls it.
  std::vector<double> micros;
  state.program->read([&](const kiv::Program& program) {
    for (int i = 0; i < 3000; ++i) {
      const auto start = std::chrono::steady_clock::now();
      auto html = render::evaluate_ir_entrypoint(program, 
          "hello-page", {{"name", nlohmann::json("Ada")}}, "dev", std::string_view(css));
      micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
      if (!html) std::abort();
    }
    return 0;
  });
  std::sort(micros.begin(), micros.end());
  std::printf("evaluate_ir_entrypoint alone: p50 %.1f us, p99 %.1f us (%zu runs)\n",
              micros[micros.size() / 2], micros[micros.size() * 99 / 100], micros.size());

  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  auto server = dev::Server::start(dev::create_router(), state, "127.0.0.1", 0, threads);
  if (!server) {
    std::cerr << server.error().report();
    return 1;
  }
  const std::uint16_t port = server.value()->port();
  std::vector<int> streams;
  for (int i = 0; i < 100; ++i) streams.push_back(open_event_stream(port));
  while (state.reload_tx.receiver_count() < 100) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  const std::filesystem::path script = loaded->temp_dir->path() / "render.lua";
  std::ofstream(script) << "wrk.method = \"POST\"\nwrk.body = '" << BODY
                        << "'\nwrk.headers[\"Content-Type\"] = \"application/json\"\n";
  std::printf("server: %u threads, 100 event streams open\n", threads);
  std::printf("%-12s %12s %10s %10s\n", "connections", "requests/s", "p50", "p99");
  for (int connections : {1, 8, 64}) {
    const int wrk_threads = std::min(connections, 2);
    const std::string output =
        run("wrk -t" + std::to_string(wrk_threads) + " -c" + std::to_string(connections) +
            " -d5s --latency -s " + script.string() + " http://127.0.0.1:" + std::to_string(port) +
            "/render 2>&1");
    std::printf("%-12d %12s %10s %10s\n", connections, find(output, R"(Requests/sec:\s+([0-9.]+))").c_str(),
                find(output, R"(\n\s+50%\s+([0-9.]+\w+))").c_str(),
                find(output, R"(\n\s+99%\s+([0-9.]+\w+))").c_str());
    if (output.find("Non-2xx") != std::string::npos) std::printf("  (wrk saw non-2xx answers)\n");
  }
  for (int fd : streams) ::close(fd);
  return 0;
}
