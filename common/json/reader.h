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

Result<Value, ParseError> parse(std::string_view text, Duplicates duplicates);

}  // namespace json
