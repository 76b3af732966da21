// Figures for a dev render of a large parameter: POST /render's body of
// 20,000 records read as the server reads it, then the page rendered by the
// handler (entrypoint built, then evaluated) as kiv dev does, over a loop
// with property reads, a component and conditions per record. Prints the
// median and the fastest of several runs of each: first with the allocator's
// own settings, then with those kiv sets for every command (writing the page
// into fresh memory weighs heavily where page faults are dear, as on a
// virtual machine).
// Usage: bench_evaluator [RECORDS] [RUNS] (default 20000 9)

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/allocator.hpp"
#include "dev/app_state.hpp"
#include "dev/render_params.hpp"
#include "dev/router.hpp"
#include "dev/setup.hpp"
#include "program/program.hpp"
#include "timing.hpp"

namespace {

using bench::Clock;
using bench::ms_since;
using bench::percentile;

constexpr const char* ENTRYPOINT = "record-list";

constexpr const char* MODULE = R"(<record-row {record: {id: Int, name: String, category: String, price: Int, ratio: Float, in_stock: Bool, tags: Array[String], owner: {name: String, email: String}}}>
  <tr data-category={record.category}>
    <td>{record.name}</td>
    <td>{record.owner.name} &lt;{record.owner.email}&gt;</td>
    <if {record.in_stock && record.price > 100}>
      <td class="dear">in stock, dear</td>
    </if>
    <if {!record.in_stock}>
      <td class="out">sold out</td>
    </if>
    <if {record.category == "tools" || record.ratio >= 0.5}>
      <td>{record.category + "!"}</td>
    </if>
    <td><for {tag in record.tags}><i>{tag}</i></for></td>
  </tr>
</record-row>

<record-list entrypoint {title: String, records: Array[{id: Int, name: String, category: String, price: Int, ratio: Float, in_stock: Bool, tags: Array[String], owner: {name: String, email: String}}]}>
  <h1>{title}</h1>
  <table>
    <for {record in records}>
      <record-row {record: record} />
    </for>
  </table>
</record-list>
)";

/// The request body: `count` records of a few fields each.
std::string request_body(int count) {
  nlohmann::json records = nlohmann::json::array();
  const char* categories[] = {"tools", "garden", "kitchen", "books"};
  for (int i = 0; i < count; ++i) {
    records.push_back({{"id", i},
                       {"name", "Record <" + std::to_string(i) + "> & co"},
                       {"category", categories[i % 4]},
                       {"price", (i * 37) % 250},
                       {"ratio", (i % 10) / 10.0},
                       {"in_stock", i % 3 != 0},
                       {"tags", {"tag" + std::to_string(i % 7), "tag" + std::to_string(i % 11)}},
                       {"owner", {{"name", "Owner " + std::to_string(i % 100)},
                                  {"email", "owner" + std::to_string(i % 100) + "@example.com"}}}});
  }
  const nlohmann::json body = {{"entrypoint", ENTRYPOINT},
                               {"params", {{"title", "Records"}, {"records", std::move(records)}}}};
  return body.dump();
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 20'000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 9;
  if (count < 0 || runs < 1) {
    std::fprintf(stderr, "usage: bench_evaluator [RECORDS] [RUNS]\n");
    return 2;
  }
  const kiv::ModuleName name = kiv::ModuleName::known_valid("index");
  program::Program program(std::unordered_map<kiv::ModuleName, std::string>{{name, MODULE}});
  if (!program.get_error_diagnostics(name).empty()) {
    std::fprintf(stderr, "the benchmark's module has errors\n");
    return 1;
  }
  auto temp_dir = dev::TempDir::create();
  if (!temp_dir) {
    std::fprintf(stderr, "%s", temp_dir.error().report().c_str());
    return 1;
  }
  const dev::AppState state = dev::AppState::create(std::move(program), temp_dir.value()->path() / "tailwind-output.css",
                                                    std::string("body{margin:0}"), temp_dir.value());
  const std::string body = request_body(count);

  struct Figures {
    std::vector<double> read_ms, render_ms, total_ms;
  };
  std::size_t page_bytes = 0;
  std::size_t page_hash = 0;
  Figures figures[2];
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) base::tune_allocator();
    auto& [read_ms, render_ms, total_ms] = figures[pass];
    for (int run = 0; run < runs; ++run) {
      const Clock::time_point start = Clock::now();
      auto params = dev::read_render_params(body);
      if (!params) {
        std::fprintf(stderr, "%s\n", params.error().text.c_str());
        return 1;
      }
      const double read = ms_since(start);
      const Clock::time_point render_start = Clock::now();
      const dev::Answer answer = dev::handle_render(state, std::move(params).value());
      render_ms.push_back(ms_since(render_start));
      read_ms.push_back(read);
      total_ms.push_back(ms_since(start));
      if (answer.status != 200) {
        std::fprintf(stderr, "%s\n", std::string(answer.body()).c_str());
        return 1;
      }
      page_bytes = answer.body().size();
      page_hash = std::hash<std::string_view>()(answer.body());
    }
  }
  // The hash tells whether two builds write the same page.
  std::printf("%s over %d records: %zu bytes of body, %zu bytes of HTML (hash %016zx); %d runs\n", ENTRYPOINT,
              count, body.size(), page_bytes, page_hash, runs);
  std::printf("%-28s %10s %10s\n", "", "median", "fastest");
  auto row = [](const char* what, const std::vector<double>& ms) {
    std::printf("%-28s %7.1f ms %7.1f ms\n", what, percentile(ms, 0.5), percentile(ms, 0.0));
  };
  const std::string passes[2] = {"the allocator's own settings:",
                                std::string("as kiv runs (") + base::allocator_description() + "):"};
  for (int pass = 0; pass < 2; ++pass) {
    std::printf("%s\n", passes[pass].c_str());
    row("  read the body", figures[pass].read_ms);
    row("  render (build and evaluate)", figures[pass].render_ms);
    row("  total", figures[pass].total_ms);
  }
  return 0;
}
