#pragma once
// Small helpers for tests that build values from JSON text and compare written text.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "common/json/reader.h"
#include "common/json/writer.h"

namespace json::testing {

// The value of `text`, which the test expects to parse (null, after a test failure, when not).
inline Value parse(std::string_view text, Duplicates duplicates = Duplicates::LastWins) {
  auto v = json::parse(text, duplicates);
  EXPECT_TRUE(v) << text;
  return v ? *v : Value();
}

// The same, with a duplicate member making the text invalid.
inline Value parse_strict(std::string_view text) {
  return testing::parse(text, Duplicates::Reject);
}

inline std::string compact(const Value& v) { return *write_compact(v); }
inline std::string compact(const Ordered& v) { return *write_compact(v); }

}  // namespace json::testing
