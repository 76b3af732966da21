/*
 * Generates a random template project from a seed: module texts with components and entrypoints,
 * plus JSON parameter sets for each entrypoint. Modules are built one after another, and a
 * template may use only components finished before it, so neither imports nor component uses form
 * a cycle. Expressions are generated by the kind that is wanted, from a scope of visible names, so
 * that the text should pass the type checker. Draws come from one generator, so adding, removing
 * or reordering a draw changes what later draws produce for that seed.
 */
#include "ir/property/random_project.hpp"

#include <algorithm>
#include <utility>

namespace random_project {

namespace {

// Kept small so that a component's parameters, its loops and the names at its call sites often
// coincide.
const char* const name_pool[] = {"a", "x", "title", "item", "n", "kind"};

// The type as a template's parameter list spells it.
const char* type_text(Kind kind) {
  switch (kind) {
    case Kind::String: return "String";
    case Kind::Int: return "Int";
    case Kind::Bool: return "Bool";
    case Kind::Strings: return "Array[String]";
    case Kind::Ints: return "Array[Int]";
    case Kind::Rec: return "Record[name: String, on: Bool]";
    case Kind::Recs: return "Array[Record[name: String, on: Bool]]";
    case Kind::Shelf:
      return "Record[title: String, rec: Record[name: String, on: Bool], recs: Array[Record[name: String, on: Bool]]]";
    case Kind::WideRec: break;  // never a parameter's
  }
  return "";
}

// Expects an array kind; whatever is neither Strings nor Ints gives Rec.
Kind element_of(Kind array) {
  if (array == Kind::Strings) return Kind::String;
  return array == Kind::Ints ? Kind::Int : Kind::Rec;
}

/// What a variable of `kind` named `path` lets a template read: itself and
/// its fields at any depth, each with its kind.
std::vector<std::pair<std::string, Kind>> reads_of(const std::string& path, Kind kind) {
  // For a Shelf named a this yields a, a.title, a.rec, a.rec.name, a.rec.on and a.recs. The
  // elements of an array have no path of their own and are reached through a loop.
  std::vector<std::pair<std::string, Kind>> reads{{path, kind}};
  if (kind == Kind::Rec || kind == Kind::WideRec) {
    reads.emplace_back(path + ".name", Kind::String);
    reads.emplace_back(path + ".on", Kind::Bool);
  } else if (kind == Kind::Shelf) {
    reads.emplace_back(path + ".title", Kind::String);
    for (auto& read : reads_of(path + ".rec", Kind::Rec)) reads.push_back(std::move(read));
    reads.emplace_back(path + ".recs", Kind::Recs);
  }
  return reads;
}

// What a later template needs to know to use this component: where to import it from, which
// arguments to pass, and whether it takes children.
struct Component {
  std::string module;  // the defining module
  std::string tag;
  std::vector<std::pair<std::string, Kind>> params;
  // Known only once the body has been generated.
  bool has_slot = false;
};

/// Names in scope, innermost last (a later entry shadows an earlier one).
using Scope = std::vector<std::pair<std::string, Kind>>;

// Holds the state that is shared across the modules of one project: the random source, the counter
// behind unique names and the components finished so far.
class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed), seed_(seed) {}

  // Each module imports the components of the modules before it, then defines one to three of its
  // own.
  Project run() {
    Project project;
    const int module_count = 1 + pick(3);
    for (int m = 0; m < module_count; ++m) {
      const std::string module = "s" + std::to_string(seed_) + "/m" + std::to_string(m);
      std::string text;
      for (const Component& c : components_) {
        if (c.module != module) {
          text += "<import component=\"" + c.tag + "\" from=\"@/" + c.module + "\">\n";
        }
      }
      std::vector<Component> own;
      const int count = 1 + pick(3);
      // Components of this module go to a separate list first, through which later ones in the
      // same module can use earlier ones without an import.
      for (int i = 0; i < count; ++i) text += component(module, own);
      // Moved over before the entrypoint is generated, so that it can use this module's components
      // too.
      for (Component& c : own) components_.push_back(std::move(c));
      // The last module always gets an entrypoint, so a project has at least one; an earlier
      // module gets one in about a third of the cases.
      if (m == module_count - 1 || chance(3)) text += entrypoint(module, m, project);
      project.modules[module + ".kiv"] = std::move(text);
    }
    return project;
  }

 private:
  // A number from 0 to n - 1; n must be positive.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }
  // True about once in one_in draws.
  bool chance(int one_in) { return pick(one_in) == 0; }
  const char* any_name() { return name_pool[pick(std::size(name_pool))]; }
  // Casts 0 to 7, so the eight kinds that a parameter can have must hold these values in the enum,
  // with WideRec outside them.
  Kind any_kind() { return static_cast<Kind>(pick(8)); }

  // At most that many parameters. A name drawn a second time is dropped and not drawn again, so
  // the list can be shorter than count.
  std::vector<std::pair<std::string, Kind>> parameter_list(int most) {
    std::vector<std::pair<std::string, Kind>> params;
    const int count = pick(most + 1);
    for (int i = 0; i < count; ++i) {
      std::string name = any_name();
      bool taken = false;
      for (const auto& p : params) taken = taken || p.first == name;
      if (!taken) params.emplace_back(std::move(name), any_kind());
    }
    return params;
  }

  static std::string params_text(const std::vector<std::pair<std::string, Kind>>& params) {
    if (params.empty()) return "";
    std::string text = " {";
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (i) text += ", ";
      text += params[i].first + ": " + type_text(params[i].second);
    }
    return text + "}";
  }

  /// The variables of `scope` that no later entry shadows, and the fields
  /// they hold, that have `kind`.
  std::vector<std::string> references(const Scope& scope, Kind kind) {
    // A wider record fits wherever a Rec is expected, except beside exact
    // ones in an array.
    if (kind == Kind::Rec) {
      // The recursive call asks for WideRec and so goes straight to the exact search.
      std::vector<std::string> found = references(scope, Kind::WideRec);
      for (std::string& exact : exact_references(scope, Kind::Rec)) found.push_back(std::move(exact));
      return found;
    }
    return exact_references(scope, kind);
  }

  /// As `references`, but only of exactly that type.
  std::vector<std::string> exact_references(const Scope& scope, Kind kind) {
    std::vector<std::string> found;
    // Walks from the innermost entry outwards and skips an entry if one nearer the end has its
    // name. With a as an Int outside and a as a String inside, only the String is found.
    for (auto it = scope.rbegin(); it != scope.rend(); ++it) {
      bool shadowed = false;
      for (auto inner = scope.rbegin(); inner != it; ++inner) shadowed = shadowed || inner->first == it->first;
      if (shadowed) continue;
      for (const auto& [path, read] : reads_of(it->first, it->second)) {
        if (read == kind) found.push_back(path);
      }
    }
    return found;
  }

  std::string string_literal() {
    // The texts go between quotes as they are, so none of them may contain a double quote or a
    // backslash.
    const char* const texts[] = {"", "s", "<b>", "a & b", "it's", "x y"};
    return std::string("\"") + texts[pick(std::size(texts))] + "\"";
  }

  template <typename T>
  static std::string joined(const std::vector<T>& parts) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? ", " : "") + parts[i];
    return text;
  }

  /// Fields in a random order: the record's type does not depend on it.
  std::string record_literal(std::vector<std::string> fields) {
    std::shuffle(fields.begin(), fields.end(), rng_);
    return "{" + joined(fields) + "}";
  }

  /// A Rec: with `width` 0 exactly its fields (or a reference), else a
  /// literal with the extra fields of that width: an Int, a record, or an
  /// array of records. Elements of one array share a width, as their types
  /// must be equal.
  std::string rec(const Scope& scope, int depth, int width) {
    // Only an exact Rec may be used here: a variable of kind WideRec has extra fields that are not
    // recorded, so it could differ in type from the other elements of the array.
    if (width == 0) {
      const auto found = exact_references(scope, Kind::Rec);
      if (!found.empty() && chance(2)) return found[pick(static_cast<int>(found.size()))];
    }
    std::vector<std::string> fields{"name: " + expr(scope, Kind::String, depth - 1),
                                    "on: " + expr(scope, Kind::Bool, depth - 1)};
    if (width == 1) fields.push_back("extra: " + expr(scope, Kind::Int, depth - 1));
    if (width == 2) {
      fields.push_back("more: " + record_literal({"k: " + expr(scope, Kind::Bool, depth - 1),
                                                  "s: " + expr(scope, Kind::String, depth - 1)}));
    }
    // The inner records all have the same two fields, which gives the elements of this array one
    // type.
    if (width == 3) {
      std::vector<std::string> items;
      for (int i = 1 + pick(2); i > 0; --i) {
        items.push_back(record_literal({"name: " + expr(scope, Kind::String, depth - 1),
                                        "k: " + expr(scope, Kind::Int, depth - 1)}));
      }
      fields.push_back("items: [" + joined(items) + "]");
    }
    return record_literal(std::move(fields));
  }

  /// A non-empty Recs of elements of one `width` (see `rec`): with width
  /// 0 its elements are exactly Recs, and so may be a reference.
  std::string recs(const Scope& scope, int depth, int width) {
    // A reference is possible only for width 0, because the extra fields of a wider element would
    // not show in the kind of the array variable.
    if (width == 0) {
      const auto found = exact_references(scope, Kind::Recs);
      if (!found.empty() && pick(3) != 0) return found[pick(static_cast<int>(found.size()))];
    }
    // One or two elements, all built with the same width.
    std::vector<std::string> elements;
    for (int i = 1 + pick(2); i > 0; --i) elements.push_back(rec(scope, depth - 1, width));
    return "[" + joined(elements) + "]";
  }

  /// An expression of `kind`; `empty` allows an empty array literal, which
  /// fits any array type but gives a loop variable no type.
  std::string expr(const Scope& scope, Kind kind, int depth, bool empty = false) {
    // If something in scope fits, it is used two times out of three; otherwise an expression is
    // built. The depth limit stops only the scalar kinds. Records and arrays end anyway, since
    // their parts are of simpler kinds, from Shelf through Recs and Rec down to scalars.
    const auto found = references(scope, kind);
    if (!found.empty() && pick(3) != 0) return found[pick(static_cast<int>(found.size()))];
    const bool leaf = depth <= 0 || chance(2);
    switch (kind) {
      case Kind::String:
        if (leaf) return string_literal();
        return "(" + expr(scope, Kind::String, depth - 1) + " + " + expr(scope, Kind::String, depth - 1) + ")";
      case Kind::Int:
        if (leaf) return std::to_string(pick(5));
        return "(" + expr(scope, Kind::Int, depth - 1) + " + " + expr(scope, Kind::Int, depth - 1) + ")";
      case Kind::Bool:
        if (leaf) return chance(2) ? "true" : "false";
        // Four of the six draws pick one operator each and the other two fall to the default, so
        // equality comes up twice as often as any other.
        switch (pick(6)) {
          case 0: return "(" + expr(scope, Kind::Int, depth - 1) + " < " + expr(scope, Kind::Int, depth - 1) + ")";
          case 1: return "!" + expr(scope, Kind::Bool, depth - 1);
          case 2: return "(" + expr(scope, Kind::Bool, depth - 1) + " && " + expr(scope, Kind::Bool, depth - 1) + ")";
          case 3: return "(" + expr(scope, Kind::Bool, depth - 1) + " || " + expr(scope, Kind::Bool, depth - 1) + ")";
          default: {
            // Mostly a parameter against a literal, or two literals once
            // constant propagation has put the arguments in.
            const Kind equatable[] = {Kind::String, Kind::Bool, Kind::Int};
            const Kind operands = equatable[pick(3)];
            return "(" + expr(scope, operands, depth - 1) + (chance(2) ? " == " : " != ") +
                   expr(scope, operands, depth - 1) + ")";
          }
        }
      case Kind::Strings:
      case Kind::Ints: {
        if (empty && chance(6)) return "[]";
        std::vector<std::string> elements;
        for (int i = 1 + pick(2); i > 0; --i) elements.push_back(expr(scope, element_of(kind), depth - 1));
        return "[" + joined(elements) + "]";
      }
      case Kind::Recs:
        if (empty && chance(6)) return "[]";
        return recs(scope, depth, pick(4));
      case Kind::Rec:
      case Kind::WideRec: return rec(scope, depth, pick(4));
      case Kind::Shelf: {
        // The array may be empty here, because the expected type of the field supplies the element
        // type.
        std::vector<std::string> fields{"title: " + expr(scope, Kind::String, depth - 1),
                                        "rec: " + expr(scope, Kind::Rec, depth - 1),
                                        "recs: " + expr(scope, Kind::Recs, depth - 1, true)};
        // A field beyond the declared type, as with the wider widths of rec.
        if (chance(2)) fields.push_back("extra: " + expr(scope, Kind::Bool, depth - 1));
        return record_literal(std::move(fields));
      }
    }
    return "";
  }

  /// A text expression: always a string.
  std::string text_value(const Scope& scope) { return expr(scope, Kind::String, 2); }

  // One to three sibling nodes. The scope is handed on by reference, and a node that adds a name
  // takes it off again before it returns.
  std::string nodes(Scope& scope, int depth, bool slot_allowed, bool& used_slot,
                    const std::vector<const Component*>& usable) {
    std::string text;
    const int count = 1 + pick(3);
    for (int i = 0; i < count; ++i) text += node(scope, depth, slot_allowed, used_slot, usable);
    return text;
  }

  std::string node(Scope& scope, int depth, bool slot_allowed, bool& used_slot,
                   const std::vector<const Component*>& usable) {
    // At depth 0 only the first three choices remain, none of which nests, so the recursion ends.
    // Above that, 6 and 7 both fall to the default and use a component.
    const int choice = depth <= 0 ? pick(3) : pick(8);
    switch (choice) {
      case 0: return "t" + std::to_string(pick(10)) + " ";
      case 1: return "{" + text_value(scope) + "}";
      // used_slot is shared by the whole template, so the slot is placed at most once; entrypoints
      // do not allow one at all.
      case 2:
        if (slot_allowed && !used_slot) {
          used_slot = true;
          return "<slot-default />";
        }
        return "<i>{" + text_value(scope) + "}</i>";
      case 3:
        if (chance(3)) return narrowing_if(scope, depth, slot_allowed, used_slot, usable);
        return "<if {" + expr(scope, Kind::Bool, 2) + "}>" +
               nodes(scope, depth - 1, slot_allowed, used_slot, usable) + "</if>";
      case 4: {
        // The source of a loop is built without allowing an empty literal, from which the loop
        // variable would get no type.
        const Kind arrays[] = {Kind::Strings, Kind::Ints, Kind::Recs};
        const Kind array = arrays[pick(3)];
        const std::string name = unbound_name(scope);
        const int width = pick(4);
        // Built before the variable enters the scope, so the source cannot read it.
        const std::string source = array == Kind::Recs ? recs(scope, 2, width) : expr(scope, array, 2);
        // Elements with extra fields are recorded as WideRec. They can then be passed where a Rec
        // is expected, but are kept out of array literals that need exact types.
        scope.emplace_back(name, array != Kind::Recs ? element_of(array) : width == 0 ? Kind::Rec : Kind::WideRec);
        // Nested loops have removed their own variables by now, so the last entry is again the
        // variable of this loop.
        std::string body = nodes(scope, depth - 1, slot_allowed, used_slot, usable) + use_of(scope, scope.back());
        scope.pop_back();
        return "<for {" + name + " in " + source + "}>" + body + "</for>";
      }
      case 5:
        return "<span title={" + text_value(scope) + "}>" +
               nodes(scope, depth - 1, slot_allowed, used_slot, usable) + "</span>";
      default: {
        // The first component of the first module has nothing to use yet and gets plain markup
        // instead.
        if (usable.empty()) return "<b>" + nodes(scope, depth - 1, slot_allowed, used_slot, usable) + "</b>";
        const Component& c = *usable[pick(static_cast<int>(usable.size()))];
        std::string text = "<" + c.tag;
        if (!c.params.empty()) {
          // Arguments in a random order: the binding order must not matter.
          std::vector<std::size_t> order(c.params.size());
          for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
          std::shuffle(order.begin(), order.end(), rng_);
          text += " {";
          for (std::size_t i = 0; i < order.size(); ++i) {
            const auto& p = c.params[order[i]];
            // An empty array is fine as an argument, since the parameter declares its type.
            text += (i ? ", " : "") + p.first + ": " + expr(scope, p.second, 2, true);
          }
          text += "}";
        }
        if (chance(2)) text += " class={" + text_value(scope) + "}";
        if (chance(3)) text += " title=\"use\"";
        // Children are given only to a component with a slot, and one time in four it is used
        // without them. They belong to the calling template: they read its scope and may hold its
        // own slot.
        if (c.has_slot && chance(4) != 0) {
          return text + ">" + nodes(scope, depth - 1, slot_allowed, used_slot, usable) + "</" + c.tag + ">";
        }
        return text + " />";
      }
    }
  }

  /// A condition that tests a reference, around markup that compares the
  /// same reference again, inside the body or after && or ||: where a
  /// checker that narrows by conditions sees it as a literal.
  std::string narrowing_if(Scope& scope, int depth, bool slot_allowed, bool& used_slot,
                           const std::vector<const Component*>& usable) {
    const Kind equatable[] = {Kind::String, Kind::Bool, Kind::Int};
    const Kind kind = equatable[pick(3)];
    const auto found = references(scope, kind);
    // Without a reference of this kind there is nothing to narrow, so the node falls back to plain
    // markup.
    if (found.empty()) return "<b>" + nodes(scope, depth - 1, slot_allowed, used_slot, usable) + "</b>";
    const std::string& reference = found[pick(static_cast<int>(found.size()))];
    // A fresh test of the same reference on each call, such as (title == "s") or, for a Bool, also
    // the bare name or its negation. The empty scope and depth 0 force a literal on the right-hand
    // side.
    auto test = [&] {
      if (kind == Kind::Bool && chance(2)) return chance(2) ? reference : "!" + reference;
      return "(" + reference + (chance(2) ? " == " : " != ") + expr({}, kind, 0) + ")";
    };
    std::string condition = test();
    if (chance(2)) condition = "(" + condition + (chance(2) ? " && " : " || ") + test() + ")";
    std::string again;
    // Only a Bool can take the second path, and does so half the time; the other kinds compare the
    // reference directly.
    if (kind != Kind::Bool || chance(2)) {
      again = "<if {" + test() + "}>" + nodes(scope, depth - 1, slot_allowed, used_slot, usable) + "</if>";
    } else {
      // Through a loop over a literal that holds it, or a record that does.
      const std::string element = unbound_name(scope);
      // Either [flag] read as the element itself, or a record literal with flag in its on field,
      // read as element.on.
      const bool record = chance(2);
      const std::string source = record ? "[{name: " + string_literal() + ", on: " + reference + "}]" : "[" + reference + "]";
      const std::string read = record ? element + ".on" : element;
      again = "<for {" + element + " in " + source + "}><if {(" + read + (chance(2) ? " == " : " != ") +
              (chance(2) ? "true" : "false") + ")}>t1 </if></for>";
    }
    return "<if {" + condition + "}>" + again + nodes(scope, depth - 1, slot_allowed, used_slot, usable) + "</if>";
  }

  /// A name of the pool that `scope` does not bind (the checker refuses
  /// shadowing within one template).
  std::string unbound_name(const Scope& scope) {
    // Draws again until a free name turns up. With fewer than six entries in scope some name of
    // the pool is free, so this ends; with six or more the pool may be used up, and a bound draw
    // gives a numbered name instead, which the counter keeps unique.
    for (;;) {
      std::string name = any_name();
      bool bound = false;
      for (const auto& entry : scope) bound = bound || entry.first == name;
      if (!bound) return name;
      if (scope.size() >= std::size(name_pool)) return "v" + std::to_string(counter_++);
    }
  }

  /// Markup that reads `var` (the checker refuses unused bindings); `var`
  /// may be a field path.
  std::string use_of(const Scope& scope, const std::pair<std::string, Kind>& var) {
    // Each kind is read in a form that the checker accepts for it: a String is written out, an Int
    // is compared, a Bool is a condition, and a record or an array is taken apart until such
    // values remain.
    const std::string& name = var.first;
    switch (var.second) {
      case Kind::String: return "{" + name + "}";
      case Kind::Int: return "<if {" + name + " < 2}>lt</if>";
      case Kind::Bool: return "<if {" + name + "}>yes</if>";
      case Kind::Rec:
      case Kind::WideRec: return "{" + name + ".name}<if {" + name + ".on}>on</if>";
      case Kind::Shelf:
        // Passes field paths such as a.rec on as if they were variables.
        return "{" + name + ".title}" + use_of(scope, {name + ".rec", Kind::Rec}) +
               use_of(scope, {name + ".recs", Kind::Recs});
      case Kind::Strings:
      case Kind::Ints:
      case Kind::Recs: {
        const std::string element = unbound_name(scope);
        // A copy, so the caller's scope does not keep the element's name. The name has to be in it
        // for nested arrays to avoid it.
        Scope inner = scope;
        inner.emplace_back(element, element_of(var.second));
        return "<for {" + element + " in " + name + "}>" + use_of(inner, inner.back()) + "</for>";
      }
    }
    return "";
  }

  // Appended to the random markup of a template, so that each parameter is read even if no node
  // happened to pick it.
  std::string uses_of(const Scope& scope) {
    std::string text;
    for (const auto& var : scope) text += use_of(scope, var);
    return text;
  }

  // The pointers lead into components_ and hold only until that vector grows, which run does
  // between templates and not during one.
  std::vector<const Component*> usable_components() const {
    std::vector<const Component*> usable;
    for (const Component& c : components_) usable.push_back(&c);
    return usable;
  }

  std::string component(const std::string& module, std::vector<Component>& own) {
    // A tag such as c7-0 for seed 7. The counter also serves unbound_name, so tags need not be
    // numbered without gaps.
    Component c{module, "c" + std::to_string(seed_) + "-" + std::to_string(counter_++), parameter_list(3), false};
    // The parameters are the outermost names of the template.
    Scope scope(c.params.begin(), c.params.end());
    std::vector<const Component*> usable = usable_components();
    for (const Component& earlier : own) usable.push_back(&earlier);
    std::string attributes;
    if (chance(2)) attributes += " class={" + text_value(scope) + "}";
    if (chance(3)) attributes += " data-k={" + text_value(scope) + "}";
    bool used_slot = false;
    // Has to come before has_slot is set, since generating the nodes decides whether the slot is
    // used.
    std::string body = nodes(scope, 3, true, used_slot, usable) + uses_of(scope);
    c.has_slot = used_slot;
    std::string text = "<" + c.tag + params_text(c.params) + attributes + ">" + body + "</" + c.tag + ">\n";
    // Comes last: growing the list can invalidate the pointers in usable, and the move empties the
    // fields that the text above was built from.
    own.push_back(std::move(c));
    return text;
  }

  // Parameter data to match a kind. The texts include an empty string, quotes and HTML characters,
  // and an array has from zero to two elements, so loops over nothing occur as well.
  nlohmann::json value(Kind kind) {
    const char* const texts[] = {"", "v", "<i>&", "\"q\"", "o'k", "long text"};
    switch (kind) {
      case Kind::String: return texts[pick(std::size(texts))];
      case Kind::Int: return pick(6);
      case Kind::Bool: return chance(2);
      case Kind::Rec:
      // The list of name and value pairs becomes a JSON object; extra fields are not generated
      // here.
      case Kind::WideRec: return {{"name", value(Kind::String)}, {"on", value(Kind::Bool)}};
      case Kind::Shelf:
        return {{"title", value(Kind::String)}, {"rec", value(Kind::Rec)}, {"recs", value(Kind::Recs)}};
      case Kind::Strings:
      case Kind::Ints:
      case Kind::Recs: {
        nlohmann::json array = nlohmann::json::array();
        const int count = pick(3);
        for (int i = 0; i < count; ++i) array.push_back(value(element_of(kind)));
        return array;
      }
    }
    return nullptr;
  }

  // Writes an entrypoint such as p7-m0 and adds two sets of parameter values under its name in the
  // project.
  std::string entrypoint(const std::string& module, int m, Project& project) {
    const std::string name = "p" + std::to_string(seed_) + "-m" + std::to_string(m);
    const auto params = parameter_list(4);
    Scope scope(params.begin(), params.end());
    bool used_slot = false;
    std::string body = nodes(scope, 4, false, used_slot, usable_components()) + uses_of(scope);
    for (int i = 0; i < 2; ++i) {
      // Starts as an object, so that an entrypoint without parameters gets {} and not null.
      nlohmann::json set = nlohmann::json::object();
      for (const auto& [param, kind] : params) set[param] = value(kind);
      project.params[name].push_back(std::move(set));
    }
    (void)module;
    return "<" + name + " entrypoint" + params_text(params) + ">" + body + "</" + name + ">\n";
  }

  std::mt19937_64 rng_;
  std::uint64_t seed_;
  // Only ever increases, which keeps the names built from it distinct within a project.
  int counter_ = 0;
  // Components of finished modules, in the order of their definition.
  std::vector<Component> components_;
};

}  // namespace

// A new Generator for each call, so no counter or component carries over from one seed to the
// next.
Project generate(std::uint64_t seed) { return Generator(seed).run(); }

}  // namespace random_project
