#pragma once
// Documents that live until the test program ends. Ranges only point at
// their document, so a helper that hands back ranges (tokens, trees, parse
// results) over a text it made keeps that text here.

#include <deque>
#include <mutex>
#include <string>

#include "document/document_info.hpp"

namespace test_support {

inline const document::DocumentInfoPtr& kept_document(std::string text) {
  static std::mutex mutex;
  static std::deque<document::DocumentInfoPtr> kept;
  document::DocumentInfoPtr made = document::DocumentInfo::create(std::move(text));
  std::lock_guard lock(mutex);
  return kept.emplace_back(std::move(made));
}

}  // namespace test_support
