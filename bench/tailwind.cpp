// Times the compile command's "tailwind" phase: cold (the CSS tool is
// unpacked first) and warm (it is reused), on a small generated project.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "project/project_root.hpp"
#include "tailwind/compile_cache.hpp"
#include "tailwind/tailwind_runner.hpp"
#include "timing.hpp"

namespace {

using bench::ms_since;

// The phase as the compile command runs it without a configured input:
// the modules listed, then the tool run on them.
double timed_phase(const std::filesystem::path& cache, const project::ProjectRoot& project) {
  // The clock starts before the files are listed, so the directory walk counts towards the phase
  // along with the CSS run. Both failure paths end the whole process with status 1, so a returned
  // figure stands for a run that succeeded.
  auto start = std::chrono::steady_clock::now();
  auto modules = project.module_files(project.directory);
  if (!modules) {
    std::fprintf(stderr, "%s\n", modules.error().message().c_str());
    std::exit(1);
  }
  auto css = tailwind::compile_tailwind_in(cache, std::nullopt, project.directory, modules.value());
  if (!css) {
    std::fprintf(stderr, "%s\n", css.error().message().c_str());
    std::exit(1);
  }
  return ms_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, and max lifts that to 1. At least one warm run
  // therefore takes place, which the division by runs and the reads of warm.front() and
  // warm.back() rely on.
  int runs = std::max(1, argc > 1 ? std::atoi(argv[1]) : 20);
  std::string tmpl = "/tmp/kiv-tailwind-bench-XXXXXX";
  // mkdtemp overwrites the trailing X characters in place, so the template has to be a writable
  // string, and tmpl names the real directory only after this call.
  if (::mkdtemp(tmpl.data()) == nullptr) return 1;
  std::filesystem::path root = tmpl;
  std::filesystem::path cache = root / "cache", project = root / "project";
  std::filesystem::create_directories(project);
  const char* utilities[] = {"p-4", "text-red-500", "flex", "m-8", "bg-blue-700", "italic", "grid", "gap-2"};
  // Module i takes utility i % 8 and width i % 12, so module 13 gets "italic w-1". The pairs
  // repeat every 24 modules: the 100 files use 20 distinct class names.
  for (int i = 0; i < 100; ++i) {
    std::ofstream(project / ("module" + std::to_string(i) + ".kiv"))
        << "<div class=\"" << utilities[i % 8] << " w-" << i % 12 << "\">module " << i << "</div>\n";
  }

  // The temporary stream closes at the end of the statement, so the configuration is on disk
  // before ProjectRoot::from gets the directory.
  std::ofstream(project / "kiv.toml") << "[target.javascript]\noutput = \"out/frontend.js\"\n";
  auto root_of_project = project::ProjectRoot::from(project);
  if (!root_of_project) return 1;

  auto start = std::chrono::steady_clock::now();
  // Unpacking goes to a directory of its own. Using cache here would leave the tool in place and
  // make the next measurement a warm one.
  auto extracted = tailwind::extract_binary(root / "unpack-only");
  double unpack = ms_since(start);
  if (!extracted) return 1;
  // This has to be the first call on cache, which does not exist yet; the warm runs reuse what it
  // leaves there.
  double cold = timed_phase(cache, root_of_project.value());
  std::vector<double> warm;
  for (int i = 0; i < runs; ++i) warm.push_back(timed_phase(cache, root_of_project.value()));
  // Sorting puts the minimum in front and the maximum at the back. The median is the element at
  // size / 2, so 20 runs print the eleventh value, not a mean of the middle two.
  std::sort(warm.begin(), warm.end());
  double sum = 0;
  for (double w : warm) sum += w;

  std::printf("tailwind phase, 100 templates\n");
  std::printf("  unpack alone:             %8.1f ms (%ju bytes)\n", unpack,
              static_cast<std::uintmax_t>(std::filesystem::file_size(*extracted)));
  std::printf("  cold (unpack and run):    %8.1f ms\n", cold);
  std::printf("  warm, %3d runs: mean      %8.1f ms, min %.1f, median %.1f, max %.1f\n", runs, sum / runs, warm.front(),
              warm[warm.size() / 2], warm.back());
  std::filesystem::remove_all(root);
  return 0;
}
