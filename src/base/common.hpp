#pragma once
// Small text helpers shared by every stage: UTF-8 checks and decoding, HTML
// escaping and the void-element list.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace base {

/// Base of payload-free kinds in tagged variants: all values are equal.
///
///     struct Empty : base::Tag {};
struct Tag {
  friend bool operator==(const Tag&, const Tag&) { return true; }
};

/// An owned, never-null T on the heap that copies deeply: a child slot in
/// recursive value types (`T` may be incomplete where `Box<T>` is declared).
template <typename T>
class Box {
 public:
  Box(T value) : ptr_(std::make_unique<T>(std::move(value))) {}
  Box(const Box& other) : ptr_(std::make_unique<T>(*other.ptr_)) {}
  Box(Box&& other) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) *ptr_ = *other.ptr_;
    return *this;
  }
  Box& operator=(Box&& other) noexcept = default;
  ~Box() = default;

  T& operator*() { return *ptr_; }
  const T& operator*() const { return *ptr_; }
  T* operator->() { return ptr_.get(); }
  const T* operator->() const { return ptr_.get(); }

  friend bool operator==(const Box& a, const Box& b) { return *a == *b; }

 private:
  std::unique_ptr<T> ptr_;
};

/// An optional value kept on the heap: one pointer where the value is
/// absent, for large members that most values of a type leave out (so that
/// a variant holding the type stays small). Copies are deep; reads and
/// writes as `std::optional` does.
template <typename T>
class HeapOptional {
 public:
  HeapOptional() = default;
  HeapOptional(std::nullopt_t) {}
  HeapOptional(T value) : ptr_(std::make_unique<T>(std::move(value))) {}
  HeapOptional(std::optional<T> value) {
    if (value) ptr_ = std::make_unique<T>(std::move(*value));
  }
  HeapOptional(const HeapOptional& other) : ptr_(other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr) {}
  HeapOptional(HeapOptional&&) noexcept = default;
  HeapOptional& operator=(const HeapOptional& other) {
    if (this != &other) ptr_ = other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr;
    return *this;
  }
  HeapOptional& operator=(HeapOptional&&) noexcept = default;
  ~HeapOptional() = default;

  template <typename... Args>
  T& emplace(Args&&... args) {
    ptr_ = std::make_unique<T>(std::forward<Args>(args)...);
    return *ptr_;
  }
  void reset() { ptr_.reset(); }

  bool has_value() const { return ptr_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  T& operator*() { return *ptr_; }
  const T& operator*() const { return *ptr_; }
  T* operator->() { return ptr_.get(); }
  const T* operator->() const { return ptr_.get(); }

  friend bool operator==(const HeapOptional& a, const HeapOptional& b) {
    return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
  }
  /// Against a plain value without boxing it first.
  friend bool operator==(const HeapOptional& a, const T& b) { return a.has_value() && *a == b; }

 private:
  std::unique_ptr<T> ptr_;
};

/// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates,
/// nothing above U+10FFFF). Text is checked with this where it enters the
/// system.
bool is_valid_utf8(std::string_view text);

/// The bytes of the well-formed UTF-8 character at byte `offset` of `bytes`
/// (1 to 4), or, negated, those of the maximal invalid sequence there: the
/// bytes that one U+FFFD stands for. `offset` must be inside `bytes`.
int utf8_sequence(std::string_view bytes, std::size_t offset);

/// `bytes` as UTF-8 text, each maximal invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

/// One character decoded from UTF-8.
struct DecodedChar {
  char32_t code_point;
  std::size_t length;  ///< bytes, 1 to 4
};

/// Decodes the character that begins at byte `offset` of `text`; a broken
/// invariant when `offset` is at the end or the bytes there are not UTF-8.
DecodedChar decode_utf8(std::string_view text, std::size_t offset);

/// Decodes the character that begins at byte `offset` of `text`; nothing
/// when `offset` is at the end or the bytes there are not UTF-8.
std::optional<DecodedChar> try_decode_utf8(std::string_view text, std::size_t offset);

/// Appends the UTF-8 encoding of `code_point`.
void append_utf8(std::string& out, char32_t code_point);

/// The UTF-8 encoding of `code_point`.
std::string utf8(char32_t code_point);

/// `text` with & < > " ' replaced by "&amp;", "&lt;", "&gt;", "&quot;" and
/// "&#39;"; every other character unchanged.
std::string escape_html(std::string_view text);

/// The size of `escape_html(text)`, without making it.
std::size_t escaped_html_size(std::string_view text);

/// Whether `tag_name` takes no closing tag (case-sensitive): one of HTML's
/// fourteen void elements, or `import` and `slot-default`, which templates
/// always write self-closed.
bool is_void_element(std::string_view tag_name);

}  // namespace base
