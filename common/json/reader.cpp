#include "common/json/reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

namespace json {

// Records where each value begins while the builder places it. Members of objects keep their
// address from the start; elements of an array may still move while the array grows, so theirs are
// taken when the array closes.
class SourceMapBuilder {
 public:
  SourceMapBuilder(SourceMap& map, std::string_view text) : map_(map), text_(text) {
    map_ = SourceMap{};
    map_.line_starts_.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n') map_.line_starts_.push_back(i + 1);
  }

  // Every event of the lexer ends here; the next value begins after it, past white space and the
  // separators `:` and `,`.
  void event_ended(std::size_t consumed) { last_end_ = consumed; }

  std::size_t value_start() const {
    const auto start = text_.find_first_not_of(" \t\r\n:,", last_end_);
    return start == std::string_view::npos ? text_.size() : start;
  }

  void placed_root(std::size_t start) { map_.root_offset_ = start; }
  void placed_member(const Value* member, std::size_t start) { map_.offsets_[member] = start; }
  void placed_element(std::size_t start) { elements_.back().push_back(start); }

  void opened(bool array) {
    if (array) elements_.emplace_back();
  }
  void closed(const Value& container) {
    if (!container.is_array()) return;
    const auto& starts = elements_.back();
    for (std::size_t i = 0; i < starts.size(); ++i) map_.offsets_[&container[i]] = starts[i];
    elements_.pop_back();
  }

 private:
  SourceMap& map_;
  std::string_view text_;
  std::size_t last_end_ = 0;
  std::vector<std::vector<std::size_t>> elements_;  // starts of the open arrays' elements
};

namespace {

// Walks the text for the lexer and records how far it has read, so that errors found by the builder
// (a duplicate key, too deep a nesting) get the position the lexer had reached.
// The lexer takes a NUL byte for the end of the input, which would let anything after it pass. A
// raw NUL is never valid JSON, so it is handed over as 0x01, which the lexer refuses in the same
// places and for the same reasons (a control character in a string, an unexpected byte elsewhere).
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  TrackingIterator(const char* p, const char** cursor) : p_(p), cursor_(cursor) {}

  char operator*() const { return *p_ == '\0' ? '\x01' : *p_; }
  TrackingIterator& operator++() {
    *cursor_ = ++p_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const TrackingIterator& o) const { return p_ == o.p_; }

 private:
  const char* p_;
  const char** cursor_;
};

// What went wrong, from the context and the detail of the lexer's and parser's own message
// ("syntax error while parsing <context> - <detail>; expected <token>").
std::string describe_syntax_error(const std::string& what) {
  const auto context_at = what.find("while parsing ");
  const auto dash = what.find(" - ");
  if (context_at == std::string::npos || dash == std::string::npos) return "expected value";
  const std::string context = what.substr(context_at + 14, dash - context_at - 14);
  std::string_view detail = std::string_view(what).substr(dash + 3);
  detail = detail.substr(0, detail.find("; last read: "));  // the token read may hold any text
  const auto has = [&](std::string_view s) { return detail.find(s) != std::string_view::npos; };

  if (context == "value" && what.ends_with("; expected end of input")) return "trailing characters";
  if (detail.starts_with("unexpected end of input")) {
    if (context == "value") return "EOF while parsing a value";
    if (context == "array") return "EOF while parsing a list";
    return "EOF while parsing an object";
  }
  // A token in the wrong place: what was due there, not what the lexer made of the token.
  if (context == "array") return "expected `,` or `]`";
  if (context == "object") return "expected `,` or `}`";
  if (context == "object separator") return "expected `:`";

  if (has("missing closing quote")) return "EOF while parsing a string";
  if (has("control character"))
    return "control character (\\u0000-\\u001F) found while parsing a string";
  if (has("must be followed by 4 hex digits") || has("forbidden character after backslash"))
    return "invalid escape";
  if (has("surrogate") || has("ill-formed UTF-8")) return "invalid unicode code point";
  if (has("invalid number")) return "invalid number";
  return context == "object key" ? "key must be a string" : "expected value";
}

// Builds the value from the lexer's events without recursion: `stack_` holds the open arrays and
// objects, innermost last.
class Builder {
 public:
  Builder(Duplicates duplicates, const char* begin, const char* const* cursor,
          SourceMapBuilder* where)
      : duplicates_(duplicates), begin_(begin), cursor_(cursor), where_(where) {}

  bool null() { return scalar(nullptr); }
  bool boolean(bool b) { return scalar(b); }
  // The lexer hands every integer written with a minus sign here, "-0" included; non-negative
  // integers are kept unsigned.
  bool number_integer(std::int64_t i) {
    return i >= 0 ? scalar(static_cast<std::uint64_t>(i)) : scalar(i);
  }
  bool number_unsigned(std::uint64_t u) { return scalar(u); }
  bool number_float(double d, const std::string&) { return scalar(d); }
  bool string(std::string& s) { return scalar(std::move(s)); }
  // Binary values come only from the binary formats, never from JSON text.
  bool binary(Value::binary_t&) { return fail("expected value", consumed()); }

  bool start_object(std::size_t) { return open(Value::object()); }
  bool start_array(std::size_t) { return open(Value::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& k) {
    Value& object = *stack_.back();
    if (duplicates_ == Duplicates::Reject && object.contains(k))
      return fail(fmt::format("duplicate field `{}`", k), consumed());
    member_ = &object[std::move(k)];
    return event_ended();
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    // 406: a float beyond the range of a double.
    if (e.id == 406) return fail("number out of range", position);
    return fail(describe_syntax_error(e.what()), position);
  }

  Value take() { return std::move(root_); }
  const std::optional<std::pair<std::string, std::size_t>>& error() const { return error_; }

 private:
  std::size_t consumed() const { return static_cast<std::size_t>(*cursor_ - begin_); }

  bool fail(std::string description, std::size_t offset) {
    error_.emplace(std::move(description), offset);
    return false;
  }

  bool event_ended() {
    if (where_ != nullptr) where_->event_ended(consumed());
    return true;
  }

  bool scalar(Value v) {
    put(std::move(v));
    return event_ended();
  }

  // Places a scalar or a new container where the next value belongs; returns it.
  Value* put(Value v) {
    const std::size_t start = where_ != nullptr ? where_->value_start() : 0;
    if (stack_.empty()) {
      root_ = std::move(v);
      if (where_ != nullptr) where_->placed_root(start);
      return &root_;
    }
    Value& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      if (where_ != nullptr) where_->placed_element(start);
      return &parent.back();
    }
    *member_ = std::move(v);
    if (where_ != nullptr) where_->placed_member(member_, start);
    return member_;
  }

  bool open(Value container) {
    if (stack_.size() >= static_cast<std::size_t>(kMaxDepth))
      return fail("recursion limit exceeded", consumed());
    const bool array = container.is_array();
    stack_.push_back(put(std::move(container)));
    if (where_ != nullptr) where_->opened(array);
    return event_ended();
  }

  bool close() {
    if (where_ != nullptr) where_->closed(*stack_.back());
    stack_.pop_back();
    return event_ended();
  }

  Duplicates duplicates_;
  const char* begin_;
  const char* const* cursor_;
  SourceMapBuilder* where_;
  Value root_;
  std::vector<Value*> stack_;
  Value* member_ = nullptr;
  std::optional<std::pair<std::string, std::size_t>> error_;
};

ParseError error_at(std::string description, std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());  // the lexer counts the end of input as a read
  const std::string_view before = text.substr(0, offset);
  const auto last_newline = before.rfind('\n');
  const std::size_t line =
      1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t column =
      last_newline == std::string_view::npos ? offset : offset - last_newline - 1;
  return ParseError{std::move(description), line, column};
}

}  // namespace

std::string ParseError::message() const {
  if (line == 0) return description;
  return fmt::format("{} at line {} column {}", description, line, column);
}

std::string SourceMap::place(const Value* v, const Value& root) const {
  std::size_t offset = root_offset_;
  if (v != &root) {
    const auto it = offsets_.find(v);
    if (it == offsets_.end()) return {};
    offset = it->second;
  }
  if (line_starts_.empty()) return {};
  const auto line = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
  return fmt::format(" at line {} column {}", line - line_starts_.begin(),
                     offset + 1 - *(line - 1));
}

Result<Value, ParseError> parse(std::string_view text, Duplicates duplicates, SourceMap* where) {
  // The lexer would skip a byte-order mark without a word; the text must start with the value.
  if (text.starts_with("\xEF\xBB\xBF"))
    return Err(error_at("byte order mark is not allowed", text, 1));

  const char* cursor = text.data();
  std::optional<SourceMapBuilder> positions;
  if (where != nullptr) positions.emplace(*where, text);
  Builder builder(duplicates, text.data(), &cursor, positions ? &*positions : nullptr);
  const bool ok = Value::sax_parse(TrackingIterator(text.data(), &cursor),
                                   TrackingIterator(text.data() + text.size(), &cursor), &builder,
                                   Value::input_format_t::json, /*strict=*/true,
                                   /*ignore_comments=*/false);
  if (!ok) {
    assert(builder.error());  // the parser stops only through the builder's callbacks
    const auto& [description, offset] = *builder.error();
    return Err(error_at(description, text, offset));
  }
  return builder.take();
}

}  // namespace json
