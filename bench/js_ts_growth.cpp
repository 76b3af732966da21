// Pages whose cost grew faster than the page in the JavaScript and
// TypeScript targets, compiled by each given kiv binary side by side:
//
// - stack: rows of loops, card-like and record components, rendered under
//   node called 6,000 frames deep from both targets (TypeScript emitted by
//   tsc 7); whether each rendered and whether both gave the same page.
// - reads: many reads of one variable in an if (N attributes `data-aK={s}`,
//   N `<i>{s}</i>`, the same with `s` a loop variable): seconds and
//   milliseconds per item of `tsc --strict --noEmit`, tsc 5 and tsc 7.
// - chain: components each passing a Bool of 8,000 operands to the next:
//   kiv's seconds for JavaScript and for TypeScript.
//
//     bench_js_ts_growth <node_modules> <kiv> [<kiv> ...]
//
// node_modules holds typescript (5), typescript7 and @types/node, as
// tests/js/node_modules does. BENCH_TIMEOUT caps each child in seconds
// (default 300); BENCH_SECTIONS picks sections by name (default all).

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../tests/ir/transpile/size_limit_pages.hpp"
#include "child_run.hpp"

namespace {

namespace fs = std::filesystem;
using bench::Run;
using bench::run;
using bench::verdict;

std::string timeout_seconds() {
  const char* value = std::getenv("BENCH_TIMEOUT");
  return value != nullptr ? value : "300";
}

bool section_wanted(const std::string& name) {
  const char* value = std::getenv("BENCH_SECTIONS");
  return value == nullptr || std::string(value).find(name) != std::string::npos;
}

/// `argv` stopped after the timeout; tsc 7's compiler, which its launcher
/// starts in a process group of its own, by a CPU limit that it inherits.
Run bounded(std::vector<std::string> argv, const fs::path& cwd) {
  const std::string seconds = timeout_seconds();
  const std::string cpu = "--cpu=" + std::to_string(4 * std::stoul(seconds));
  argv.insert(argv.begin(), {"timeout", seconds, "prlimit", cpu, "--"});
  Run result = run(argv, cwd);
  // The launcher of what the CPU limit ended (SIGXCPU) exits its own way.
  if (result.status != 0 && (result.status == 128 + SIGXCPU || result.seconds >= std::stod(seconds))) {
    result.status = 124;
  }
  return result;
}

/// Writes a project of `source` for `target` ("javascript" or
/// "typescript") in `dir` and compiles it with `kiv`.
Run compile(const fs::path& kiv, const std::string& target, const std::string& source, const fs::path& dir) {
  fs::create_directories(dir);
  const std::string extension = target == "typescript" ? "ts" : "js";
  std::ofstream(dir / "kiv.toml") << "[target." << target << "]\noutput = \"out/pages." << extension
                                  << "\"\ncompile_and_run = [\"true\"]\n";
  std::ofstream(dir / "index.kiv") << source;
  std::ofstream(dir / "package.json") << "{\"type\": \"module\"}\n";
  return bounded({kiv.string(), "compile"}, dir);
}

std::vector<std::string> tsc_args(const fs::path& modules, const std::string& package, bool emit) {
  std::vector<std::string> args{(modules / package / "bin/tsc").string(), "--strict", "--target", "es2020",
                                "--module", "es2020", "--moduleResolution", "bundler", "--types", "node",
                                "--typeRoots", (modules / "@types").string(), "out/pages.ts"};
  if (!emit) args.push_back("--noEmit");
  return args;
}

/// The page that out/pages.js in `dir` renders for `params`, called 6,000
/// frames deep, into page.html; how node ended.
Run render_deep(const fs::path& dir, const nlohmann::json& params) {
  std::ofstream(dir / "render.mjs")
      << "import { writeFileSync } from \"node:fs\";\n"
         "import pages from \"./out/pages.js\";\n"
         "const under = (frames, call) => (frames === 0 ? call() : under(frames - 1, call));\n"
         "writeFileSync(\"page.html\", under(6000, () => pages.bigPage("
      << params.dump() << ")));\n";
  return bounded({"node", "render.mjs"}, dir);
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void stack_rows(const fs::path& modules, const std::vector<fs::path>& kivs, const fs::path& scratch) {
  std::printf("\n== stack: rendered called 6,000 frames deep (js, ts: node's verdict; tsc 7 s)\n%-22s", "page");
  for (std::size_t k = 1; k <= kivs.size(); ++k) {
    std::printf(" | js %-5zu ts %-5zu tsc s %zu same", k, k, k);
  }
  std::printf("\n");
  const std::vector<std::size_t> goals{100000, 100000, 200000};
  const std::vector<size_limit_pages::Row> rows = size_limit_pages::frame_rows();
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const size_limit_pages::Source source = rows[r].page(goals[r]);
    std::printf("%-22s", (rows[r].label + "_" + std::to_string(goals[r])).c_str());
    for (const fs::path& kiv : kivs) {
      const fs::path js = scratch / "js";
      const fs::path ts = scratch / "ts";
      std::string js_verdict = verdict(compile(kiv, "javascript", source.text, js));
      if (js_verdict == "ok") js_verdict = verdict(render_deep(js, source.params.front()));
      std::string ts_verdict = verdict(compile(kiv, "typescript", source.text, ts));
      double tsc_seconds = 0;
      if (ts_verdict == "ok") {
        const Run emitted = bounded(tsc_args(modules, "typescript7", true), ts);
        tsc_seconds = emitted.seconds;
        ts_verdict = "tsc " + verdict(emitted);
        if (emitted.status == 0) ts_verdict = verdict(render_deep(ts, source.params.front()));
      }
      const bool same = js_verdict == "ok" && ts_verdict == "ok" && read(js / "page.html") == read(ts / "page.html");
      std::printf(" | %-8s %-8s %7.1f %-4s", js_verdict.substr(0, 8).c_str(), ts_verdict.substr(0, 8).c_str(),
                  tsc_seconds, same ? "yes" : "-");
      std::fflush(stdout);
      fs::remove_all(js);
      fs::remove_all(ts);
    }
    std::printf("\n");
  }
}

/// A page of `n` reads of one variable in an if.
struct ReadShape {
  std::string label;
  std::function<std::string(std::size_t)> page;
};

std::string repeated_joined(const std::function<std::string(std::size_t)>& item, std::size_t n) {
  std::string out;
  for (std::size_t k = 0; k < n; ++k) out += item(k);
  return out;
}

std::vector<ReadShape> read_shapes() {
  return {
      {"attributes",
       [](std::size_t n) {
         return "<big-page entrypoint {s: String, show: Bool}><if {show}><p" +
                repeated_joined([](std::size_t k) { return " data-a" + std::to_string(k) + "={s}"; }, n) +
                "></p></if></big-page>\n";
       }},
      {"reads",
       [](std::size_t n) {
         return "<big-page entrypoint {s: String, show: Bool}><if {show}>" +
                size_limit_pages::repeated("<i>{s}</i>", n) + "</if></big-page>\n";
       }},
      {"loop_reads",
       [](std::size_t n) {
         return "<big-page entrypoint {items: Array[String], show: Bool}><for {s in items}><if {show}>" +
                size_limit_pages::repeated("<i>{s}</i>", n) + "</if></for></big-page>\n";
       }},
  };
}

void read_rows(const fs::path& modules, const std::vector<fs::path>& kivs, const fs::path& scratch) {
  std::printf("\n== reads: tsc --strict --noEmit, seconds and ms per item\n%-18s", "page");
  for (std::size_t k = 1; k <= kivs.size(); ++k) std::printf(" | tsc5 s%zu ms/item tsc7 s%zu ms/item", k, k);
  std::printf("\n");
  for (const ReadShape& shape : read_shapes()) {
    for (std::size_t n : {2500, 10000, 40000}) {
      std::printf("%-18s", (shape.label + "_" + std::to_string(n)).c_str());
      for (const fs::path& kiv : kivs) {
        const fs::path dir = scratch / "reads";
        const Run compiled = compile(kiv, "typescript", shape.page(n), dir);
        std::printf(" |");
        for (const char* package : {"typescript", "typescript7"}) {
          if (compiled.status != 0) {
            std::printf(" %7s %7s", verdict(compiled).c_str(), "-");
            continue;
          }
          const Run checked = bounded(tsc_args(modules, package, false), dir);
          if (checked.status != 0) {
            std::printf(" %7s %7s", verdict(checked).substr(0, 7).c_str(), "-");
          } else {
            std::printf(" %7.1f %7.3f", checked.seconds, 1000 * checked.seconds / static_cast<double>(n));
          }
          std::fflush(stdout);
        }
        fs::remove_all(dir);
      }
      std::printf("\n");
    }
  }
}

/// Components chain-0 to chain-(depth - 1), each passing a balanced && of
/// `operands` reads of its own Bool to the next.
std::string chain_page(std::size_t depth, std::size_t operands) {
  const std::string expr = [&] {
    std::function<std::string(std::size_t)> tree = [&](std::size_t n) -> std::string {
      if (n == 1) return "on";
      return "(" + tree(n / 2) + " && " + tree(n - n / 2) + ")";
    };
    return tree(operands);
  }();
  std::string text = "<chain-" + std::to_string(depth - 1) + " {on: Bool}><if {on}><b>end</b></if></chain-" +
                     std::to_string(depth - 1) + ">\n";
  for (std::size_t k = depth - 1; k-- > 0;) {
    const std::string name = "chain-" + std::to_string(k);
    text += "<" + name + " {on: Bool}><chain-" + std::to_string(k + 1) + " {on: " + expr + "}/></" + name + ">\n";
  }
  return text + "<big-page entrypoint {show: Bool}><chain-0 {on: show}/></big-page>\n";
}

void chain_rows(const std::vector<fs::path>& kivs, const fs::path& scratch) {
  std::printf("\n== chain: kiv compile seconds, components passing a Bool of 8,000 operands on\n%-18s", "depth");
  for (std::size_t k = 1; k <= kivs.size(); ++k) std::printf(" |  js s%zu   ts s%zu  ts/js%zu", k, k, k);
  std::printf("\n");
  for (std::size_t depth : {50, 100, 200, 250}) {
    const std::string page = chain_page(depth, 8000);
    std::printf("%-18zu", depth);
    for (const fs::path& kiv : kivs) {
      const Run js = compile(kiv, "javascript", page, scratch / "chain_js");
      const Run ts = compile(kiv, "typescript", page, scratch / "chain_ts");
      if (js.status != 0 || ts.status != 0) {
        std::printf(" | %7s %7s %7s", verdict(js).c_str(), verdict(ts).c_str(), "-");
      } else {
        std::printf(" | %7.2f %7.2f %7.2f", js.seconds, ts.seconds, ts.seconds / js.seconds);
      }
      std::fflush(stdout);
      fs::remove_all(scratch / "chain_js");
      fs::remove_all(scratch / "chain_ts");
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <node_modules> <kiv> [<kiv> ...]\n", argv[0]);
    return 2;
  }
  const fs::path modules = fs::absolute(argv[1]);
  std::vector<fs::path> kivs;
  for (int i = 2; i < argc; ++i) {
    kivs.push_back(fs::absolute(argv[i]));
    std::printf("kiv %d: %s\n", i - 1, argv[i]);
  }
  char scratch_pattern[] = "/tmp/kiv-js-ts-growth-XXXXXX";
  if (mkdtemp(scratch_pattern) == nullptr) return 1;
  const fs::path scratch = scratch_pattern;
  if (section_wanted("stack")) stack_rows(modules, kivs, scratch);
  if (section_wanted("reads")) read_rows(modules, kivs, scratch);
  if (section_wanted("chain")) chain_rows(kivs, scratch);
  fs::remove_all(scratch);
  return 0;
}
