#pragma once
// The kiv language server: keeps one Program of the project in step with
// the editor's documents, publishes each module's errors and answers hover,
// go to definition and rename.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "document/document_cursor.hpp"
#include "project/project_root.hpp"
#include "kiv/module_name.hpp"
#include "program/program.hpp"
#include "lsp/arrival_lock.hpp"
#include "lsp/disk_read.hpp"
#include "project/event_settling.hpp"
#include "project/read_judge.hpp"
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

/// The most publications framed into one write: enough that a change of a
/// module many others import costs few writes, few enough that the editor
/// reads the first while the next are made, and that the start-up load of
/// a large project is never held in memory at once.
inline constexpr std::size_t PUBLICATIONS_PER_WRITE = 16;

/// A source range in the protocol's terms: zero-based lines and UTF-16
/// characters, `end` just after the last covered character.
Json to_lsp_range(document::DocumentRange range);

/// How the generated module of the target named `target` names the
/// entrypoints it exports; empty for a target it does not know. The command
/// line, which holds the generators, supplies it.
using TargetExportName = std::function<program::ExportName(std::string_view target)>;

/// The server's one state object, shared by every handler. Every handler
/// takes its place in one line for the state (`ArrivalLock`) as its message
/// arrives, so each reads or changes the state that the messages before it
/// left, whichever thread runs it. The files that a closed document or a
/// file event names are read, and the editor's texts taken in, on a thread
/// of the server's own, so that no message waits while they are.
class KivLanguageServer {
 public:
  KivLanguageServer(Client client, TargetExportName export_name);
  ~KivLanguageServer();
  KivLanguageServer(const KivLanguageServer&) = delete;
  KivLanguageServer& operator=(const KivLanguageServer&) = delete;

  /// Binds the handlers to `connection`'s method table.
  void register_handlers(Connection& connection);

  /// Finds the project root; notes whether the client lets the server
  /// register for file events.
  Json initialize(const Json& params);
  Json shutdown();
  /// Registers for the events of the project's module files where the
  /// client allows it, then loads the project; a module file that cannot be
  /// named or is not UTF-8 is left out and named in one message to the user.
  void initialized();
  void did_open(const Json& params);
  void did_change(const Json& params);
  /// The disk's text is the document's again: its file is read again.
  void did_close(const Json& params);
  /// Files changed outside the editor: once the burst of events it is part
  /// of has settled (see `project::EventSettling`), the files it names are
  /// read again, and the directories it names as made or deleted walked
  /// again, for the modules whose text the editor does not hold; a file still being
  /// written keeps its last text until it has stood (see
  /// `refresh_from_disk`). A pending burst never holds back an edit of the
  /// editor's behind it (see `let_edits_pass`). Paths that hold no module (below a directory
  /// the project walk skips, not a module file) are dropped at once.
  void did_change_watched_files(const Json& params);
  RequestContinuation hover(const Json& params);
  RequestContinuation goto_definition(const Json& params);
  RequestContinuation prepare_rename(const Json& params);
  /// Reads the whole project again first, as at start-up, for the modules
  /// whose text the editor does not hold. Refuses with "Invalid params" a new name
  /// that the old one's kind of tag cannot carry, that would make the tag
  /// something else, or that a component the edits reach would share with
  /// another (defined or imported where it is used, or another entrypoint,
  /// also one exported alike in the project's target), so an edit never
  /// breaks the templates or the generated module.
  RequestContinuation rename(const Json& params);

  /// Called on the server's reading thread once it has read what an event
  /// names and before it waits for the event's place in line: a seam for
  /// tests that hold the reading there. Set before serving.
  void on_disk_read(std::function<void()> hook) { disk_read_hook_ = std::move(hook); }

  /// Sends the module's current errors to the editor: the first
  /// `document::MAX_DIAGNOSTICS_SHOWN`, the last of them saying how many
  /// more there are.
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
  /// A query that reads the state: its place is taken now, `answer` runs
  /// with the target once the place is granted.
  template <typename Answer>
  RequestContinuation read_query(const Json& params, Answer answer);
  /// Publishes the modules' errors, as `publish_diagnostics` does one's.
  void publish_all(const project::ProjectRoot& root, const std::vector<kiv::ModuleName>& modules);
  /// The same in a place already held.
  void send_diagnostics(const project::ProjectRoot& root, const std::vector<kiv::ModuleName>& modules);
  /// The parameters of the publication of a module's errors; needs a place.
  Json diagnostics_params(const kiv::ModuleName& module_name, std::string uri) const;
  /// Brings the modules whose text the editor does not hold in line with
  /// `read`, the parts of the project read now: changed and new files are
  /// fed in as one update, modules whose file is gone, or has stood not
  /// UTF-8, are removed (the latter named in a message); a read that is a
  /// state the disk only passes through (see `project::ReadJudge`) keeps
  /// the module's text and is looked at again. Needs the exclusive place;
  /// the modules to publish again.
  std::vector<kiv::ModuleName> refresh_from_disk(DiskRead disk);

  /// A document text the editor sent.
  struct Edit {
    kiv::ModuleName module_name;
    std::string text;
    /// Sent with didOpen: taken in only where it differs from the text held.
    bool opened = false;
  };
  /// A change that waits for the server's own thread, with the exclusive
  /// place taken when it arrived: one of the disk's (the paths events
  /// named and the documents handed back to the disk, to be read) or one
  /// document text of the editor's.
  struct QueuedChange {
    std::vector<std::filesystem::path> paths;
    std::vector<kiv::ModuleName> closed;
    std::optional<Edit> edit;
    ArrivalLock::Ticket place;
    /// When it was queued; for a burst moved behind an edit, when its first
    /// part was.
    std::chrono::steady_clock::time_point since;
    /// The whole project is read, not `paths` (see
    /// `project::EventSettling::read_whole`).
    bool whole = false;
  };
  /// Queues a read of `paths` and of the file of `closed`, the paths named
  /// by an `event` of the disk; it joins the read queued last when nothing
  /// has taken a place since.
  void read_later(std::vector<std::filesystem::path> paths, std::optional<kiv::ModuleName> closed, bool event);
  /// When a read queued at `since` may be looked at again while the disk's
  /// events settle (see `project::EventSettling`); nothing once they have.
  /// Needs reads_mutex_.
  std::optional<std::chrono::steady_clock::time_point> settled_after(std::chrono::steady_clock::time_point since,
                                                                     std::chrono::steady_clock::time_point now) const;
  /// Waits until the disk's events have settled, as a burst queued now would.
  void wait_settled();
  /// Queues the editor's text, to be taken in at its place in line, so
  /// that the messages behind it are taken meanwhile.
  void edit_later(Edit edit);
  /// Notes in `looks_` when a path read as passing is read again.
  void look_at_later(const std::filesystem::path& path, std::chrono::steady_clock::time_point when);
  /// The server's own thread: takes each queued change in turn and follows
  /// it (see `next_change`).
  void read_loop();
  /// Waits for the next change to follow, with reads_mutex_ held by
  /// `lock`: the reads of the files whose look is due, queued when nothing
  /// else is; an edit, at once; a read of the disk once its events have
  /// settled, with every path named behind it. Nothing once stopping.
  std::optional<QueuedChange> next_change(std::unique_lock<std::mutex>& lock);
  /// Queues a read of the files whose look is due at `now`, in a place of
  /// its own, as if an event had named them; when the next look is due.
  /// Needs reads_mutex_.
  std::optional<std::chrono::steady_clock::time_point> queue_due_looks(std::chrono::steady_clock::time_point now);
  /// The editor's text is what the server checks of an open document,
  /// whatever the disk holds: the edits queued behind a read of the disk
  /// that still waits for its events to settle go before it, and the read
  /// (with every other read queued) takes a place behind them. Not where a
  /// read hands a document back to the disk, which an edit may follow.
  /// Whether any edit was moved. Needs reads_mutex_.
  bool let_edits_pass();
  /// Moves the paths of the reads queued behind the first into it, so
  /// that the state it publishes holds no module of the burst not yet
  /// read. Needs reads_mutex_.
  void merge_later_paths();
  /// Reads what `change` names (or takes its edit), then, in its place,
  /// brings the Program in line and publishes what changed.
  void follow(QueuedChange change);
  /// Names, in a message to the user, the writer of each file read that
  /// has been held open for writing for
  /// `project::ReadJudge::NAME_WRITER_AFTER`, once per file and hold, as
  /// kiv dev's terminal does. Only on the server's own thread.
  void name_long_writers(const DiskRead& disk, std::chrono::steady_clock::time_point now);
  /// Takes in an edit; needs the exclusive place. The modules to publish.
  std::vector<kiv::ModuleName> take_edit(Edit edit);
  /// The rename's answer from the current state; needs a place. With
  /// `export_name`, an entrypoint cannot take a name exported alike.
  Response rename_edits(const QueryTarget& target, const std::string& new_name,
                        const program::ExportName& export_name) const;

  Client client_;
  TargetExportName export_name_;
  /// Set by `initialize`, read by `initialized`: both run on the dispatcher.
  bool register_file_events_ = false;
  ArrivalLock lock_;
  // Guarded by lock_: the Program, which holds each module's text, and the
  // modules whose text is the editor's (sent with didOpen or didChange and
  // not closed since).
  program::Program program_;
  std::unordered_set<kiv::ModuleName> editor_held_;
  // Guarded by lock_ too: the judge of the disk's reads, and the modules
  // left out because their files have stood not UTF-8.
  project::ReadJudge judge_;
  std::unordered_set<kiv::ModuleName> left_out_;
  SetOnceCell<project::ProjectRoot> project_root_;

  std::function<void()> disk_read_hook_;
  std::mutex reads_mutex_;
  std::condition_variable reads_changed_;
  // Guarded by reads_mutex_.
  std::deque<QueuedChange> reads_;
  /// The files read as a state the disk passes through, and when each is
  /// read again.
  std::map<std::filesystem::path, std::chrono::steady_clock::time_point> looks_;
  /// When the last event of the disk arrived, and when a burst of them has
  /// settled.
  std::optional<std::chrono::steady_clock::time_point> last_event_;
  project::EventSettling settling_;
  bool stopping_ = false;
  /// Only on the server's own thread: when each file read as held open for
  /// writing was first so, and whether its writer has been named.
  struct Hold {
    std::chrono::steady_clock::time_point since;
    bool named = false;
  };
  std::map<std::filesystem::path, Hold> holds_;
  /// Started last, ended first.
  std::thread reader_;
};

}  // namespace lsp
