#pragma once
// Reading JSON text into a `json::Value`.
//
// The text must hold exactly one value, surrounded only by JSON white space. A leading byte-order
// mark is an error, arrays and objects nest at most `kMaxDepth` levels (deeper input fails without
// recursing), and numbers keep their kind: unsigned and negative integers and floats stay apart.
// A number too large for a double is an error, never infinity.
//
// Known departure: "-0" is read as the integer 0 (the lexer reports it as an integer and drops the
// sign), so it passes where a non-negative integer is expected. "-0.0" stays the float -0.0.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json/value.h"
#include "common/result.h"

namespace json {

inline constexpr int kMaxDepth = 127;

enum class Duplicates {
  Reject,    // a key given twice in one object is an error: "duplicate field `k`" (store files)
  LastWins,  // the last occurrence of a key wins (socket frames)
};

struct ParseError {
  std::string description;  // e.g. "EOF while parsing a value"
  std::size_t line = 0;     // 1-based; 0 when there is no position
  std::size_t column = 0;   // bytes consumed on that line

  // The description, then " at line L column C" when line is not 0.
  std::string message() const;
};

// Where each value of a parsed text begins, so that a value which parsed but does not fit its
// record can be named by its place: " at line L column C", with C the bytes up to and including the
// value's first byte on its line (the position a syntax error at that byte would have).
class SourceMap {
 public:
  // " at line L column C" for `v`, a value of the document whose root is `root`; empty for a value
  // that is not part of it (a copy, a value built in code).
  std::string place(const Value* v, const Value& root) const;

 private:
  friend class SourceMapBuilder;
  std::vector<std::size_t> line_starts_;  // byte offset of each line's first byte
  std::unordered_map<const Value*, std::size_t> offsets_;
  std::size_t root_offset_ = 0;
};

// With `where`, also records where each value begins. Addresses are kept, so the map holds only
// while the returned value is not changed.
Result<Value, ParseError> parse(std::string_view text, Duplicates duplicates,
                                SourceMap* where = nullptr);

}  // namespace json
