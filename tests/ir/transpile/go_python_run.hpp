#pragma once
// Differential runs of the Go and Python targets: every parameter set of a
// fixture project rendered by the generated program and by the evaluator,
// in production and in development mode.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/cased_string.hpp"
#include "ir/transpile/run_support.hpp"

namespace go_python_run {

/// One page to render: an entrypoint, its parameter object and the
/// unoptimised entrypoint whose evaluated page it must equal.
struct Case {
  const ir::IrEntrypoint* entrypoint;
  nlohmann::json params;
  const ir::IrEntrypoint* reference;
};

/// Every parameter set of the project for the printed `entrypoints`, in
/// the pipeline's order; an entrypoint without parameters and without sets
/// is rendered once.
inline std::vector<Case> cases(const run_support::Fixture& fixture,
                               const std::vector<ir::IrEntrypoint>& entrypoints) {
  std::vector<Case> out;
  for (const ir::IrEntrypoint& entrypoint : entrypoints) {
    const ir::IrEntrypoint* reference = &fixture.reference(entrypoint.name);
    auto sets = fixture.params.find(entrypoint.name);
    if (sets != fixture.params.end()) {
      for (const nlohmann::json& params : sets->second) out.push_back({&entrypoint, params, reference});
    } else if (entrypoint.parameters.empty()) {
      out.push_back({&entrypoint, nlohmann::json::object(), reference});
    } else {
      ADD_FAILURE() << entrypoint.name << " has no parameter sets";
    }
  }
  return out;
}

/// The cases as the harnesses read them: [{"entrypoint": ..., "params": ...}].
inline std::string cases_json(const std::vector<Case>& cases) {
  nlohmann::json list = nlohmann::json::array();
  for (const Case& c : cases) {
    list.push_back({{"entrypoint", c.entrypoint->name}, {"params", c.params}});
  }
  return list.dump();
}

/// What the harnesses write after each page: pages may hold NUL bytes.
inline const std::string page_end("\0--kiv-page-end--\0", 18);

inline std::vector<std::string> split_pages(const std::string& out) {
  std::vector<std::string> pages;
  std::size_t start = 0;
  for (std::size_t end = out.find(page_end); end != std::string::npos; end = out.find(page_end, start)) {
    pages.push_back(out.substr(start, end - start));
    start = end + page_end.size();
  }
  return pages;
}

/// `html` with the equivalent spellings of the quote entities made one.
inline std::string normalise_entities(std::string html) {
  const std::pair<std::string, std::string> spellings[] = {{"&#x27;", "&#39;"}, {"&#34;", "&quot;"}};
  for (const auto& [from, to] : spellings) {
    for (std::size_t at = html.find(from); at != std::string::npos; at = html.find(from, at)) {
      html.replace(at, from.size(), to);
    }
  }
  return html;
}

/// Sets an environment variable of this process for the evaluator, and
/// restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

/// Compares the pages a generated program printed with the evaluator's. In
/// development mode the embedded JSON is compared as JSON (the targets
/// spell some numbers differently) and must not hold a raw "<".
inline void expect_same_pages(const std::string& label, const std::vector<Case>& cases,
                              const std::string& out, bool dev_mode) {
  ScopedEnv mode("KIV_DEV_MODE", dev_mode ? std::optional<std::string>("enabled") : std::nullopt);
  const std::vector<std::string> pages = split_pages(out);
  ASSERT_EQ(pages.size(), cases.size()) << label;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(label + " " + cases[i].entrypoint->name + " " + cases[i].params.dump());
    const std::string expected = run_support::evaluate(*cases[i].reference, cases[i].params);
    if (!dev_mode) {
      EXPECT_EQ(normalise_entities(pages[i]), normalise_entities(expected));
      continue;
    }
    const std::string open = "<script type=\"application/json\">";
    auto actual_json = run_support::between(pages[i], open, "</script>");
    auto expected_json = run_support::between(expected, open, "</script>");
    ASSERT_TRUE(actual_json && expected_json) << pages[i];
    EXPECT_EQ(actual_json->find('<'), std::string::npos) << *actual_json;
    EXPECT_EQ(run_support::shell_page_json(pages[i]), run_support::shell_page_json(expected));
    EXPECT_EQ(pages[i].substr(0, pages[i].find(open)), expected.substr(0, expected.find(open)));
    EXPECT_EQ(pages[i].substr(pages[i].rfind("</script>")),
              expected.substr(expected.rfind("</script>")));
  }
}

/// The environment for an offline go command with its caches in place.
inline std::map<std::string, std::string> go_env() {
  std::map<std::string, std::string> env{{"GOFLAGS", ""}, {"GOPROXY", "off"}, {"GO111MODULE", "on"}};
  const std::filesystem::path cache = std::filesystem::temp_directory_path() / "kiv-go-test-cache";
  if (std::getenv("GOCACHE") == nullptr) env["GOCACHE"] = (cache / "build").string();
  if (std::getenv("HOME") == nullptr) env["HOME"] = cache.string();
  if (std::getenv("GOPATH") == nullptr) env["GOPATH"] = (cache / "path").string();
  return env;
}

/// A main package that renders each case of the file named by its argument
/// and ends each page with a NUL byte.
inline std::string go_harness(const std::vector<ir::IrEntrypoint>& entrypoints) {
  std::string out =
      "package main\n\nimport (\n\t\"encoding/json\"\n\t\"fmt\"\n\t\"os\"\n)\n\n"
      "func main() {\n\tdata, err := os.ReadFile(os.Args[1])\n\tif err != nil {\n\t\tpanic(err)\n\t}\n"
      "\tvar cases []struct {\n\t\tEntrypoint string          `json:\"entrypoint\"`\n"
      "\t\tParams     json.RawMessage `json:\"params\"`\n\t}\n"
      "\tif err := json.Unmarshal(data, &cases); err != nil {\n\t\tpanic(err)\n\t}\n"
      "\tfor _, c := range cases {\n\t\tswitch c.Entrypoint {\n";
  for (const ir::IrEntrypoint& e : entrypoints) {
    const std::string name = base::CasedString::split(e.name, '-').to_pascal_case();
    out += "\t\tcase \"" + e.name + "\":\n";
    if (e.parameters.empty()) {
      out += "\t\t\tfmt.Print(" + name + "())\n";
    } else {
      out += "\t\t\tvar p " + name + "Params\n\t\t\tif err := json.Unmarshal(c.Params, &p); err != nil {\n"
             "\t\t\t\tpanic(err)\n\t\t\t}\n\t\t\tfmt.Print(" + name + "(p))\n";
    }
  }
  out += "\t\t}\n\t\tfmt.Print(\"\\x00--kiv-page-end--\\x00\")\n\t}\n}\n";
  return out;
}

}  // namespace go_python_run
