#include "lsp/server.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "base/common.hpp"
#include "document/document_annotator.hpp"
#include "kiv/tokenizer.hpp"
#include "lsp/uri.hpp"
#include "process/open_writers.hpp"

namespace lsp {

namespace {

/// Text the editor sends is checked where it enters, as a file's is on reading.
bool acceptable_text(const std::string& text) {
  return text.size() <= document::max_text_size && base::is_valid_utf8(text);
}

using project::ProjectRoot;
using kiv::ModuleName;

/// The `textDocument.uri` of a request or notification.
std::string document_uri(const Json& params) { return params.at("textDocument").at("uri").get<std::string>(); }

std::uint32_t unsigned_32(const Json& value) {
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    throw InvalidParams("expected an unsigned 32-bit number");
  }
  return value.get<std::uint32_t>();
}

/// The protocol position of a request, unconverted: UTF-16 columns.
document::DocumentPosition request_position(const Json& params) {
  const Json& position = params.at("position");
  return document::DocumentPosition::Utf16{unsigned_32(position.at("line")), unsigned_32(position.at("character"))};
}

Json lsp_position(const document::DocumentPosition& position) {
  return Json{{"line", static_cast<std::uint32_t>(position.line())},
              {"character", static_cast<std::uint32_t>(position.column())}};
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_alphanumeric(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9'); }

/// Whether the template syntax reads `name` as the component name it must
/// stay: a letter, then letters, digits and dashes, with a dash inside.
bool is_component_name(std::string_view name) {
  return !name.empty() && is_ascii_letter(name.front()) && name.back() != '-' &&
         name.find('-') != std::string_view::npos && !name.starts_with("kiv-") &&
         std::all_of(name.begin(), name.end(), [](char c) { return is_ascii_alphanumeric(c) || c == '-'; });
}

/// Whether the template syntax reads `name` as an HTML element name: a
/// letter, then letters and digits (a dash would make it a component).
bool is_element_name(std::string_view name) {
  return !name.empty() && is_ascii_letter(name.front()) &&
         std::all_of(name.begin(), name.end(), is_ascii_alphanumeric);
}

/// Why `new_name` cannot replace the name of the tag `symbol`, if it cannot:
/// the new name must be read as the same kind of tag, with the same content.
std::optional<std::string> refuse_new_name(const program::RenameableSymbol& symbol, const std::string& new_name) {
  const std::string_view old_name = symbol.name.as_str();
  if (symbol.is_component) {
    if (!is_component_name(new_name)) {
      return "Invalid component name '" + new_name +
             "'. Component names start with a letter, hold only letters, digits and dashes, contain a dash, "
             "do not end with one and do not start with kiv-";
    }
    if (new_name == "slot-default") {
      return "Invalid component name 'slot-default'. slot-default is the default slot, not a component";
    }
    return std::nullopt;
  }
  const std::string refused = "Invalid element name '" + new_name + "'. ";
  if (!is_element_name(new_name)) return refused + "Element names start with a letter and hold only letters and digits";
  if (new_name == "if" || new_name == "for") return refused + new_name + " is a control element, not an HTML element";
  if (symbol.has_closing_tag && base::is_void_element(new_name)) {
    return refused + new_name + " is a void element, which cannot have the closing tag this element has";
  }
  if (!symbol.has_closing_tag && !symbol.self_closing && base::is_void_element(old_name) &&
      !base::is_void_element(new_name)) {
    return refused + "This element has no closing tag, which only a void element can go without";
  }
  if (symbol.has_closing_tag &&
      kiv::tokenizer::is_raw_text_element(old_name) != kiv::tokenizer::is_raw_text_element(new_name)) {
    return refused + "script and style hold raw text and other elements markup, so the content would read anew";
  }
  return std::nullopt;
}

/// Why a component cannot take `new_name`: the project would no longer check.
std::string clash_message(const program::RenameClash& clash, const std::string& new_name) {
  const std::string in_module = " in module '" + clash.module_name.text() + "'";
  const std::string refused = "Invalid component name '" + new_name + "'. ";
  switch (clash.kind) {
    case program::RenameClash::Kind::Defined:
      return refused + "Component " + new_name + " is already defined" + in_module;
    case program::RenameClash::Kind::Imported:
      return refused + "Component " + new_name + " is already imported" + in_module;
    case program::RenameClash::Kind::Entrypoint:
      return refused + "Entrypoint " + new_name + " is already defined" + in_module;
    case program::RenameClash::Kind::Exported:
      return refused + "Entrypoint " + new_name + " would export the name " + clash.exported_name +
             ", which entrypoint " + clash.entrypoint + in_module + " exports";
  }
  base::broken_invariant("Unknown kind of rename clash");
}

/// Whether the client's capabilities let the server register for the
/// events of watched files itself.
bool registers_file_events(const Json& params) {
  const Json* at = &params;
  for (const char* key : {"capabilities", "workspace", "didChangeWatchedFiles", "dynamicRegistration"}) {
    if (!at->is_object()) return false;
    auto member = at->find(key);
    if (member == at->end()) return false;
    at = &*member;
  }
  return *at == true;
}

/// The registration of the events of the project's module files.
Json file_events_registration() {
  return Json{{"registrations",
               {{{"id", "kiv-module-files"},
                 {"method", "workspace/didChangeWatchedFiles"},
                 {"registerOptions", {{"watchers", {{{"globPattern", "**/*.kiv"}}}}}}}}}};
}

/// A continuation that answers null.
RequestContinuation null_answer() {
  return [](const RequestContext&) -> Response { return Json(nullptr); };
}

}  // namespace

Json to_lsp_range(document::DocumentRange range) {
  return Json{{"start", lsp_position(range.source->offset_to_utf16_position(range.start))},
              {"end", lsp_position(range.source->offset_to_utf16_position(range.end))}};
}

KivLanguageServer::KivLanguageServer(Client client, TargetExportName export_name)
    : client_(client), export_name_(std::move(export_name)) {
  reader_ = std::thread([this] { read_loop(); });
}

KivLanguageServer::~KivLanguageServer() {
  {
    std::lock_guard lock(reads_mutex_);
    stopping_ = true;
  }
  reads_changed_.notify_all();
  reader_.join();
}

void KivLanguageServer::register_handlers(Connection& connection) {
  connection.on_initialize([this](const Json& params, const RequestContext&) -> Response { return initialize(params); });
  connection.on_shutdown([this](const Json&, const RequestContext&) -> Response { return shutdown(); });
  connection.on_notification("initialized", [this](const Json&) { initialized(); });
  connection.on_notification("textDocument/didOpen", [this](const Json& params) { did_open(params); });
  connection.on_notification("textDocument/didChange", [this](const Json& params) { did_change(params); });
  connection.on_notification("textDocument/didSave", [](const Json&) {});
  connection.on_notification("textDocument/didClose", [this](const Json& params) { did_close(params); });
  connection.on_notification("workspace/didChangeWatchedFiles",
                             [this](const Json& params) { did_change_watched_files(params); });
  connection.on_staged_request("textDocument/hover", [this](const Json& params) { return hover(params); });
  connection.on_staged_request("textDocument/definition", [this](const Json& params) { return goto_definition(params); });
  connection.on_staged_request("textDocument/prepareRename", [this](const Json& params) { return prepare_rename(params); });
  connection.on_staged_request("textDocument/rename", [this](const Json& params) { return rename(params); });
}

// --- Lifecycle -------------------------------------------------------------------

Json KivLanguageServer::initialize(const Json& params) {
  register_file_events_ = registers_file_events(params);
  if (params.is_object()) {
    auto root_uri = params.find("rootUri");
    if (root_uri != params.end() && root_uri->is_string()) {
      if (auto path = uri_to_file_path(root_uri->get<std::string>())) {
        if (auto root = ProjectRoot::find_upwards(*path)) {
          {
            std::lock_guard lock(reads_mutex_);
            settling_ = project::EventSettling(root->directory);
          }
          project_root_.set(std::move(root).value());
        }
      }
    }
  }
  return Json{{"capabilities",
               {{"textDocumentSync", 1},
                {"hoverProvider", true},
                {"definitionProvider", true},
                {"renameProvider", {{"prepareProvider", true}}}}},
              {"serverInfo", {{"name", "kiv-language-server"}, {"version", "0.1.0"}}}};
}

Json KivLanguageServer::shutdown() { return nullptr; }

void KivLanguageServer::initialized() {
  const ProjectRoot* root = project_root_.get();
  if (root == nullptr) return;
  // Before the load, so that no file changed while it reads goes unseen.
  if (register_file_events_) client_.request("client/registerCapability", file_events_registration());
  std::vector<base::CommandError> refused;
  auto loaded = root->load_all_kiv_modules(&refused);
  if (!refused.empty()) {
    // One file that cannot be a module must not hide the whole project, nor
    // go unseen.
    std::string message = "Left out of the project:";
    for (const base::CommandError& error : refused) message += "\n" + error.message();
    client_.notify("window/showMessage", Json{{"type", 1}, {"message", message}});
  }
  if (!loaded) return;

  std::vector<ModuleName> names;
  names.reserve(loaded->size());
  for (const auto& [name, text] : *loaded) names.push_back(name);
  {
    ArrivalLock::Ticket place = lock_.hold_exclusive();
    if (program_.module_names().empty()) {
      // The constructor orders the modules so that each is checked once.
      program_ = program::Program(std::move(loaded).value());
    } else {
      for (auto& [name, text] : *loaded) {
        // A document the editor opened already holds the editor's text.
        if (editor_held_.contains(name)) continue;
        program_.update_module(name, std::move(text));
      }
    }
  }
  publish_all(*root, names);
}

// --- Documents -------------------------------------------------------------------

void KivLanguageServer::did_open(const Json& params) {
  std::string uri = document_uri(params);
  std::string text = params.at("textDocument").at("text").get<std::string>();
  const ProjectRoot* root = project_root_.get();
  if (root == nullptr) return;
  auto module_name = uri_to_module_name(uri, *root);
  if (!module_name || !acceptable_text(text)) return;
  // The editor's text counts from now on, also where it is not what the
  // disk held at start-up.
  edit_later(Edit{std::move(*module_name), std::move(text), true});
}

void KivLanguageServer::did_change(const Json& params) {
  std::string uri = document_uri(params);
  const Json& changes = params.at("contentChanges");
  if (!changes.is_array()) throw InvalidParams("contentChanges must be an array");
  const ProjectRoot* root = project_root_.get();
  if (root == nullptr) return;
  auto module_name = uri_to_module_name(uri, *root);
  if (!module_name || changes.empty()) return;
  // Full synchronisation: the first change holds the whole text.
  std::string text = changes.front().at("text").get<std::string>();
  if (!acceptable_text(text)) return;
  edit_later(Edit{std::move(*module_name), std::move(text)});
}

std::vector<ModuleName> KivLanguageServer::take_edit(Edit edit) {
  editor_held_.insert(edit.module_name);
  left_out_.erase(edit.module_name);
  if (edit.opened) {
    const std::string* held = program_.text(edit.module_name);
    if (held != nullptr && *held == edit.text) return {edit.module_name};
  }
  return program_.update_module(edit.module_name, std::move(edit.text));
}

void KivLanguageServer::did_close(const Json& params) {
  std::string uri = document_uri(params);
  const ProjectRoot* root = project_root_.get();
  if (root == nullptr) return;
  // From now on the file on disk is the document's text: the editor may
  // have dropped changes it never saved, and other modules were checked
  // against them.
  if (auto module_name = uri_to_module_name(uri, *root)) read_later({}, std::move(module_name), false);
}

void KivLanguageServer::did_change_watched_files(const Json& params) {
  const Json& changes = params.at("changes");
  if (!changes.is_array()) throw InvalidParams("changes must be an array");
  const ProjectRoot* root = project_root_.get();
  if (root == nullptr) return;
  constexpr int CHANGED = 2;
  std::vector<std::filesystem::path> paths;
  for (const Json& change : changes) {
    auto path = uri_to_file_path(change.at("uri").get<std::string>());
    if (!path) continue;
    // Whether a file was made or deleted matters only for what may be a
    // directory; the disk says what is there now, also for changes the
    // client merged or left out.
    auto type = change.find("type");
    const bool changed = type != change.end() && *type == CHANGED;
    if (may_hold_modules(*root, *path, changed)) paths.push_back(std::move(*path));
  }
  if (!paths.empty()) read_later(std::move(paths), std::nullopt, true);
}

void KivLanguageServer::read_later(std::vector<std::filesystem::path> paths, std::optional<ModuleName> closed,
                                   bool event) {
  {
    std::lock_guard lock(reads_mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (event) last_event_ = now;
    // Events that arrive together, with nothing between them, are read
    // together: a burst costs one read of each file it names.
    if (reads_.empty() || !reads_.back().place.newest() || reads_.back().edit) {
      reads_.push_back(QueuedChange{{}, {}, std::nullopt, lock_.reserve_exclusive(), now});
    }
    QueuedChange& queued = reads_.back();
    for (auto& path : paths) queued.paths.push_back(std::move(path));
    if (closed) queued.closed.push_back(std::move(*closed));
  }
  reads_changed_.notify_all();
}

void KivLanguageServer::edit_later(Edit edit) {
  {
    std::lock_guard lock(reads_mutex_);
    // Each edit has a place of its own: changes are not merged.
    reads_.push_back(QueuedChange{{}, {}, std::move(edit), lock_.reserve_exclusive(), {}});
  }
  reads_changed_.notify_all();
}

void KivLanguageServer::look_at_later(const std::filesystem::path& path, std::chrono::steady_clock::time_point when) {
  {
    std::lock_guard lock(reads_mutex_);
    looks_.insert_or_assign(path, when);
  }
  reads_changed_.notify_all();
}

std::optional<std::chrono::steady_clock::time_point> KivLanguageServer::settled_after(
    std::chrono::steady_clock::time_point since, std::chrono::steady_clock::time_point now) const {
  if (!last_event_) return std::nullopt;
  return settling_.held_until(since, *last_event_, now);
}

void KivLanguageServer::wait_settled() {
  std::unique_lock lock(reads_mutex_);
  const auto since = std::chrono::steady_clock::now();
  while (!stopping_) {
    const auto held = settled_after(since, std::chrono::steady_clock::now());
    if (!held) return;
    reads_changed_.wait_until(lock, *held);
  }
}

void KivLanguageServer::read_loop() {
  while (true) {
    std::optional<QueuedChange> change;
    {
      std::unique_lock lock(reads_mutex_);
      change = next_change(lock);
    }
    if (!change) return;
    try {
      follow(std::move(*change));
    } catch (const std::exception& failure) {
      client_.die(failure.what());
    }
  }
}

std::optional<KivLanguageServer::QueuedChange> KivLanguageServer::next_change(std::unique_lock<std::mutex>& lock) {
  while (!stopping_) {
    const auto now = std::chrono::steady_clock::now();
    if (reads_.empty()) {
      const auto next_look = queue_due_looks(now);
      if (!reads_.empty()) continue;
      if (next_look) {
        reads_changed_.wait_until(lock, *next_look);
      } else {
        reads_changed_.wait(lock);
      }
      continue;
    }
    if (!reads_.front().edit) {
      // A burst is read once the disk has settled (see
      // `project::EventSettling`).
      if (const auto held = settled_after(reads_.front().since, now)) {
        if (let_edits_pass()) continue;
        reads_changed_.wait_until(lock, *held);
        continue;
      }
      merge_later_paths();
      if (!reads_.front().paths.empty()) reads_.front().whole = settling_.read_whole(reads_.front().since, now);
    }
    QueuedChange change = std::move(reads_.front());
    reads_.pop_front();
    return change;
  }
  return std::nullopt;
}

std::optional<std::chrono::steady_clock::time_point> KivLanguageServer::queue_due_looks(
    std::chrono::steady_clock::time_point now) {
  std::optional<std::chrono::steady_clock::time_point> next;
  std::vector<std::filesystem::path> due;
  for (auto look = looks_.begin(); look != looks_.end();) {
    if (look->second <= now) {
      due.push_back(look->first);
      look = looks_.erase(look);
    } else {
      if (!next || look->second < *next) next = look->second;
      ++look;
    }
  }
  if (!due.empty()) reads_.push_back(QueuedChange{std::move(due), {}, std::nullopt, lock_.reserve_exclusive(), now});
  return next;
}

bool KivLanguageServer::let_edits_pass() {
  const bool any_edit = std::any_of(reads_.begin(), reads_.end(), [](const QueuedChange& c) { return c.edit; });
  const bool any_close =
      std::any_of(reads_.begin(), reads_.end(), [](const QueuedChange& c) { return !c.closed.empty(); });
  if (!any_edit || any_close) return false;
  // Every read leaves its place, which the edits' places are behind, for
  // one place after them: the edits are taken in order, then the reads.
  QueuedChange burst{{}, {}, std::nullopt, {}, reads_.front().since};
  std::deque<QueuedChange> edits;
  for (QueuedChange& queued : reads_) {
    if (queued.edit) {
      edits.push_back(std::move(queued));
    } else {
      for (auto& path : queued.paths) burst.paths.push_back(std::move(path));
    }
  }
  reads_ = std::move(edits);
  burst.place = lock_.reserve_exclusive();
  reads_.push_back(std::move(burst));
  return true;
}

void KivLanguageServer::merge_later_paths() {
  // With every path that events queued behind it name (or the whole
  // project, after a checkout): the state it publishes then holds no module
  // of the burst that is not yet read.
  for (auto later = std::next(reads_.begin()); later != reads_.end(); ++later) {
    if (later->edit) continue;
    for (auto& path : later->paths) reads_.front().paths.push_back(std::move(path));
    later->paths.clear();
  }
}

void KivLanguageServer::follow(QueuedChange change) {
  // Queued only once the root is known.
  const ProjectRoot& root = *project_root_.get();
  if (change.edit) {
    change.place.wait();
    // Published in the same place, so that no later change comes between
    // the state and its publication.
    send_diagnostics(root, take_edit(std::move(*change.edit)));
    return;
  }
  if (change.paths.empty() && change.closed.empty()) {
    // Its paths were read in an earlier place.
    change.place.wait();
    return;
  }
  // Read before the place is granted; what it may replace is decided in
  // place, where the editor's documents are known.
  std::sort(change.paths.begin(), change.paths.end());
  change.paths.erase(std::unique(change.paths.begin(), change.paths.end()), change.paths.end());
  DiskRead disk;
  for (const ModuleName& closed : change.closed) find_module_again(root, closed, disk);
  if (change.whole) {
    find_project_again(root, disk);
  } else {
    for (const std::filesystem::path& path : change.paths) find_again(root, path, disk);
  }
  read_found(disk);
  name_long_writers(disk, std::chrono::steady_clock::now());
  if (disk_read_hook_) disk_read_hook_();
  change.place.wait();
  for (const ModuleName& closed : change.closed) editor_held_.erase(closed);
  std::vector<ModuleName> changed = refresh_from_disk(std::move(disk));
  // Published in the same place, so that no later change comes between the
  // state and its publication, and a request sent after the event is
  // answered after it.
  send_diagnostics(root, changed);
}

void KivLanguageServer::name_long_writers(const DiskRead& disk, std::chrono::steady_clock::time_point now) {
  for (const auto& [name, file] : disk.files_read) {
    if (!file.seen.held_open) {
      holds_.erase(file.path);
      continue;
    }
    Hold& hold = holds_.try_emplace(file.path, Hold{now}).first->second;
    if (hold.named || now - hold.since < project::ReadJudge::NAME_WRITER_AFTER) continue;
    hold.named = true;
    // Asked once per hold: naming a writer takes a look at every
    // process's open files.
    if (const auto writer = process::writer_of(file.path)) {
      const std::string message = writer->name + " (pid " + std::to_string(writer->pid) + ") still holds " +
                                  file.path.string() +
                                  " open for writing; it is taken in once closed, the other modules meanwhile";
      client_.notify("window/showMessage", Json{{"type", 2}, {"message", message}});
    }
  }
}

std::vector<ModuleName> KivLanguageServer::refresh_from_disk(DiskRead disk) {
  const auto now = std::chrono::steady_clock::now();
  std::unordered_map<ModuleName, std::string> changed_texts;
  std::vector<ModuleName> removed;
  std::vector<std::string> refused;
  for (auto& [name, file] : disk.files_read) {
    if (editor_held_.contains(name)) continue;
    const std::string* held = program_.text(name);
    {
      std::lock_guard lock(reads_mutex_);
      looks_.erase(file.path);
    }
    if (const auto when = judge_.passing(file.path, file.seen, [&] { return project::holds_text(held); }, now)) {
      disk.kept.insert(name);
      look_at_later(file.path, *when);
      continue;
    }
    if (!file.seen.utf8) {
      // As a fresh start leaves it out: its importers find it undefined.
      if (held != nullptr) removed.push_back(name);
      if (left_out_.insert(name).second) refused.push_back(project::not_utf8_refusal(file.path).message());
      continue;
    }
    left_out_.erase(name);
    if (held != nullptr && *held == file.bytes) continue;
    changed_texts.insert_or_assign(name, std::move(file.bytes));
  }
  // Out of the loop above, so that the files it judged are not taken gone.
  for (const ModuleName& name : removed) disk.kept.insert(name);
  auto note_gone = [&](const ModuleName& name) {
    if (!editor_held_.contains(name) && disk.gone(name) && program_.text(name) != nullptr) removed.push_back(name);
  };
  if (disk.directories.empty()) {
    for (const ModuleName& name : disk.files) note_gone(name);
  } else {
    for (const ModuleName& name : program_.module_names()) note_gone(name);
  }
  // A file that is gone is refused afresh, and named again, once it is
  // back not UTF-8, as a fresh start would.
  std::erase_if(left_out_, [&](const ModuleName& name) { return disk.gone(name); });
  if (!refused.empty()) {
    std::string message = "Left out of the project:";
    for (const std::string& line : refused) message += "\n" + line;
    client_.notify("window/showMessage", Json{{"type", 1}, {"message", message}});
  }
  std::vector<ModuleName> changed = program_.update_modules(std::move(changed_texts), removed);
  std::unordered_set<ModuleName> published(changed.begin(), changed.end());
  for (const ModuleName& name : removed) {
    // Published once more, empty, so the editor drops what it showed.
    if (published.insert(name).second) changed.push_back(name);
  }
  return changed;
}

// --- Diagnostics -----------------------------------------------------------------

void KivLanguageServer::publish_all(const ProjectRoot& root, const std::vector<ModuleName>& modules) {
  if (modules.empty()) return;
  // One place for all of them, held across the sends, so that a later
  // change is published after these.
  ArrivalLock::Ticket place = lock_.hold_shared();
  send_diagnostics(root, modules);
}

void KivLanguageServer::send_diagnostics(const ProjectRoot& root, const std::vector<ModuleName>& modules) {
  // In batches, each in one write, as a write and the editor's wake-up
  // cost more than a small publication does.
  std::vector<Json> batch;
  batch.reserve(std::min(modules.size(), PUBLICATIONS_PER_WRITE));
  for (const ModuleName& module : modules) {
    batch.push_back(diagnostics_params(module, module_name_to_uri(module, root)));
    if (batch.size() == PUBLICATIONS_PER_WRITE) {
      client_.notify_each("textDocument/publishDiagnostics", std::move(batch));
      batch.clear();
    }
  }
  if (!batch.empty()) client_.notify_each("textDocument/publishDiagnostics", std::move(batch));
}

void KivLanguageServer::publish_diagnostics(const ProjectRoot& root, const std::string& uri) {
  auto module_name = uri_to_module_name(uri, root);
  if (!module_name) return;
  ArrivalLock::Ticket place = lock_.hold_shared();
  // Held across the send, so that a later change is published after this.
  client_.notify("textDocument/publishDiagnostics", diagnostics_params(*module_name, uri));
}

Json KivLanguageServer::diagnostics_params(const ModuleName& module_name, std::string uri) const {
  // A text can hold millions of errors; an editor shows a screenful.
  program::ErrorDiagnostics errors = program_.get_error_diagnostics(module_name, document::MAX_DIAGNOSTICS_SHOWN);
  if (errors.total > errors.first.size() && !errors.first.empty()) {
    errors.first.back().message += "\n" + document::more_errors_text(errors.total - errors.first.size());
  }
  Json diagnostics = Json::array();
  for (document::Diagnostic& diagnostic : errors.first) {
    diagnostics.push_back(Json{{"range", to_lsp_range(std::move(diagnostic.range))},
                               {"severity", 1},
                               {"source", "kiv"},
                               {"code", document::diagnostic_kind_name(diagnostic.kind)},
                               {"message", std::move(diagnostic.message)}});
  }
  return Json{{"uri", std::move(uri)}, {"diagnostics", std::move(diagnostics)}};
}

// --- Queries ---------------------------------------------------------------------

std::optional<KivLanguageServer::QueryTarget> KivLanguageServer::query_target(const Json& params) const {
  std::string uri = document_uri(params);
  document::DocumentPosition position = request_position(params);
  const ProjectRoot* root = project_root_.get();
  if (root == nullptr) return std::nullopt;
  auto module_name = uri_to_module_name(uri, *root);
  if (!module_name) return std::nullopt;
  return QueryTarget{root, std::move(*module_name), position};
}

template <typename Answer>
RequestContinuation KivLanguageServer::read_query(const Json& params, Answer answer) {
  auto target = query_target(params);
  if (!target) return null_answer();
  // A continuation is copyable, a place is not: it is shared.
  auto place = std::make_shared<ArrivalLock::Ticket>(lock_.reserve_shared());
  return [target = std::move(*target), place, answer = std::move(answer)](const RequestContext& context) -> Response {
    place->wait();
    if (context.cancelled()) return Json(nullptr);
    return answer(target);
  };
}

RequestContinuation KivLanguageServer::hover(const Json& params) {
  return read_query(params, [this](const QueryTarget& target) -> Response {
    auto info = program_.get_hover_info(target.module_name, target.position);
    if (!info) return Json(nullptr);
    return Json{{"contents", std::move(info->message)}, {"range", to_lsp_range(std::move(info->range))}};
  });
}

RequestContinuation KivLanguageServer::goto_definition(const Json& params) {
  return read_query(params, [this](const QueryTarget& target) -> Response {
    auto location = program_.get_definition_location(target.module_name, target.position);
    if (!location) return Json(nullptr);
    return Json{{"uri", module_name_to_uri(location->module_name, *target.root)},
                {"range", to_lsp_range(std::move(location->range))}};
  });
}

RequestContinuation KivLanguageServer::prepare_rename(const Json& params) {
  return read_query(params, [this](const QueryTarget& target) -> Response {
    auto symbol = program_.get_renameable_symbol(target.module_name, target.position);
    if (!symbol) return Json(nullptr);
    return Json{{"range", to_lsp_range(symbol->range)}, {"placeholder", std::string(symbol->name.as_str())}};
  });
}

RequestContinuation KivLanguageServer::rename(const Json& params) {
  std::string new_name = params.at("newName").get<std::string>();
  auto target = query_target(params);
  if (!target) return null_answer();
  // Exclusive: the project is read again before the edits are made.
  auto place = std::make_shared<ArrivalLock::Ticket>(lock_.reserve_exclusive());
  return [this, target = std::move(*target), new_name = std::move(new_name),
          place](const RequestContext& context) -> Response {
    // Read while waiting, once the events sent before it have settled, so
    // that it finds no more of a checkout than the state it changes;
    // which modules it may replace is decided in place.
    wait_settled();
    DiskRead on_disk;
    find_project_again(*target.root, on_disk);
    read_found(on_disk);
    // The exported names of the target configured now; a kiv.toml that
    // does not read names none, and compile says why.
    program::ExportName export_name;
    if (auto config = target.root->load_config(); config && export_name_) {
      export_name = export_name_(config->get_target().name);
    }
    place->wait();
    if (context.cancelled()) return Json(nullptr);
    std::vector<ModuleName> changed = refresh_from_disk(std::move(on_disk));
    Response answer = rename_edits(target, new_name, export_name);
    place->release();
    publish_all(*target.root, changed);
    return answer;
  };
}

Response KivLanguageServer::rename_edits(const QueryTarget& target, const std::string& new_name,
                                         const program::ExportName& export_name) const {
  auto symbol = program_.get_renameable_symbol(target.module_name, target.position);
  if (!symbol) return Json(nullptr);
  if (auto refusal = refuse_new_name(*symbol, new_name)) {
    return ResponseError{error_code::INVALID_PARAMS, std::move(*refusal)};
  }
  auto locations = program_.get_rename_locations(target.module_name, target.position);
  if (!locations) return Json(nullptr);
  if (auto clash = program_.get_rename_clash(target.module_name, target.position, new_name, *locations, export_name)) {
    return ResponseError{error_code::INVALID_PARAMS, clash_message(*clash, new_name)};
  }
  Json changes = Json::object();
  for (program::RenameLocation& location : *locations) {
    Json& edits = changes[module_name_to_uri(location.module_name, *target.root)];
    if (edits.is_null()) edits = Json::array();
    edits.push_back(Json{{"range", to_lsp_range(std::move(location.range))}, {"newText", new_name}});
  }
  return Json{{"changes", std::move(changes)}};
}

// --- Documents and modules -------------------------------------------------------

std::optional<ModuleName> KivLanguageServer::uri_to_module_name(std::string_view uri, const ProjectRoot& root) {
  auto path = uri_to_file_path(uri);
  if (!path) return std::nullopt;
  auto module_name = root.path_to_module_name(*path);
  if (!module_name) return std::nullopt;
  return std::move(module_name).value();
}

std::string KivLanguageServer::module_name_to_uri(const ModuleName& module_name, const ProjectRoot& root) {
  return file_path_to_uri(root.directory / (module_name.text() + ".kiv"));
}

}  // namespace lsp
