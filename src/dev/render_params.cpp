/*
 * Turns a request body into RenderParams or a Rejection in one pass, without first building a tree
 * of the whole body. read() passes the reader object to nlohmann's SAX parser, whose callbacks
 * drive a small state machine: expect_ says what the next value stands for, and scalar() or
 * start_container() acts on it. A callback that returns false ends the parse, with the refusal
 * already stored in rejection_. TrackingIterator shares its count of bytes read with the reader,
 * which turns it into a line and column.
 */
#include "dev/render_params.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace dev {

namespace {

using json = nlohmann::json;

constexpr std::string_view SYNTAX_PHRASE = "Failed to parse the request body as JSON";
constexpr std::string_view SHAPE_PHRASE = "Failed to deserialize the JSON body into the target type";

/// An input iterator over the body that records how far the JSON reader has
/// read, since the SAX interface reports no positions of its own.
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator() = default;
  TrackingIterator(const char* at, std::size_t* furthest, const char* begin)
      : at_(at), furthest_(furthest), begin_(begin) {}

  // Reading the byte at offset n raises the count to n + 1, so the count is a length, not an
  // index. The parser works on copies of the iterator, which is why the count sits behind a
  // pointer; the maximum keeps it from falling if an earlier byte is read again.
  reference operator*() const {
    *furthest_ = std::max(*furthest_, static_cast<std::size_t>(at_ - begin_) + 1);
    return *at_;
  }
  TrackingIterator& operator++() {
    ++at_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator old = *this;
    ++at_;
    return old;
  }
  friend bool operator==(const TrackingIterator& a, const TrackingIterator& b) {
    return a.at_ == b.at_;
  }

 private:
  const char* at_ = nullptr;
  std::size_t* furthest_ = nullptr;
  const char* begin_ = nullptr;
};

/// One step of the path to the member at fault.
struct PathStep {
  bool is_index;
  std::string name;
  std::size_t index = 0;
};

/// What the next value read stands for.
enum class Expect {
  Body,
  Entrypoint,
  Params,
  ParamValue,
  Skipped,
  AfterBody,
};

/// One array or object of a parameter value under construction.
struct BuildFrame {
  // Points at root_value_ or at a value inside the parent frame's container. The parent gains no
  // element while this frame is open, so a growing array cannot move the value away from the
  // pointer.
  json* container;
  std::size_t next_index = 0;
  std::string pending_key;
};

class RenderParamsReader {
 public:
  explicit RenderParamsReader(std::string_view body) : body_(body) {}

  // Good for one call: the result is moved out and no state is reset.
  base::Expected<RenderParams, Rejection> read() {
    const char* begin = body_.data();
    TrackingIterator first(begin, &furthest_, begin);
    TrackingIterator last(begin + body_.size(), &furthest_, begin);
    // The last argument turns off the check for input after the value, so parsing stops once the
    // outermost value is complete.
    const bool ok = json::sax_parse(first, last, this, json::input_format_t::json, false);
    if (!ok || rejection_) {
      if (!rejection_) rejection_ = fail(400, "EOF while parsing a value", body_.size());
      return *rejection_;
    }
    return std::move(result_);
  }

  // The SAX interface of the JSON reader.
  bool null() {
    return scalar([](const json&) { return std::string("null"); }, json(nullptr));
  }
  bool boolean(bool value) {
    return scalar([value](const json&) { return std::string(value ? "boolean `true`" : "boolean `false`"); },
                  json(value));
  }
  bool number_integer(json::number_integer_t value) {
    return scalar([value](const json&) { return "integer `" + std::to_string(value) + "`"; }, json(value), true);
  }
  bool number_unsigned(json::number_unsigned_t value) {
    return scalar([value](const json&) { return "integer `" + std::to_string(value) + "`"; }, json(value), true);
  }
  bool number_float(json::number_float_t value, const std::string& text) {
    return scalar([&text](const json&) { return "floating point `" + text + "`"; }, json(value), true);
  }
  bool string(std::string& value) {
    return scalar([](const json& v) { return "string " + v.dump(); }, json(std::move(value)));
  }
  bool binary(json::binary_t&) { return true; }  // never produced by the text reader

  bool start_object(std::size_t) { return start_container(false); }
  bool start_array(std::size_t) { return start_container(true); }
  bool end_object() { return end_container(); }
  bool end_array() { return end_container(); }

  bool key(std::string& name) {
    // Tested first: inside a skipped member a name must not count as the body's own. In
    // {"extra":{"params":1}} the inner name leaves seen_params_ false.
    if (skip_depth_ > 0) return true;
    if (!building_.empty()) {
      building_.back().pending_key = name;
      path_.push_back({false, name});
      return true;
    }
    // Repeated names are not refused here or in nested objects: the later value replaces the
    // earlier one when it is stored.
    if (in_params_) {
      param_key_ = name;
      path_.push_back({false, name});
      expect_ = Expect::ParamValue;
      return true;
    }
    // A member of the body's own object.
    if (name == "entrypoint" || name == "params") {
      bool& seen = name == "entrypoint" ? seen_entrypoint_ : seen_params_;
      // Refused as soon as the name has been read: {"params":{},"params" stops at column 21.
      if (seen) return reject_here(422, "duplicate field `" + name + "`", false);
      seen = true;
      path_.push_back({false, name});
      expect_ = name == "entrypoint" ? Expect::Entrypoint : Expect::Params;
      return true;
    }
    // No path step is pushed for an unknown member, so none is popped when its value ends.
    expect_ = Expect::Skipped;
    return true;
  }

  bool parse_error(std::size_t byte, const std::string&, const nlohmann::detail::exception& error) {
    std::string message;
    if (dynamic_cast<const nlohmann::detail::out_of_range*>(&error) != nullptr) {
      // A number too large for a double, such as 1e400.
      message = "number out of range";
    } else {
      // The reader's message without its own "[json.exception...] ... column N: " prefix.
      message = error.what();
      if (auto colon = message.find(": "); colon != std::string::npos) {
        message = message.substr(colon + 2);
      }
    }
    // The parser's count can run past the body at the end of input; the cap keeps fail() from
    // indexing beyond it.
    rejection_ = fail(400, message, std::min(byte, body_.size()), true);
    return false;
  }

 private:
  /// Where reading stopped: the bytes the reader has taken. A number is
  /// only known to end once the byte after it has been read; that byte is
  /// not part of it.
  std::size_t position(bool after_number = false) const {
    std::size_t at = std::min(furthest_, body_.size());
    if (after_number && at > 0) {
      // For {"entrypoint": 5} the parser has taken 17 bytes when it reports the 5; the last is the
      // closing brace, so the position becomes 16. A number that ends the body has no byte after
      // it, and its last digit leaves the position as it is.
      const char last = body_[at - 1];
      const bool number_char = (last >= '0' && last <= '9') || last == '.' || last == 'e' ||
                               last == 'E' || last == '+' || last == '-';
      if (!number_char) --at;
    }
    return at;
  }

  // Steps params, items, index 2 and name give params.items[2].name; in the array form the text
  // starts with the element, as in [1].items.
  std::string path_text() const {
    std::string text;
    for (const PathStep& step : path_) {
      if (step.is_index) {
        text += "[" + std::to_string(step.index) + "]";
      } else {
        if (!text.empty()) text += ".";
        text += step.name;
      }
    }
    return text;
  }

  Rejection fail(int status, const std::string& message, std::size_t offset,
                 bool with_path = true) const {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
      if (body_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    std::string text(status == 422 ? SHAPE_PHRASE : SYNTAX_PHRASE);
    text += ": ";
    if (with_path && !path_.empty()) text += path_text() + ": ";
    text += message + " at line " + std::to_string(line) + " column " +
            std::to_string(offset - line_start);
    return {status, std::move(text)};
  }

  bool reject_here(int status, const std::string& message, bool with_path,
                   bool after_number = false) {
    rejection_ = fail(status, message, position(after_number), with_path);
    return false;
  }

  /// Steps into the next element of the array that holds the coming value.
  void enter_array_element() {
    if (!building_.empty() && building_.back().container->is_array()) {
      path_.push_back({true, {}, building_.back().next_index++});
    } else if (body_is_array_ && building_.empty() && !in_params_ && skip_depth_ == 0 &&
               expect_ != Expect::AfterBody) {
      const std::size_t index = body_elements_++;
      path_.push_back({true, {}, index});
      // In the array form the position gives the meaning: element 0 is the entrypoint, element 1
      // the params, and a third leads to the "trailing characters" refusal.
      expect_ = index == 0 ? Expect::Entrypoint : index == 1 ? Expect::Params : Expect::AfterBody;
    }
  }

  /// Places a finished parameter value and steps out of its path.
  void place_param_value(json value) {
    if (building_.empty()) {
      result_.params[param_key_] = std::move(value);
      path_.pop_back();
      expect_ = Expect::ParamValue;
      return;
    }
    BuildFrame& frame = building_.back();
    if (frame.container->is_array()) {
      frame.container->push_back(std::move(value));
    } else {
      (*frame.container)[frame.pending_key] = std::move(value);
    }
    // Undoes the one step that key() or enter_array_element() pushed for this value.
    path_.pop_back();
  }

  /// The value of a member or element is complete.
  void member_done() {
    if (!path_.empty()) path_.pop_back();
    expect_ = Expect::Body;
  }

  /// `describe` gives the value's text for a refusal; it is only called
  /// then, as most values are taken without one.
  template <typename Describe>
  bool scalar(Describe describe, json value, bool is_number = false) {
    // The depth test comes first: expect_ stays Skipped throughout a skipped container, and a
    // scalar inside it must not end the skip.
    if (skip_depth_ > 0) return true;
    if (expect_ == Expect::Skipped) {
      expect_ = Expect::Body;
      return true;
    }
    enter_array_element();
    switch (expect_) {
      // Reached only when the body itself is a bare value, such as 5: member names and array
      // elements change expect_ before their value gets here.
      case Expect::Body:
        return reject_here(422, "invalid type: " + describe(value) + ", expected struct RenderParams", false,
                           is_number);
      case Expect::Entrypoint:
        if (!value.is_string()) {
          return reject_here(422, "invalid type: " + describe(value) + ", expected a string", true,
                             is_number);
        }
        result_.entrypoint = value.get<std::string>();
        member_done();
        return true;
      case Expect::Params:
        return reject_here(422, "invalid type: " + describe(value) + ", expected a map", true, is_number);
      case Expect::ParamValue:
        place_param_value(std::move(value));
        return true;
      case Expect::AfterBody:
        return reject_here(400, "trailing characters", false, is_number);
      case Expect::Skipped:
        break;
    }
    return true;
  }

  bool start_container(bool is_array) {
    if (skip_depth_ > 0 || expect_ == Expect::Skipped) {
      // Skipped members are only checked for well-formedness, at any depth.
      ++skip_depth_;
      return true;
    }
    enter_array_element();
    const char* found = is_array ? "sequence" : "map";
    // The body's own container raises depth_ to 1, so level 127 is accepted and level 128 refused.
    // An array element's step is already on the path, so the text names it.
    if (depth_ + 1 > MAX_BODY_DEPTH) return reject_here(400, "recursion limit exceeded", true);
    switch (expect_) {
      case Expect::Body:
        ++depth_;
        if (is_array) {
          body_is_array_ = true;
        }
        return true;
      case Expect::Entrypoint:
        return reject_here(422, std::string("invalid type: ") + found + ", expected a string",
                           true);
      case Expect::Params:
        if (is_array) {
          return reject_here(422, "invalid type: sequence, expected a map", true);
        }
        ++depth_;
        in_params_ = true;
        expect_ = Expect::ParamValue;
        return true;
      case Expect::ParamValue: {
        ++depth_;
        json container = is_array ? json::array() : json::object();
        if (building_.empty()) {
          root_value_ = std::move(container);
          building_.push_back({&root_value_, 0, {}});
        } else {
          BuildFrame& frame = building_.back();
          // Taken before building_ grows, since push_back may move the frames and leave `frame`
          // dangling.
          json* placed;
          if (frame.container->is_array()) {
            frame.container->push_back(std::move(container));
            placed = &frame.container->back();
          } else {
            placed = &((*frame.container)[frame.pending_key] = std::move(container));
          }
          building_.push_back({placed, 0, {}});
        }
        return true;
      }
      case Expect::AfterBody:
        return reject_here(400, "trailing characters", false);
      case Expect::Skipped:
        break;
    }
    return true;
  }

  bool end_container() {
    if (skip_depth_ > 0) {
      if (--skip_depth_ == 0) expect_ = Expect::Body;
      return true;
    }
    --depth_;
    // Containers close from the inside out: a value under construction, then params, then the
    // body.
    if (!building_.empty()) {
      building_.pop_back();
      if (building_.empty()) {
        result_.params[param_key_] = std::move(root_value_);
        expect_ = Expect::ParamValue;
      }
      path_.pop_back();
      return true;
    }
    if (in_params_) {
      in_params_ = false;
      member_done();
      return true;
    }
    // The body itself ends.
    if (body_is_array_) {
      if (body_elements_ < 2) {
        return reject_here(422,
                           "invalid length " + std::to_string(body_elements_) +
                               ", expected struct RenderParams with 2 elements",
                           false);
      }
    } else {
      // With both members missing, as in {}, only `entrypoint` is reported.
      if (!seen_entrypoint_) return reject_here(422, "missing field `entrypoint`", false);
      if (!seen_params_) return reject_here(422, "missing field `params`", false);
    }
    expect_ = Expect::AfterBody;
    return true;
  }

  // A view: the caller's text must outlive the reader, while the result holds its own copies.
  std::string_view body_;
  std::size_t furthest_ = 0;
  std::optional<Rejection> rejection_;
  RenderParams result_;

  Expect expect_ = Expect::Body;
  // Open containers, the body's own included; skipped ones are counted in skip_depth_ instead.
  std::size_t depth_ = 0;
  std::size_t skip_depth_ = 0;
  bool body_is_array_ = false;
  std::size_t body_elements_ = 0;
  bool seen_entrypoint_ = false;
  bool seen_params_ = false;
  bool in_params_ = false;
  std::string param_key_;
  // Holds a parameter that is an array or object while it is built. The frames point into it, so
  // it is moved to result_ only after the last one is popped.
  json root_value_;
  std::vector<BuildFrame> building_;
  std::vector<PathStep> path_;
};

}  // namespace

base::Expected<RenderParams, Rejection> read_render_params(std::string_view body) {
  return RenderParamsReader(body).read();
}

}  // namespace dev
