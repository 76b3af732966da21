#include "lsp/server.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "base/common.hpp"
#include "lsp/uri.hpp"

namespace lsp {

namespace {

/// Text the editor sends is checked where it enters, as a file's is on reading.
bool acceptable_text(const std::string& text) {
  return text.size() <= document::max_text_size && common::is_valid_utf8(text);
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

/// Why `new_name` cannot replace the tag name `old_name`, if it cannot.
std::optional<std::string> refuse_new_name(std::string_view old_name, const std::string& new_name) {
  if (old_name.find('-') != std::string_view::npos) {
    if (is_component_name(new_name)) return std::nullopt;
    return "Invalid component name '" + new_name +
           "'. Component names start with a letter, hold only letters, digits and dashes, contain a dash, "
           "do not end with one and do not start with kiv-";
  }
  if (is_element_name(new_name)) return std::nullopt;
  return "Invalid element name '" + new_name + "'. Element names start with a letter and hold only letters and digits";
}

}  // namespace

Json to_lsp_range(document::DocumentRange range) {
  return Json{{"start", lsp_position(range.source->offset_to_utf16_position(range.start))},
              {"end", lsp_position(range.source->offset_to_utf16_position(range.end))}};
}

KivLanguageServer::KivLanguageServer(Client client) : client_(client) {}

void KivLanguageServer::register_handlers(Connection& connection) {
  connection.on_initialize([this](const Json& params, const RequestContext&) -> Response { return initialize(params); });
  connection.on_shutdown([this](const Json&, const RequestContext&) -> Response { return shutdown(); });
  connection.on_notification("initialized", [this](const Json&) { initialized(); });
  connection.on_notification("textDocument/didOpen", [this](const Json& params) { did_open(params); });
  connection.on_notification("textDocument/didChange", [this](const Json& params) { did_change(params); });
  connection.on_notification("textDocument/didSave", [](const Json&) {});
  connection.on_notification("textDocument/didClose", [this](const Json& params) { did_close(params); });
  connection.on_request("textDocument/hover",
                        [this](const Json& params, const RequestContext& context) { return hover(params, context); });
  connection.on_request("textDocument/definition", [this](const Json& params, const RequestContext& context) {
    return goto_definition(params, context);
  });
  connection.on_request("textDocument/prepareRename", [this](const Json& params, const RequestContext& context) {
    return prepare_rename(params, context);
  });
  connection.on_request("textDocument/rename",
                        [this](const Json& params, const RequestContext& context) { return rename(params, context); });
}

// --- Lifecycle -------------------------------------------------------------------

Json KivLanguageServer::initialize(const Json& params) {
  if (params.is_object()) {
    auto root_uri = params.find("rootUri");
    if (root_uri != params.end() && root_uri->is_string()) {
      if (auto path = uri_to_file_path(root_uri->get<std::string>())) {
        if (auto root = ProjectRoot::find_upwards(*path)) project_root_.set(std::move(root).value());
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
  std::vector<common::CommandError> refused;
  auto loaded = root->load_all_kiv_modules(&refused);
  if (!refused.empty()) {
    // One badly named file must not hide the whole project, nor go unseen.
    std::string message = "Left out of the project:";
    for (const common::CommandError& error : refused) message += "\n" + error.message();
    client_.notify("window/showMessage", Json{{"type", 1}, {"message", message}});
  }
  if (!loaded) return;

  std::vector<ModuleName> names;
  names.reserve(loaded->size());
  for (const auto& [name, text] : *loaded) names.push_back(name);
  {
    std::unique_lock lock(program_mutex_);
    if (texts_.empty()) {
      // The constructor orders the modules so that each is checked once.
      texts_ = *loaded;
      program_ = kiv::Program(std::move(loaded).value());
    } else {
      for (auto& [name, text] : *loaded) {
        // A document the editor opened already holds the editor's text.
        if (is_open(name)) continue;
        texts_.insert_or_assign(name, text);
        program_.update_module(name, std::move(text));
      }
    }
  }
  publish_all(*root, names);
}

// --- Documents -------------------------------------------------------------------

std::vector<ModuleName> KivLanguageServer::update(const ModuleName& module_name, std::string text) {
  std::unique_lock lock(program_mutex_);
  texts_.insert_or_assign(module_name, text);
  return program_.update_module(module_name, std::move(text));
}

void KivLanguageServer::did_open(const Json& params) {
  std::string uri = document_uri(params);
  std::string text = params.at("textDocument").at("text").get<std::string>();
  const ProjectRoot* root = project_root_.get();
  if (root == nullptr) return;
  auto module_name = uri_to_module_name(uri, *root);
  if (!module_name || !acceptable_text(text)) return;
  {
    std::lock_guard lock(open_mutex_);
    open_.insert(*module_name);
  }
  // The editor's text counts from now on, also where it is not what the
  // disk held at start-up.
  bool unchanged;
  {
    std::shared_lock lock(program_mutex_);
    auto held = texts_.find(*module_name);
    unchanged = held != texts_.end() && held->second == text;
  }
  if (unchanged) {
    publish_diagnostics(*root, module_name_to_uri(*module_name, *root));
    return;
  }
  publish_all(*root, update(*module_name, std::move(text)));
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
  publish_all(*root, update(*module_name, std::move(text)));
}

void KivLanguageServer::did_close(const Json& params) {
  std::string uri = document_uri(params);
  const ProjectRoot* root = project_root_.get();
  if (root == nullptr) return;
  if (auto module_name = uri_to_module_name(uri, *root)) {
    std::lock_guard lock(open_mutex_);
    open_.erase(*module_name);
  }
}

bool KivLanguageServer::is_open(const ModuleName& module_name) {
  std::lock_guard lock(open_mutex_);
  return open_.contains(module_name);
}

void KivLanguageServer::refresh_unopened(const ProjectRoot& root) {
  std::vector<ModuleName> closed;
  {
    std::shared_lock lock(program_mutex_);
    for (const auto& [name, text] : texts_) {
      if (!is_open(name)) closed.push_back(name);
    }
  }
  // Read without the lock; a file that is gone or unreadable keeps its text.
  std::vector<std::pair<ModuleName, std::string>> on_disk;
  for (ModuleName& name : closed) {
    auto text = project::read_utf8_file(root.directory / (name.text() + ".kiv"));
    if (text) on_disk.emplace_back(std::move(name), std::move(text).value());
  }
  std::erase_if(on_disk, [&](const auto& entry) {
    std::shared_lock lock(program_mutex_);
    auto held = texts_.find(entry.first);
    return held == texts_.end() || held->second == entry.second;
  });
  if (on_disk.empty()) return;

  std::vector<ModuleName> checked;
  {
    std::unique_lock lock(program_mutex_);
    for (auto& [name, text] : on_disk) {
      if (is_open(name)) continue;
      texts_.insert_or_assign(name, text);
      for (ModuleName& module : program_.update_module(name, std::move(text))) {
        if (std::find(checked.begin(), checked.end(), module) == checked.end()) checked.push_back(std::move(module));
      }
    }
  }
  publish_all(root, checked);
}

// --- Diagnostics -----------------------------------------------------------------

void KivLanguageServer::publish_all(const ProjectRoot& root, const std::vector<ModuleName>& modules) {
  for (const ModuleName& module : modules) publish_diagnostics(root, module_name_to_uri(module, root));
}

void KivLanguageServer::publish_diagnostics(const ProjectRoot& root, const std::string& uri) {
  auto module_name = uri_to_module_name(uri, root);
  if (!module_name) return;
  std::shared_lock lock(program_mutex_);
  Json diagnostics = Json::array();
  for (document::Diagnostic& diagnostic : program_.get_error_diagnostics(*module_name)) {
    diagnostics.push_back(Json{{"range", to_lsp_range(std::move(diagnostic.range))},
                               {"severity", 1},
                               {"source", "kiv"},
                               {"message", std::move(diagnostic.message)}});
  }
  // Held across the send, so that a later change is published after this.
  client_.notify("textDocument/publishDiagnostics", Json{{"uri", uri}, {"diagnostics", std::move(diagnostics)}});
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

Response KivLanguageServer::hover(const Json& params, const RequestContext& context) {
  auto target = query_target(params);
  if (!target) return Json(nullptr);
  std::shared_lock lock(program_mutex_);
  if (context.cancelled()) return Json(nullptr);
  auto info = program_.get_hover_info(target->module_name, target->position);
  if (!info) return Json(nullptr);
  return Json{{"contents", std::move(info->message)}, {"range", to_lsp_range(std::move(info->range))}};
}

Response KivLanguageServer::goto_definition(const Json& params, const RequestContext& context) {
  auto target = query_target(params);
  if (!target) return Json(nullptr);
  std::shared_lock lock(program_mutex_);
  if (context.cancelled()) return Json(nullptr);
  auto location = program_.get_definition_location(target->module_name, target->position);
  if (!location) return Json(nullptr);
  return Json{{"uri", module_name_to_uri(location->module_name, *target->root)},
              {"range", to_lsp_range(std::move(location->range))}};
}

Response KivLanguageServer::prepare_rename(const Json& params, const RequestContext& context) {
  auto target = query_target(params);
  if (!target) return Json(nullptr);
  std::shared_lock lock(program_mutex_);
  if (context.cancelled()) return Json(nullptr);
  auto symbol = program_.get_renameable_symbol(target->module_name, target->position);
  if (!symbol) return Json(nullptr);
  return Json{{"range", to_lsp_range(symbol->range)}, {"placeholder", std::string(symbol->name.as_str())}};
}

Response KivLanguageServer::rename(const Json& params, const RequestContext& context) {
  const std::string new_name = params.at("newName").get<std::string>();
  auto target = query_target(params);
  if (!target) return Json(nullptr);
  const ProjectRoot& root = *target->root;
  refresh_unopened(root);

  std::shared_lock lock(program_mutex_);
  if (context.cancelled()) return Json(nullptr);
  auto symbol = program_.get_renameable_symbol(target->module_name, target->position);
  if (!symbol) return Json(nullptr);
  if (auto refusal = refuse_new_name(symbol->name.as_str(), new_name)) {
    return ResponseError{error_code::INVALID_PARAMS, std::move(*refusal)};
  }
  auto locations = program_.get_rename_locations(target->module_name, target->position);
  if (!locations) return Json(nullptr);
  Json changes = Json::object();
  for (kiv::RenameLocation& location : *locations) {
    Json& edits = changes[module_name_to_uri(location.module_name, root)];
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
