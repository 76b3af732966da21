#pragma once
// What `kiv compile` would report for a project's texts, and a rename's
// workspace edit applied to them, so that a test can tell whether the edit
// keeps the project checking as it did.

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lsp/uri.hpp"
#include "program/program.hpp"
#include "project/project_root.hpp"

namespace lsp_test {

/// The byte offset in `text` of a protocol position (UTF-16 columns).
inline std::size_t byte_offset(const std::string& text, const nlohmann::json& position) {
  std::size_t at = 0;
  for (int line = position["line"]; line > 0; --line) at = text.find('\n', at) + 1;
  for (int units = position["character"]; units > 0;) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    units -= length == 4 ? 2 : 1;
    at += length;
  }
  return at;
}

/// `text` with the text edits applied, their ranges read in `text` as given.
inline std::string apply_edits(std::string text, const nlohmann::json& edits) {
  std::vector<std::tuple<std::size_t, std::size_t, std::string>> spans;
  for (const nlohmann::json& edit : edits) {
    spans.emplace_back(byte_offset(text, edit["range"]["start"]), byte_offset(text, edit["range"]["end"]),
                       edit["newText"].get<std::string>());
  }
  std::sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return std::get<0>(a) > std::get<0>(b); });
  for (const auto& [start, end, new_text] : spans) text.replace(start, end - start, new_text);
  return text;
}

/// Every error of the modules, as "module: message", module by module.
inline std::vector<std::string> errors_of(project::ModuleMap modules) {
  program::Program program(std::move(modules));
  std::vector<std::string> errors;
  for (const kiv::ModuleName& name : program.module_names()) {
    for (const document::Diagnostic& error : program.get_error_diagnostics(name)) {
      errors.push_back(name.text() + ": " + error.message);
    }
  }
  return errors;
}

/// The texts of the project below `root`: its files, except where the
/// editor holds a text (by path relative to the root).
inline project::ModuleMap project_texts(const std::filesystem::path& root,
                                        const std::map<std::string, std::string>& editor_texts = {}) {
  auto project = project::ProjectRoot::from(root);
  if (!project) {
    ADD_FAILURE() << project.error().report();
    return {};
  }
  auto modules = project->load_all_kiv_modules();
  if (!modules) {
    ADD_FAILURE() << modules.error().report();
    return {};
  }
  for (const auto& [relative, text] : editor_texts) {
    auto name = project->path_to_module_name(project->directory / relative);
    if (!name) {
      ADD_FAILURE() << relative;
      continue;
    }
    modules->insert_or_assign(std::move(name).value(), text);
  }
  return std::move(modules).value();
}

/// Expects the rename's `workspace_edit`, applied to the project's texts,
/// to leave exactly the errors they had: a rename never breaks the project.
inline void expect_edit_keeps_errors(const std::filesystem::path& root, const nlohmann::json& workspace_edit,
                                     const std::map<std::string, std::string>& editor_texts = {}) {
  ASSERT_TRUE(workspace_edit.contains("changes")) << workspace_edit.dump();
  project::ModuleMap texts = project_texts(root, editor_texts);
  const std::vector<std::string> before = errors_of(texts);
  auto project = project::ProjectRoot::from(root);
  ASSERT_TRUE(project);
  for (const auto& [document_uri, edits] : workspace_edit["changes"].items()) {
    auto path = lsp::uri_to_file_path(document_uri);
    ASSERT_TRUE(path) << document_uri;
    auto name = project->path_to_module_name(*path);
    ASSERT_TRUE(name) << document_uri;
    auto text = texts.find(name.value());
    ASSERT_NE(text, texts.end()) << document_uri;
    text->second = apply_edits(text->second, edits);
  }
  EXPECT_EQ(errors_of(std::move(texts)), before) << workspace_edit.dump();
}

}  // namespace lsp_test
