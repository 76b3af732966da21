#pragma once
// The generated 100-page project of the benchmarks: 1,000 modules in four
// layers, each page an entrypoint that renders a whole document through six
// sections of its own, their widgets and ui components, so that compiling
// it inlines and writes much more than the 10 pages of the compile project.
//   ui/u0 .. u49           8 ui components each (badge, button, ...)
//   widgets/w0 .. w249     6 widgets each, built from ui components
//   sections/s0 .. s599    6 parts and the section that shows two of them
//                          (the others are variants left unused); a part
//                          loops over the document's items into a widget
//   pages/p0 .. p99        a shell with a slot and the page, which imports
//                          its six sections
// At a scale of N every layer holds N times as many modules (3,000 modules
// and 300 pages at 3). Every choice of what imports what is arithmetic on
// the indices, so the project is the same on every run.

#include <string>
#include <utility>
#include <vector>

#include "generated_project.hpp"

namespace bench {

inline constexpr int kPagesUiModules = 50;
inline constexpr int kPagesWidgetModules = 250;
inline constexpr int kPagesPages = 100;
inline constexpr int kPagesSectionsPerPage = 6;
inline constexpr int kPagesSectionModules = kPagesPages * kPagesSectionsPerPage;
inline constexpr int kPagesModules = kPagesUiModules + kPagesWidgetModules + kPagesSectionModules + kPagesPages;
inline constexpr int kPagesUiPerModule = 8;
inline constexpr int kPagesWidgetsPerModule = 6;
inline constexpr int kPagesPartsPerSection = 6;
inline constexpr int kPagesComponents = kPagesUiModules * kPagesUiPerModule +
                                        kPagesWidgetModules * kPagesWidgetsPerModule +
                                        kPagesSectionModules * (kPagesPartsPerSection + 1) + kPagesPages * 2;

namespace pages_detail {

// The record types are large, as a shop's are, and written out at every
// parameter: most of the source text is types that generate no code.
inline const std::string kItem =
    "{title: String, subtitle: String, price: String, currency: String, tags: Array[String], featured: Bool, "
    "stock: Int, rating: Float, url: String, image: {src: String, alt: String, width: Int, height: Int}, "
    "seller: {name: String, verified: Bool, city: String, rating: Float}, sku: String, category: String, "
    "shipping: {days: Int, free: Bool, regions: Array[String]}, discount: {percent: Int, until: String}, "
    "badges: Array[{label: String, tone: String}], updated: String, "
    "dimensions: {width: Float, height: Float, depth: Float, weight: Float, unit: String}, "
    "reviews: Array[{author: String, stars: Int, text: String, date: String, helpful: Int}], "
    "variants: Array[{sku: String, color: String, size: String, stock: Int, price: String}], "
    "warranty: {months: Int, provider: String}, links: {canonical: String, share: String, related: Array[String]}, "
    "flags: {new_arrival: Bool, clearance: Bool, limited: Bool, preorder: Bool}, brand: String, model: String, "
    "origin: {country: String, region: String}}";
inline const std::string kUser =
    "{name: String, admin: Bool, locale: String, email: String, roles: Array[String], "
    "preferences: {theme: String, compact: Bool, currency: String}, "
    "address: {street: String, city: String, zip: String, country: String}}";
inline const std::string kDoc = "{title: String, description: String, user: " + kUser +
                                ", nav: Array[{href: String, label: String, active: Bool}], items: Array[" + kItem +
                                "], notice: String, "
                                "footer: {copyright: String, links: Array[{href: String, label: String}]}}";
inline const char* const kUiKinds[kPagesUiPerModule] = {"badge", "button", "tags", "price",
                                                         "stock", "card", "icon", "heading"};
inline const std::string kFiller =
    "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore.";

inline std::string ui_name(int module, int kind) {
  return "ui-" + std::string(kUiKinds[kind]) + "-" + lettered_name("", module);
}
inline std::string widget_name(int module, int w) {
  return lettered_name("widget-", module * kPagesWidgetsPerModule + w);
}
inline std::string part_name(int section, int p) {
  return lettered_name("part-", section * kPagesPartsPerSection + p);
}
inline std::string section_name(int section) { return lettered_name("section-", section); }
inline std::string shell_name(int page) { return lettered_name("shell-", page); }
inline std::string page_name(int page) { return lettered_name("page-", page); }
inline std::string import_line(const std::string& component, const std::string& module) {
  return "<import component=\"" + component + "\" from=\"@/" + module + "\">\n";
}

/// Ui component `kind` of ui module `m`: a few elements around its parameters.
inline std::string ui_component(int m, int kind) {
  const std::string name = ui_name(m, kind);
  const std::string cls = "ui-" + std::string(kUiKinds[kind]) + " v" + std::to_string(m);
  std::string params;
  std::string body;
  std::string as;
  switch (kind) {
    case 0:
      params = "{label: String, tone: String}";
      body = "  <span class={\"badge badge-\" + tone} title={label}>{label}</span>\n";
      as = " as=\"span\"";
      break;
    case 1:
      params = "{label: String, href: String, primary: Bool}";
      body = "  <if {primary}>\n    <a class=\"btn btn-primary px-4 py-2\" href={href}>{label}</a>\n  </if>\n"
             "  <if {!primary}>\n    <a class=\"btn btn-plain px-4 py-2\" href={href}>{label}</a>\n  </if>\n";
      break;
    case 2:
      params = "{tags: Array[String]}";
      body = "  <ul class=\"flex gap-1\">\n    <for {tag in tags}>\n      <li class=\"tag\">{tag}</li>\n"
             "    </for>\n  </ul>\n";
      break;
    case 3:
      params = "{amount: String, featured: Bool}";
      body = "  <strong class=\"price\">{amount}</strong>\n  <if {featured}>\n"
             "    <em class=\"text-red-600\">Featured offer</em>\n  </if>\n";
      break;
    case 4:
      params = "{count: Int, admin: Bool}";
      body = "  <if {count > 0}>\n    <span class=\"text-green-700\">In stock</span>\n  </if>\n"
             "  <if {count == 0}>\n    <span class=\"text-gray-500\">Sold out</span>\n  </if>\n"
             "  <if {admin && count < 5}>\n    <span class=\"text-orange-600\">Reorder soon</span>\n  </if>\n";
      break;
    case 5:
      params = "{title: String}";
      body = "  <header class=\"card-head\"><h4>{title}</h4></header>\n  <div class=\"card-body p-2\">\n"
             "    <slot-default/>\n  </div>\n";
      as = " as=\"article\"";
      break;
    case 6:
      params = "{name: String}";
      body = "  <i class={\"icon icon-\" + name} aria-hidden=\"true\"></i>\n";
      as = " as=\"span\"";
      break;
    default:
      params = "{text: String, level: Int}";
      body = "  <if {level == 1}><h2 class=\"text-xl\">{text}</h2></if>\n"
             "  <if {level > 1}><h3 class=\"text-lg\">{text}</h3></if>\n";
      break;
  }
  return "<" + name + " " + params + as + " class=\"" + cls + "\">\n" + body + "</" + name + ">\n";
}

inline std::string ui_module(int m) {
  std::string out;
  for (int kind = 0; kind < kPagesUiPerModule; ++kind) out += ui_component(m, kind);
  return out;
}

/// The ui module that widget module `m` takes kind `kind` from, of `ui_modules`.
inline int ui_source(int m, int kind, int ui_modules) { return (m + kind * 7) % ui_modules; }

/// Widget `w` of widget module `m`: a card around a heading and one of the
/// other ui components, chosen by `w`.
inline std::string widget(int m, int w, int ui_modules) {
  auto ui = [m, ui_modules](int kind) { return ui_name(ui_source(m, kind, ui_modules), kind); };
  const std::string name = widget_name(m, w);
  std::string out = "<" + name + " {item: " + kItem + ", user: " + kUser + ", rank: Int}>\n";
  out += "  <" + ui(5) + " {title: item.title + \" (" + std::to_string(w) + ")\"}>\n";
  out += "    <" + ui(7) + " {text: item.title, level: rank}/>\n";
  switch (w % 5) {
    case 0: out += "    <" + ui(0) + " {label: item.seller.name, tone: \"info\"}/>\n"; break;
    case 1: out += "    <" + ui(2) + " {tags: item.tags}/>\n"; break;
    case 2:
      out += "    <" + ui(3) + " {amount: item.price + \" \" + item.currency, featured: item.featured}/>\n";
      break;
    case 3: out += "    <" + ui(4) + " {count: item.stock, admin: user.admin}/>\n"; break;
    default: out += "    <" + ui(6) + " {name: item.image.alt}/>\n"; break;
  }
  out += "    <if {user.admin}><p>{user.name}, {kiv_mode}</p></if>\n";
  out += "  </" + ui(5) + ">\n</" + name + ">\n";
  return out;
}

inline std::string widget_module(int m, int ui_modules) {
  std::string out;
  for (int kind = 0; kind < kPagesUiPerModule; ++kind) {
    if (kind == 1) continue;  // the button is the shells'
    const int source = ui_source(m, kind, ui_modules);
    out += import_line(ui_name(source, kind), "ui/u" + std::to_string(source));
  }
  for (int w = 0; w < kPagesWidgetsPerModule; ++w) out += widget(m, w, ui_modules);
  return out;
}

/// The widget module, of `widget_modules`, and the widget in it that part
/// `p` of section `s` uses.
inline std::pair<int, int> widget_source(int s, int p, int widget_modules) {
  const int n = s * kPagesPartsPerSection + p;
  return {(n * 37 + s) % widget_modules, (n + s) % kPagesWidgetsPerModule};
}

/// Part `p` of section `s`: a heading and a loop over the items into a widget.
inline std::string part(int s, int p, int widget_modules) {
  const auto [m, w] = widget_source(s, p, widget_modules);
  const std::string name = part_name(s, p);
  std::string out = "<" + name + " {heading: String, items: Array[" + kItem + "], user: " + kUser + "}>\n";
  out += "  <h3 class=\"part-heading mt-4\">{heading} - part " + std::to_string(p) + "</h3>\n";
  out += "  <div class=\"grid grid-cols-3 gap-4\">\n    <for {item in items}>\n";
  out += "      <" + widget_name(m, w) + " {item: item, user: user, rank: " + std::to_string(1 + p % 2) + "}/>\n";
  out += "    </for>\n  </div>\n";
  out += "</" + name + ">\n";
  return out;
}

/// The parts that section `s` shows; its other parts are defined but unused,
/// as in a library of variants.
inline std::vector<int> shown_parts(int s) { return {s % kPagesPartsPerSection, (s + 3) % kPagesPartsPerSection}; }

inline std::string section_module(int s, int widget_modules) {
  std::string out;
  std::vector<std::string> imported;
  for (int p = 0; p < kPagesPartsPerSection; ++p) {
    const auto [m, w] = widget_source(s, p, widget_modules);
    const std::string line = import_line(widget_name(m, w), "widgets/w" + std::to_string(m));
    bool seen = false;
    for (const auto& earlier : imported) seen = seen || earlier == line;
    if (!seen) {
      imported.push_back(line);
      out += line;
    }
  }
  for (int p = 0; p < kPagesPartsPerSection; ++p) out += part(s, p, widget_modules);
  const std::string name = section_name(s);
  out += "<" + name + " {doc: " + kDoc + "} as=\"section\" class=\"section py-8\">\n";
  out += "  <h2 class=\"text-2xl\">{doc.title} - section " + std::to_string(s % kPagesSectionsPerPage) + "</h2>\n";
  for (int p : shown_parts(s)) {
    out += "  <" + part_name(s, p) + " {heading: doc.title + \" " + std::to_string(p) +
           "\", items: doc.items, user: doc.user}/>\n";
  }
  out += "</" + name + ">\n";
  return out;
}

/// Page `p`: a shell with the navigation, a button and a footer around the slot, and
/// the entrypoint that puts its six sections in the shell.
inline std::string document_page_module(int p, int ui_modules) {
  std::string out;
  for (int i = 0; i < kPagesSectionsPerPage; ++i) {
    const int s = p * kPagesSectionsPerPage + i;
    out += import_line(section_name(s), "sections/s" + std::to_string(s));
  }
  const int buttons = p % ui_modules;
  out += import_line(ui_name(buttons, 1), "ui/u" + std::to_string(buttons));
  const std::string shell = shell_name(p);
  out += "<" + shell + " {doc: " + kDoc + "}>\n";
  out += "  <header class=\"site-header\">\n    <nav><ul>\n      <for {link in doc.nav}>\n"
         "        <li><a href={link.href}>{link.label}</a></li>\n      </for>\n    </ul></nav>\n"
         "    <p class=\"greeting\">Hello, {doc.user.name}</p>\n"
         "    <" + ui_name(buttons, 1) + " {label: \"Account\", href: \"/account\", primary: doc.user.admin}/>\n"
         "  </header>\n";
  out += "  <if {doc.notice != \"\"}>\n    <div class=\"notice\">{doc.notice}</div>\n  </if>\n";
  out += "  <main>\n    <slot-default/>\n  </main>\n";
  out += "  <footer class=\"site-footer\"><p>" + kFiller + "</p><p>Page " + std::to_string(p) +
         "</p></footer>\n</" + shell + ">\n";
  const std::string page = page_name(p);
  out += "<" + page + " entrypoint {doc: " + kDoc + "}>\n  <html lang=\"en\">\n"
         "    <head><title>{doc.title}</title></head>\n    <body>\n      <" + shell + " {doc: doc}>\n";
  for (int i = 0; i < kPagesSectionsPerPage; ++i) {
    out += "        <" + section_name(p * kPagesSectionsPerPage + i) + " {doc: doc}/>\n";
  }
  out += "      </" + shell + ">\n    </body>\n  </html>\n</" + page + ">\n";
  return out;
}

}  // namespace pages_detail

/// Every module of the 100-page project, or of the one `scale` times as
/// large, as its name (its path without `.kiv`) and its text.
inline std::vector<std::pair<std::string, std::string>> pages_project_modules(int scale = 1) {
  using namespace pages_detail;
  const int ui_modules = kPagesUiModules * scale;
  const int widget_modules = kPagesWidgetModules * scale;
  std::vector<std::pair<std::string, std::string>> modules;
  modules.reserve(static_cast<std::size_t>(kPagesModules) * scale);
  for (int m = 0; m < ui_modules; ++m) modules.emplace_back("ui/u" + std::to_string(m), ui_module(m));
  for (int m = 0; m < widget_modules; ++m) {
    modules.emplace_back("widgets/w" + std::to_string(m), widget_module(m, ui_modules));
  }
  for (int s = 0; s < kPagesSectionModules * scale; ++s) {
    modules.emplace_back("sections/s" + std::to_string(s), section_module(s, widget_modules));
  }
  for (int p = 0; p < kPagesPages * scale; ++p) {
    modules.emplace_back("pages/p" + std::to_string(p), document_page_module(p, ui_modules));
  }
  return modules;
}

}  // namespace bench
