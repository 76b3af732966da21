// The language server's memory in a long session, in this process: the
// global allocation functions of this test program count the bytes that
// are live, and a server on a Connection of its own is driven over pipes.

#include <malloc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>

#include "lsp/lsp_client.hpp"
#include "lsp/served_connection.hpp"
#include "lsp/server.hpp"

namespace {

/// Bytes allocated with `new` and not yet deleted, in the whole program.
std::atomic<std::int64_t> live_bytes{0};

void* counted(void* block) {
  if (block != nullptr) live_bytes.fetch_add(static_cast<std::int64_t>(malloc_usable_size(block)));
  return block;
}

void* allocate(std::size_t size) { return counted(std::malloc(size == 0 ? 1 : size)); }

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
  void* block = nullptr;
  const std::size_t align = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
  if (::posix_memalign(&block, align, size == 0 ? 1 : size) != 0) return nullptr;
  return counted(block);
}

void release(void* block) noexcept {
  if (block == nullptr) return;
  live_bytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(block)));
  std::free(block);
}

void* or_throw(void* block) {
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

// Every replaceable form, so that no allocation escapes the count and no
// block is freed by a form that did not count it.
void* operator new(std::size_t size) { return or_throw(allocate(size)); }
void* operator new[](std::size_t size) { return or_throw(allocate(size)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return or_throw(allocate_aligned(size, alignment)); }
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return or_throw(allocate_aligned(size, alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate_aligned(size, alignment);
}
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete(void* block, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { release(block); }

namespace {

using lsp_test::Json;

TEST(LspServerMemory, TheServerHoldsOneCopyOfAModulesText_LongSessions) {
  constexpr std::int64_t text_size = std::int64_t{16} << 20;
  const auto page = [](char fill) {
    return "<big-page>" + std::string(static_cast<std::size_t>(text_size), fill) + "</big-page>\n";
  };
  lsp_test::TempProject project;
  std::ofstream(project.root() / "kiv.toml") << "[target.javascript]\noutput = \"out.js\"\n";
  std::ofstream(project.root() / "big.kiv") << page('a');
  const std::string uri = "file://" + (project.root() / "big.kiv").string();

  lsp_test::Served served;
  // No rename is asked for, so no target's names are needed.
  lsp::KivLanguageServer server{lsp::Client(served.connection()), nullptr};
  server.register_handlers(served.connection());
  served.start();
  lsp_test::Peer& peer = served.peer();
  peer.request("initialize", Json{{"rootUri", "file://" + project.root().string()}});
  // A request answered after a notification shows that its handler, which
  // runs before the next message is read, has finished and freed what it
  // only needed for a while.
  const auto settled = [&] {
    Json answer = peer.request("textDocument/hover", Json{{"textDocument", {{"uri", uri}}},
                                                           {"position", {{"line", 0}, {"character", 0}}}});
    EXPECT_TRUE(answer.contains("result")) << answer.dump();
    return live_bytes.load();
  };
  const std::int64_t before = settled();
  const auto expect_one_copy = [&](const char* when) {
    SCOPED_TRACE(when);
    const std::int64_t held = settled() - before;
    EXPECT_GE(held, text_size);
    EXPECT_LT(held, text_size + text_size / 2);
  };

  peer.notify("initialized", Json::object());
  EXPECT_EQ(peer.diagnostics(1).size(), 1u);
  expect_one_copy("loaded from disk");

  peer.notify("textDocument/didChange", Json{{"textDocument", {{"uri", uri}, {"version", 2}}},
                                             {"contentChanges", {{{"text", page('b')}}}}});
  EXPECT_EQ(peer.diagnostics(1).size(), 1u);
  expect_one_copy("changed by the editor");

  // Opened with the text the server holds: nothing is checked or kept.
  peer.notify("textDocument/didOpen",
              Json{{"textDocument", {{"uri", uri}, {"languageId", "kiv"}, {"version", 3}, {"text", page('b')}}}});
  EXPECT_EQ(peer.diagnostics(1).size(), 1u);
  expect_one_copy("opened as it is");

  // Closed without saving: the disk's text replaces the editor's.
  peer.notify("textDocument/didClose", Json{{"textDocument", {{"uri", uri}}}});
  EXPECT_EQ(peer.diagnostics(1).size(), 1u);
  expect_one_copy("closed, read from disk again");

  served.close_input();
  EXPECT_TRUE(served.join());
}

}  // namespace
