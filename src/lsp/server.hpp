#pragma once
// The kiv language server: keeps one Program of the project in step with
// the editor's documents, publishes each module's errors and answers hover,
// go to definition and rename.

#include <atomic>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "document/document_cursor.hpp"
#include "project/project_root.hpp"
#include "kiv/module_name.hpp"
#include "kiv/program.hpp"
#include "lsp/json_rpc.hpp"

namespace lsp {

/// Filled at most once; read without a lock.
template <typename T>
class SetOnceCell {
 public:
  /// The value, or null while the cell is empty.
  const T* get() const { return set_.load(std::memory_order_acquire) ? &*value_ : nullptr; }
  /// Stores `value` unless the cell is filled or being filled; false then.
  bool set(T value) {
    if (claimed_.exchange(true)) return false;
    value_.emplace(std::move(value));
    set_.store(true, std::memory_order_release);
    return true;
  }

 private:
  std::atomic<bool> claimed_{false};
  std::atomic<bool> set_{false};
  std::optional<T> value_;
};

/// A source range in the protocol's terms: zero-based lines and UTF-16
/// characters, `end` just after the last covered character.
Json to_lsp_range(document::DocumentRange range);

/// The server's one state object, shared by every handler.
class KivLanguageServer {
 public:
  explicit KivLanguageServer(Client client);

  /// Binds the handlers to `connection`'s method table.
  void register_handlers(Connection& connection);

  Json initialize(const Json& params);
  Json shutdown();
  void initialized();
  void did_open(const Json& params);
  void did_change(const Json& params);
  void did_close(const Json& params);
  Response hover(const Json& params, const RequestContext& context);
  Response goto_definition(const Json& params, const RequestContext& context);
  Response prepare_rename(const Json& params, const RequestContext& context);
  /// Refuses a new name that the old one's kind of tag cannot carry with
  /// "Invalid params", so an edit never breaks the templates' syntax.
  Response rename(const Json& params, const RequestContext& context);

  /// Sends the module's current errors to the editor.
  void publish_diagnostics(const project::ProjectRoot& root, const std::string& uri);

  /// The module a document URI names below `root`, if any.
  static std::optional<kiv::ModuleName> uri_to_module_name(std::string_view uri,
                                                           const project::ProjectRoot& root);
  /// The file URI of a module's document.
  static std::string module_name_to_uri(const kiv::ModuleName& module_name, const project::ProjectRoot& root);

 private:
  /// The root, module and position a query asks about.
  struct QueryTarget {
    const project::ProjectRoot* root;
    kiv::ModuleName module_name;
    document::DocumentPosition position;
  };
  /// Decodes a query's document and position; nothing without a root or
  /// for a document the root cannot name.
  std::optional<QueryTarget> query_target(const Json& params) const;
  /// Feeds `text` in under the write lock unless the Program holds it
  /// already; the modules checked again.
  std::vector<kiv::ModuleName> update(const kiv::ModuleName& module_name, std::string text);
  void publish_all(const project::ProjectRoot& root, const std::vector<kiv::ModuleName>& modules);
  /// Re-reads from disk the modules that the editor has not open, so that
  /// their edits match the files' current bytes.
  void refresh_unopened(const project::ProjectRoot& root);
  bool is_open(const kiv::ModuleName& module_name);

  Client client_;
  std::shared_mutex program_mutex_;
  // Guarded by program_mutex_: the Program and the text each module holds.
  kiv::Program program_;
  std::unordered_map<kiv::ModuleName, std::string> texts_;
  SetOnceCell<project::ProjectRoot> project_root_;
  std::mutex open_mutex_;
  std::unordered_set<kiv::ModuleName> open_;
};

}  // namespace lsp
