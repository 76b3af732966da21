#include "ir/property/random_project.hpp"

#include <utility>

namespace random_project {

namespace {

const char* const name_pool[] = {"a", "x", "title", "item", "n", "kind"};

const char* type_text(Kind kind) {
  switch (kind) {
    case Kind::String: return "String";
    case Kind::Int: return "Int";
    case Kind::Bool: return "Bool";
    case Kind::Strings: return "Array[String]";
    case Kind::Ints: return "Array[Int]";
  }
  return "";
}

struct Component {
  std::string module;  // the defining module
  std::string tag;
  std::vector<std::pair<std::string, Kind>> params;
  bool has_slot = false;
};

/// Names in scope, innermost last (a later entry shadows an earlier one).
using Scope = std::vector<std::pair<std::string, Kind>>;

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed), seed_(seed) {}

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
      for (int i = 0; i < count; ++i) text += component(module, own);
      for (Component& c : own) components_.push_back(std::move(c));
      if (m == module_count - 1 || chance(3)) text += entrypoint(module, m, project);
      project.modules[module + ".kiv"] = std::move(text);
    }
    return project;
  }

 private:
  int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }
  bool chance(int one_in) { return pick(one_in) == 0; }
  const char* any_name() { return name_pool[pick(std::size(name_pool))]; }
  Kind any_kind() { return static_cast<Kind>(pick(5)); }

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

  /// The innermost variable of `kind` in `scope`, chosen at random.
  const std::string* variable(const Scope& scope, Kind kind) {
    std::vector<const std::string*> found;
    for (auto it = scope.rbegin(); it != scope.rend(); ++it) {
      bool shadowed = false;
      for (auto inner = scope.rbegin(); inner != it; ++inner) shadowed = shadowed || inner->first == it->first;
      if (!shadowed && it->second == kind) found.push_back(&it->first);
    }
    if (found.empty()) return nullptr;
    return found[pick(static_cast<int>(found.size()))];
  }

  std::string string_literal() {
    const char* const texts[] = {"", "s", "<b>", "a & b", "it's", "x y"};
    return std::string("\"") + texts[pick(std::size(texts))] + "\"";
  }

  std::string expr(const Scope& scope, Kind kind, int depth) {
    const std::string* var = variable(scope, kind);
    if (var && pick(3) != 0) return *var;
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
        switch (pick(4)) {
          case 0: return "(" + expr(scope, Kind::Int, depth - 1) + " < " + expr(scope, Kind::Int, depth - 1) + ")";
          case 1: return "(" + expr(scope, Kind::String, depth - 1) + " == " + expr(scope, Kind::String, depth - 1) + ")";
          case 2: return "!" + expr(scope, Kind::Bool, depth - 1);
          default: return "(" + expr(scope, Kind::Bool, depth - 1) + " && " + expr(scope, Kind::Bool, depth - 1) + ")";
        }
      case Kind::Strings:
      case Kind::Ints: {
        const Kind element = kind == Kind::Strings ? Kind::String : Kind::Int;
        std::string text = "[";
        const int count = 1 + pick(2);  // empty literals have no element type
        for (int i = 0; i < count; ++i) text += (i ? ", " : "") + expr(scope, element, depth - 1);
        return text + "]";
      }
    }
    return "";
  }

  /// A text expression: always a string.
  std::string text_value(const Scope& scope) { return expr(scope, Kind::String, 2); }

  std::string nodes(Scope& scope, int depth, bool slot_allowed, bool& used_slot,
                    const std::vector<const Component*>& usable) {
    std::string text;
    const int count = 1 + pick(3);
    for (int i = 0; i < count; ++i) text += node(scope, depth, slot_allowed, used_slot, usable);
    return text;
  }

  std::string node(Scope& scope, int depth, bool slot_allowed, bool& used_slot,
                   const std::vector<const Component*>& usable) {
    const int choice = depth <= 0 ? pick(3) : pick(8);
    switch (choice) {
      case 0: return "t" + std::to_string(pick(10)) + " ";
      case 1: return "{" + text_value(scope) + "}";
      case 2:
        if (slot_allowed && !used_slot) {
          used_slot = true;
          return "<slot-default />";
        }
        return "<i>{" + text_value(scope) + "}</i>";
      case 3:
        return "<if {" + expr(scope, Kind::Bool, 2) + "}>" +
               nodes(scope, depth - 1, slot_allowed, used_slot, usable) + "</if>";
      case 4: {
        const Kind array = chance(2) ? Kind::Strings : Kind::Ints;
        const std::string name = unbound_name(scope);
        const std::string source = expr(scope, array, 2);
        scope.emplace_back(name, array == Kind::Strings ? Kind::String : Kind::Int);
        std::string body = nodes(scope, depth - 1, slot_allowed, used_slot, usable) + use_of(scope, scope.back());
        scope.pop_back();
        return "<for {" + name + " in " + source + "}>" + body + "</for>";
      }
      case 5:
        return "<span title={" + text_value(scope) + "}>" +
               nodes(scope, depth - 1, slot_allowed, used_slot, usable) + "</span>";
      default: {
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
            text += (i ? ", " : "") + p.first + ": " + expr(scope, p.second, 2);
          }
          text += "}";
        }
        if (chance(2)) text += " class={" + text_value(scope) + "}";
        if (chance(3)) text += " title=\"use\"";
        if (c.has_slot && chance(4) != 0) {
          return text + ">" + nodes(scope, depth - 1, slot_allowed, used_slot, usable) + "</" + c.tag + ">";
        }
        return text + " />";
      }
    }
  }

  /// A name of the pool that `scope` does not bind (the checker refuses
  /// shadowing within one template).
  std::string unbound_name(const Scope& scope) {
    for (;;) {
      std::string name = any_name();
      bool bound = false;
      for (const auto& entry : scope) bound = bound || entry.first == name;
      if (!bound) return name;
      if (scope.size() >= std::size(name_pool)) return "v" + std::to_string(counter_++);
    }
  }

  /// Markup that reads `var` (the checker refuses unused bindings).
  std::string use_of(const Scope& scope, const std::pair<std::string, Kind>& var) {
    const std::string& name = var.first;
    switch (var.second) {
      case Kind::String: return "{" + name + "}";
      case Kind::Int: return "<if {" + name + " < 2}>lt</if>";
      case Kind::Bool: return "<if {" + name + "}>yes</if>";
      case Kind::Strings:
      case Kind::Ints: {
        const std::string element = unbound_name(scope);
        Scope inner = scope;
        inner.emplace_back(element, var.second == Kind::Strings ? Kind::String : Kind::Int);
        return "<for {" + element + " in " + name + "}>" + use_of(inner, inner.back()) + "</for>";
      }
    }
    return "";
  }

  std::string uses_of(const Scope& scope) {
    std::string text;
    for (const auto& var : scope) text += use_of(scope, var);
    return text;
  }

  std::vector<const Component*> usable_components() const {
    std::vector<const Component*> usable;
    for (const Component& c : components_) usable.push_back(&c);
    return usable;
  }

  std::string component(const std::string& module, std::vector<Component>& own) {
    Component c{module, "c" + std::to_string(seed_) + "-" + std::to_string(counter_++), parameter_list(3), false};
    Scope scope(c.params.begin(), c.params.end());
    std::vector<const Component*> usable = usable_components();
    for (const Component& earlier : own) usable.push_back(&earlier);
    std::string attributes;
    if (chance(2)) attributes += " class={" + text_value(scope) + "}";
    if (chance(3)) attributes += " data-k={" + text_value(scope) + "}";
    bool used_slot = false;
    std::string body = nodes(scope, 3, true, used_slot, usable) + uses_of(scope);
    c.has_slot = used_slot;
    std::string text = "<" + c.tag + params_text(c.params) + attributes + ">" + body + "</" + c.tag + ">\n";
    own.push_back(std::move(c));
    return text;
  }

  nlohmann::json value(Kind kind) {
    const char* const texts[] = {"", "v", "<i>&", "\"q\"", "o'k", "long text"};
    switch (kind) {
      case Kind::String: return texts[pick(std::size(texts))];
      case Kind::Int: return pick(6);
      case Kind::Bool: return chance(2);
      case Kind::Strings:
      case Kind::Ints: {
        nlohmann::json array = nlohmann::json::array();
        const int count = pick(3);
        for (int i = 0; i < count; ++i) array.push_back(value(kind == Kind::Strings ? Kind::String : Kind::Int));
        return array;
      }
    }
    return nullptr;
  }

  std::string entrypoint(const std::string& module, int m, Project& project) {
    const std::string name = "p" + std::to_string(seed_) + "-m" + std::to_string(m);
    const auto params = parameter_list(4);
    Scope scope(params.begin(), params.end());
    bool used_slot = false;
    std::string body = nodes(scope, 4, false, used_slot, usable_components()) + uses_of(scope);
    for (int i = 0; i < 2; ++i) {
      nlohmann::json set = nlohmann::json::object();
      for (const auto& [param, kind] : params) set[param] = value(kind);
      project.params[name].push_back(std::move(set));
    }
    (void)module;
    return "<" + name + " entrypoint" + params_text(params) + ">" + body + "</" + name + ">\n";
  }

  std::mt19937_64 rng_;
  std::uint64_t seed_;
  int counter_ = 0;
  std::vector<Component> components_;
};

}  // namespace

Project generate(std::uint64_t seed) { return Generator(seed).run(); }

}  // namespace random_project
