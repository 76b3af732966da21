#pragma once
// Pages whose values grow without a loop: a text doubled through component
// arguments, arrays and records that repeat a variable, a joined `class`
// and a loop over such an array. Shared by the tests of `kiv compile` in
// every target and of `kiv dev`.

#include <cstddef>
#include <string>

namespace e2e::growing_pages {

/// Components `prefix`-0 to `prefix`-`levels`, each passing `t + t` to the
/// next, the last writing `{t}`, and the entrypoint `page` passing
/// `argument` (a literal, or its parameter `s` when `argument` is "s").
inline std::string doubling(const std::string& prefix, std::size_t levels, const std::string& page,
                            const std::string& argument) {
  const auto name = [&](std::size_t level) { return prefix + "-" + std::to_string(level); };
  std::string module = "<" + name(levels) + " {t: String}><p>{t}</p></" + name(levels) + ">\n";
  for (std::size_t level = levels; level-- > 0;) {
    module += "<" + name(level) + " {t: String}><" + name(level + 1) + " {t: t + t} /></" + name(level) + ">\n";
  }
  const std::string parameters = argument == "s" ? " {s: String}" : "";
  return module + "<" + page + " entrypoint" + parameters + "><" + name(0) + " {t: " + argument + "} /></" + page +
         ">\n";
}

/// A literal of 64 KB doubled at 8 levels, 16 MB at the last: folding it
/// makes about 100 MB (each level copies the text to its two reads, both to
/// the concatenation, and makes their sum), so the page is refused.
inline std::string folded_past_its_bound() {
  return doubling("lit", 8, "literal-page", "\"" + std::string(64 * 1024, 'x') + "\"");
}

/// A literal of 64 KB read 1,100 times: its copies alone pass 64 MiB.
inline std::string read_past_its_bound() {
  std::string reads;
  for (int i = 0; i < 1100; ++i) reads += "{t}";
  return "<many-reads {t: String}><p>" + reads + "</p></many-reads>\n<reads-page entrypoint><many-reads {t: \"" +
         std::string(64 * 1024, 'r') + "\"} /></reads-page>\n";
}

/// A literal of 64 KB passed at each of 2,048 uses (each component up to
/// box-k using the next twice): every use copies it into the page.
inline std::string copied_past_its_bound() {
  std::string module = "<text-leaf {t: String}><p>{t}</p></text-leaf>\n<box-11><text-leaf {t: \"" +
                       std::string(64 * 1024, 'c') + "\"} /></box-11>\n";
  for (int level = 10; level >= 0; --level) {
    const std::string name = "box-" + std::to_string(level), next = "box-" + std::to_string(level + 1);
    module += "<" + name + "><" + next + " /><" + next + " /></" + name + ">\n";
  }
  return module + "<copies-page entrypoint><box-0 /></copies-page>\n";
}

/// Every way a value grows, small enough to render: a parameter doubled,
/// an array and a record repeating it, a class joined with it and a loop
/// over an array of it.
inline std::string every_growth() {
  return doubling("dbl", 3, "doubled-page", "s") +
         "<leaf-item {x: String, r: {a: String, b: String}} class=\"leaf\"><i>{x}</i><b>{r.a}{r.b}</b></leaf-item>\n"
         "<grow-all {t: String}>\n"
         "  <for {x in [t, t + t, t]}><leaf-item {x: x, r: {a: x, b: x + t}} class={t + \" \" + x} /></for>\n"
         "</grow-all>\n"
         "<grow-page entrypoint {s: String}><grow-all {t: s + s} /></grow-page>\n";
}

}  // namespace e2e::growing_pages
