/*
 * Pins the exact text the JSON writer produces for floats, strings, integers and containers in
 * both layouts. The float and string tables are also parsed back, so each row checks the spelling
 * and that the reader recovers the same value. Refused values are checked through their error
 * text. The last test passes larger documents to an outside oracle and expects identical text
 * back, which guards against the writer and reader agreeing on a shared mistake.
 */
#include "common/json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "common/json/reader.h"
#include "common/json/tests/oracle.h"

namespace {

using json::Ordered;
using json::Value;

std::string float_text(double d) {
  std::string out;
  json::append_float(out, d);
  return out;
}

// Lets doubles be compared by representation: `==` treats 0.0 and -0.0 as equal and would hide a
// lost sign.
std::uint64_t bits(double d) {
  std::uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

TEST(JsonWriter, FloatsTakeTheirShortestFormInTheWritersLayout) {
  // Some rows sit right at the layout limits. Doubles between 2^53 and 2^54 are 2 apart, so
  // 9999999999999998.0 is the last one below 1e16 and therefore the largest in plain form.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      // Plain decimal from 1e-5 up to 1e16, always with a fraction.
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-1.5, "-1.5"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {123.456, "123.456"},
      {100.0, "100.0"},
      {0.00001, "0.00001"},
      {0.000025, "0.000025"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      // Scientific outside it: shortest digits, no "+" and no leading zeros in the exponent.
      {1e16, "1e16"},
      {1.2345678901234568e17, "1.2345678901234568e17"},
      {1e21, "1e21"},
      {1.5e300, "1.5e300"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {9.999999999999999e-6, "9.999999999999999e-6"},
      {1e-7, "1e-7"},
      {-1e-7, "-1e-7"},
      {2.5e-100, "2.5e-100"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(float_text(c.value), c.text);
    const auto back = json::parse(c.text, json::Duplicates::Reject);
    ASSERT_TRUE(back) << c.text;
    // The kind has to survive too: "100" would come back as an integer, which is why the text must
    // be "100.0".
    ASSERT_TRUE(back->is_number_float()) << c.text;
    EXPECT_EQ(bits(back->get<double>()), bits(c.value)) << c.text;  // -0.0 keeps its sign
  }
}

TEST(JsonWriter, NonFiniteFloatsAreWrittenAsNull) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  for (const double d : {inf, -inf, std::nan("")}) EXPECT_EQ(float_text(d), "null");
  // A non-finite number does not fail the write as a bad string does; just that element turns into
  // null and its neighbours are kept.
  const Value v = {{"a", inf}, {"b", Value::array({std::nan(""), 1.0})}};
  EXPECT_EQ(*json::write_compact(v), R"({"a":null,"b":[null,1.0]})");
}

TEST(JsonWriter, StringsEscapeQuotesBackslashesAndControlCharacters) {
  const struct {
    // A std::string with an explicit length where needed, since one row holds a NUL byte at which
    // a C string would end. `text` can be a C string because NUL is escaped there.
    std::string raw;
    const char* text;
  } cases[] = {
      {"", R"("")"},
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x01\x0b\x1b\x1f", R"("\u0001\u000b\u001b\u001f")"},
      {"a/b\x7f", "\"a/b\x7f\""},  // slash and DEL, raw
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xE2\x80\xA8",
       "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xE2\x80\xA8\""},  // é € 😀 U+2028, raw
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::quoted(c.raw), c.text);
    // This path runs the UTF-8 check that `quoted` skips, so the raw strings in the table must be
    // valid UTF-8.
    EXPECT_EQ(*json::write_compact(Value(c.raw)), c.text);
    const auto back = json::parse(c.text, json::Duplicates::Reject);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(back->get<std::string>(), c.raw);
  }
}

TEST(JsonWriter, PrettyAndCompactLayouts) {
  Ordered v = Ordered::object();
  v["name"] = "x";
  v["list"] = {1, -2, 2.5, true, nullptr};
  v["empty_list"] = Ordered::array();
  v["empty_map"] = Ordered::object();
  // Having "z" before "a" below the top level shows that insertion order is kept there and,
  // further down, that `sorted` recurses.
  v["nested"] = {{"z", Ordered::array({Ordered::object({{"k", "v"}})})}, {"a", false}};

  EXPECT_EQ(*json::write_pretty(v),
            "{\n"
            "  \"name\": \"x\",\n"
            "  \"list\": [\n"
            "    1,\n"
            "    -2,\n"
            "    2.5,\n"
            "    true,\n"
            "    null\n"
            "  ],\n"
            "  \"empty_list\": [],\n"
            "  \"empty_map\": {},\n"
            "  \"nested\": {\n"
            "    \"z\": [\n"
            "      {\n"
            "        \"k\": \"v\"\n"
            "      }\n"
            "    ],\n"
            "    \"a\": false\n"
            "  }\n"
            "}");
  // `Ordered` keeps insertion order, `Value` byte order.
  EXPECT_EQ(
      *json::write_compact(v),
      R"({"name":"x","list":[1,-2,2.5,true,null],"empty_list":[],"empty_map":{},"nested":{"z":[{"k":"v"}],"a":false}})");
  EXPECT_EQ(
      *json::write_compact(json::sorted(v)),
      R"({"empty_list":[],"empty_map":{},"list":[1,-2,2.5,true,null],"name":"x","nested":{"a":false,"z":[{"k":"v"}]}})");
  // Scalars and empty containers at depth 0 must not pick up a line break or indent.
  EXPECT_EQ(*json::write_pretty(Value(7)), "7");
  EXPECT_EQ(*json::write_pretty(Value::array()), "[]");
  EXPECT_EQ(*json::write_pretty(Value::object()), "{}");
}

TEST(JsonWriter, IntegersAreWrittenByTheirKindAndFloatsAsFloats) {
  // Too large for int64, so it prints correctly only if the unsigned kind is read as unsigned.
  EXPECT_EQ(*json::write_compact(Value(std::numeric_limits<std::uint64_t>::max())),
            "18446744073709551615");
  EXPECT_EQ(*json::write_compact(Value(std::numeric_limits<std::int64_t>::min())),
            "-9223372036854775808");
  EXPECT_EQ(*json::write_compact(Value(3)), "3");
  EXPECT_EQ(*json::write_compact(Value(3.0)), "3.0");
  EXPECT_EQ(*json::write_compact(Ordered(-3)), "-3");
}

TEST(JsonWriter, InvalidUtf8IsAWriteErrorNotAnException) {
  // 0xC3 starts a two-byte sequence that is never completed. "ok" is written before it, so the
  // failure arrives with output already begun, and the result must still be an error rather than
  // partial text.
  const Value bad_string = {{"a", Value::array({"ok", "\xC3"})}};
  const Value bad_key = {{"\xFF", 1}};
  Ordered bad_ordered = Ordered::object();
  bad_ordered["k"] = "\xED\xA0\x80";  // a surrogate
  // `sorted` copies string bytes unchecked, so the surrogate is still there for the writer to
  // refuse.
  for (const auto& r : {json::write_compact(bad_string), json::write_pretty(bad_string),
                        json::write_compact(bad_key), json::write_pretty(json::sorted(bad_ordered)),
                        json::write_compact(bad_ordered)}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "string is not valid UTF-8");
  }
  // The low-level helper copies such bytes as they are; callers that need valid text check first.
  EXPECT_EQ(json::quoted("\xFF"), "\"\xFF\"");
  const auto binary = json::write_compact(Value::binary({1, 2}));
  ASSERT_FALSE(binary);
  EXPECT_EQ(binary.error(), "value has no JSON form");
}

// Python's json module reads the writer's text and writes it back byte for byte.
TEST(JsonWriterOracle, PythonWritesTheSameBytes) {
  // The floats stay in the range where both sides spell them alike. Python switches to an exponent
  // below 1e-4 and pads it, giving "1e-05" where this writer gives "0.00001", so a smaller number
  // here would fail without either side being wrong.
  Ordered v = Ordered::object();
  v["zeta"] =
      "tab\there \"quoted\" back\\slash /slash \x01\x1f\x7f \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 "
      "\xE2\x80\xA8";
  v["\xC3\xA9t\xC3\xA9"] = {{"b", Ordered::array({1, -2, 18446744073709551615ull, INT64_MIN})},
                            {"a", Ordered::array({0.5, 123.456, 1.0, -0.0, 0.0001, 1e15})}};
  v["alpha"] =
      Ordered::array({Ordered::array(), Ordered::object(), nullptr, true, false,
                      Ordered::object({{"y", Ordered::array({Ordered::array({"deep"})})}})});
  v["\n"] = "key with a line feed";

  const std::string pretty = *json::write_pretty(v);  // insertion order, which Python keeps
  EXPECT_EQ(json_test::oracle_of_text("pretty", pretty), pretty);
  // Byte order puts "\n" (0x0A) first, then "alpha" and "zeta", and last the key that starts with
  // 0xC3.
  const std::string compact = *json::write_compact(json::sorted(v));
  EXPECT_EQ(json_test::oracle_of_text("compact", compact), compact);
}

}  // namespace
