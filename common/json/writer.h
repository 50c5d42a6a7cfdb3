#pragma once
// Writing JSON text.
//
// Pretty: two-space indent, one member or element per line, `"key": value`, `[]` and `{}` when empty,
// no newline at the end. Compact: no white space at all. Members are written in the value's own
// order (ascending byte order for `Value`, insertion order for `Ordered`).
// Floats take their shortest round-trip form and always show a fraction or an exponent (1.0, 1e16,
// 1e-7, -0.0); non-finite floats are written as null. Strings escape `"` `\` and control characters
// (\b \f \n \r \t, others as \u00xx in lower-case hex); "/", DEL and non-ASCII are written raw.
// A string or key that is not valid UTF-8 makes the write fail.

#include <string>
#include <string_view>

#include "common/json/value.h"
#include "common/result.h"

namespace json {

Result<std::string> write_pretty(const Value& v);
Result<std::string> write_pretty(const Ordered& v);
Result<std::string> write_compact(const Value& v);
Result<std::string> write_compact(const Ordered& v);
// The compact text, or "null" for a value the writer refuses.
std::string compact_or_null(const Value& v);
std::string compact_or_null(const Ordered& v);

// Appends `s` as a JSON string literal, quotes included. Bytes that are not valid UTF-8 are copied
// as they are; callers that need valid output check first (`text::is_utf8`).
void append_quoted(std::string& out, std::string_view s);
std::string quoted(std::string_view s);

// Appends the float in the writer's layout (1.0, 0.00001, 1e16, 1.2345678901234568e17, -0.0).
// Non-finite values are appended as null.
void append_float(std::string& out, double d);

}  // namespace json
