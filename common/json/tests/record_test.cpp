/*
 * Checks that readers built from `json::Fields`, `json::variant` and the scalar and container
 * helpers give the right values and the exact error wording. Most checks parse a text with `read`,
 * pass it through `json::decode` and compare either the result or, through `message`, the error.
 * `read_item`, `read_single` and `read_fit` are small sample readers shared by the tests. The last
 * test parses with a `json::SourceMap` too, and expects messages to end with the place of the
 * value at fault.
 */
#include "common/json/record.h"

#include <gtest/gtest.h>

#include <array>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json/reader.h"

namespace {

using json::Value;

// The text itself must be valid JSON without duplicate keys; otherwise the test fails here and
// goes on with null, so a later mismatch about null points back to the text.
Value read(std::string_view text) {
  auto r = json::parse(text, json::Duplicates::Reject);
  EXPECT_TRUE(r) << text << ": " << r.error().message();
  return r ? *r : Value();
}

// The message of decoding `text` with `reader`, or "ok".
template <class F>
std::string message(std::string_view text, F reader) {
  // `json::decode` catches the `DecodeError` that the reader throws; calling the reader directly
  // would let the exception escape. The parsed value is a temporary that ends with this statement,
  // and only success or the message is looked at afterwards.
  const auto r = json::decode(read(text), reader);
  return r ? "ok" : r.error();
}

// The members stand in the same order as the names and the braced values in `read_item`. That
// initialization goes by position, so reordering them here means reordering them there.
struct Item {
  std::string path;
  std::uint32_t size = 0;
  bool loop = false;
  std::optional<std::string> label;
};

// The name list gives the positions for the array form, so its order is part of the format. Braced
// values are evaluated left to right, so when both required members are absent the error names
// `path`. The four members cover the three ways to treat absence: an error, a fallback and none.
Item read_item(const Value& v) {
  json::Fields f(v, "struct Item", {"path", "size", "loop", "label"});
  return {f.required("path", json::string), f.required("size", json::integer<std::uint32_t>),
          f.optional("loop", json::boolean, false), f.nullable("label", json::string)};
}

// With a single member, this record shows the singular "1 element" and how an array is refused for
// being one too long.
struct Single {
  std::string name;
};

Single read_single(const Value& v) {
  json::Fields f(v, "struct Single", {"name"});
  return {f.required("name", json::string)};
}

// The enumerators count from 0 and must match `kFitWords` one for one, because `json::unit_enum`
// casts the index of the word found to the enumeration: "Stretch" is at index 2 and becomes
// `Fit::Stretch`.
enum class Fit { Fill, Fit, Stretch };

constexpr std::array<std::string_view, 3> kFitWords{"Fill", "Fit", "Stretch"};

Fit read_fit(const Value& v) { return json::unit_enum<Fit>(v, kFitWords); }

// --- scalars -----------------------------------------------------------------------------------

TEST(JsonRecord, InvalidTypeNamesWhatTheValueIs) {
  // The kind is checked before the range, so 1e20 is reported as a wrong type although it is also
  // far too large. Strings are shown in escaped JSON form, which keeps a newline in the value from
  // breaking the message.
  const auto u32 = json::integer<std::uint32_t>;
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"null", "invalid type: null, expected u32"},
      {"true", "invalid type: boolean `true`, expected u32"},
      {"1.5", "invalid type: floating point `1.5`, expected u32"},
      {"1.0", "invalid type: floating point `1.0`, expected u32"},
      {"1e20", "invalid type: floating point `1e20`, expected u32"},
      {R"("a")", R"(invalid type: string "a", expected u32)"},
      {R"("q\"\n")", R"(invalid type: string "q\"\n", expected u32)"},
      {"[1]", "invalid type: sequence, expected u32"},
      {"{}", "invalid type: map, expected u32"},
  };
  for (const auto& c : cases) EXPECT_EQ(message(c.text, u32), c.message) << c.text;

  EXPECT_EQ(message("5", json::string), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(message("-5", json::boolean), "invalid type: integer `-5`, expected a boolean");
  EXPECT_EQ(message("false", json::f64), "invalid type: boolean `false`, expected f64");
  // The text 7 is held as an integer, and `json::f64` converts it, whereas the integer readers do
  // not take floating point in return.
  EXPECT_EQ(json::decode(read("7"), json::f64).value(), 7.0);  // any number is an f64
}

TEST(JsonRecord, IntegersAreCheckedAgainstTheirRange) {
  // Each row lists the outcome for five target types. 255 is the u8 maximum but exceeds 127 for
  // i8; -129 is one below the i8 minimum. 18446744073709551615 must be refused for i64 rather than
  // wrap to -1, which is why the upper bound is compared as unsigned.
  const struct {
    std::string text;
    std::string u8, u32, u64, i8, i64;  // "ok" or the message
  } cases[] = {
      {"0", "ok", "ok", "ok", "ok", "ok"},
      {"-0", "ok", "ok", "ok", "ok", "ok"},  // read as the integer 0
      {"255", "ok", "ok", "ok", "invalid value: integer `255`, expected i8", "ok"},
      {"256", "invalid value: integer `256`, expected u8", "ok", "ok",
       "invalid value: integer `256`, expected i8", "ok"},
      {"4294967296", "invalid value: integer `4294967296`, expected u8",
       "invalid value: integer `4294967296`, expected u32", "ok",
       "invalid value: integer `4294967296`, expected i8", "ok"},
      {"18446744073709551615", "invalid value: integer `18446744073709551615`, expected u8",
       "invalid value: integer `18446744073709551615`, expected u32", "ok",
       "invalid value: integer `18446744073709551615`, expected i8",
       "invalid value: integer `18446744073709551615`, expected i64"},
      {"-1", "invalid value: integer `-1`, expected u8",
       "invalid value: integer `-1`, expected u32", "invalid value: integer `-1`, expected u64",
       "ok", "ok"},
      {"-129", "invalid value: integer `-129`, expected u8",
       "invalid value: integer `-129`, expected u32", "invalid value: integer `-129`, expected u64",
       "invalid value: integer `-129`, expected i8", "ok"},
      {"-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected u8",
       "invalid value: integer `-9223372036854775808`, expected u32",
       "invalid value: integer `-9223372036854775808`, expected u64",
       "invalid value: integer `-9223372036854775808`, expected i8", "ok"},
      {"1.0", "invalid type: floating point `1.0`, expected u8",
       "invalid type: floating point `1.0`, expected u32",
       "invalid type: floating point `1.0`, expected u64",
       "invalid type: floating point `1.0`, expected i8",
       "invalid type: floating point `1.0`, expected i64"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message(c.text, json::integer<std::uint8_t>), c.u8) << c.text;
    EXPECT_EQ(message(c.text, json::integer<std::uint32_t>), c.u32) << c.text;
    EXPECT_EQ(message(c.text, json::integer<std::uint64_t>), c.u64) << c.text;
    EXPECT_EQ(message(c.text, json::integer<std::int8_t>), c.i8) << c.text;
    EXPECT_EQ(message(c.text, json::integer<std::int64_t>), c.i64) << c.text;
  }
  // "ok" shows only that a number was accepted, so the values at two extremes are compared as
  // well, to catch a cast that changes them.
  EXPECT_EQ(json::decode(read("18446744073709551615"), json::integer<std::uint64_t>).value(),
            UINT64_MAX);
  EXPECT_EQ(json::decode(read("-128"), json::integer<std::int8_t>).value(), -128);
}

TEST(JsonRecord, IntegersBuiltInCodeFromSignedTypesReadAsUnsigned) {
  // Values built in code hold non-negative ints as signed integers, unlike the reader's.
  EXPECT_EQ(json::decode(Value(200), json::integer<std::uint8_t>).value(), 200);
  // 300 is held as signed here, yet gets the same message as from text: non-negative values take
  // the unsigned path whatever kind holds them.
  EXPECT_EQ(json::decode(Value(300), json::integer<std::uint8_t>).error(),
            "invalid value: integer `300`, expected u8");
  // A negative value never reaches that path; for an unsigned target it is refused without looking
  // at its size.
  EXPECT_EQ(json::decode(Value(-3), json::integer<std::uint32_t>).error(),
            "invalid value: integer `-3`, expected u32");
}

// --- records -----------------------------------------------------------------------------------

TEST(JsonRecord, RecordsReadFromObjectsIgnoringUnknownKeys) {
  // The members come in another order than declared, `extra` is not a member, `label` is null and
  // `loop` is absent. `Item` owns its strings, so it stays valid after the temporary parsed value
  // is gone.
  const auto item =
      json::decode(read(R"({"size": 3, "path": "/a", "extra": [1], "label": null})"), read_item);
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(item->path, "/a");
  EXPECT_EQ(item->size, 3u);
  EXPECT_FALSE(item->loop);
  EXPECT_FALSE(item->label);

  EXPECT_EQ(message(R"({"path": "/a"})", read_item), "missing field `size`");
  EXPECT_EQ(message(R"({"path": "/a", "size": 1, "loop": null})", read_item),
            "invalid type: null, expected a boolean");  // null only where a member is nullable
  // A record can be read from an object or an array; other kinds are refused under the record's
  // name before any member is looked up.
  EXPECT_EQ(message(R"("a")", read_item), R"(invalid type: string "a", expected struct Item)");
  EXPECT_EQ(message("3", read_item), "invalid type: integer `3`, expected struct Item");
}

TEST(JsonRecord, RecordsReadFromArraysInDeclarationOrder) {
  const auto item = json::decode(read(R"(["/b", 4, true, "x"])"), read_item);
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(item->path, "/b");
  EXPECT_EQ(item->size, 4u);
  EXPECT_TRUE(item->loop);
  EXPECT_EQ(item->label, "x");

  // Two elements cover the required members, and the absent third and fourth are handled like
  // absent keys: `loop` takes its fallback and `label` becomes none.
  const auto short_item = json::decode(read(R"(["/b", 4])"), read_item);  // trailing defaults
  ASSERT_TRUE(short_item) << short_item.error();
  EXPECT_FALSE(short_item->loop);
  EXPECT_FALSE(short_item->label);

  // The count in the message is that of all members, 4, although two elements would have been
  // enough. The object form would say "missing field `size`" for the same gap.
  EXPECT_EQ(message(R"(["/b"])", read_item),
            "invalid length 1, expected struct Item with 4 elements");
  EXPECT_EQ(message("[]", read_single), "invalid length 0, expected struct Single with 1 element");
  EXPECT_EQ(message(R"(["a", "b"])", read_single),
            "invalid length 2, expected fewer elements in array");
  // The first four elements are all acceptable, null for `label` included, so the fifth alone is
  // the fault. Extra elements are an error where unknown keys are not, since an array has no names
  // to tell them apart.
  EXPECT_EQ(message(R"(["/b", 1, false, null, 5])", read_item),
            "invalid length 5, expected fewer elements in array");
  EXPECT_EQ(message(R"(["/b", "1"])", read_item), R"(invalid type: string "1", expected u32)");
}

TEST(JsonRecord, ContainersReadEachElement) {
  // `json::vec` takes the element reader as a second argument, while `json::decode` calls a reader
  // with the value alone; the lambda binds the one to the other.
  const auto read_list = [](const Value& v) { return json::vec(v, json::integer<std::uint8_t>); };
  const auto list = json::decode(read("[1, 2, 3]"), read_list);
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<std::uint8_t>{1, 2, 3}));
  const auto read_map = [](const Value& v) { return json::map(v, json::boolean); };
  const auto m = json::decode(read(R"({"b": true, "a": false})"), read_map);
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (std::map<std::string, bool>{{"a", false}, {"b", true}}));

  // The first bad element ends the reading, and its message is passed on as it is, without the
  // index.
  EXPECT_EQ(message("[1, 300]", read_list), "invalid value: integer `300`, expected u8");
  EXPECT_EQ(message("{}", read_list), "invalid type: map, expected a sequence");
  EXPECT_EQ(message("[]", read_map), "invalid type: sequence, expected a map");
  const auto read_opt = [](const Value& v) { return json::nullable(v, json::string); };
  // Null is a successful result that holds no string, which differs from a failed decode;
  // `value()` takes off the outer layer and leaves the empty optional.
  EXPECT_EQ(json::decode(read("null"), read_opt).value(), std::nullopt);
  EXPECT_EQ(json::decode(read(R"("s")"), read_opt).value(), "s");
}

// --- enumerations ------------------------------------------------------------------------------

TEST(JsonRecord, EnumerationsAcceptTheNameOrASingleKeyMap) {
  // The bare name and the object with a null value mean the same for a variant without data.
  EXPECT_EQ(json::decode(read(R"("Fit")"), read_fit).value(), Fit::Fit);
  EXPECT_EQ(json::decode(read(R"({"Stretch": null})"), read_fit).value(), Fit::Stretch);

  // Names are case-sensitive, so "fit" is unknown. An object with no key or with two has the right
  // kind but the wrong content, hence "invalid value", while 5 and null are "invalid type". In the
  // last row the name is accepted, and it is the data 1 that `unit` refuses.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {R"("fit")", "unknown variant `fit`, expected one of `Fill`, `Fit`, `Stretch`"},
      {R"({"x": null})", "unknown variant `x`, expected one of `Fill`, `Fit`, `Stretch`"},
      {"5", "invalid type: integer `5`, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"Fill": null, "Fit": null})", "invalid value: map, expected map with a single key"},
      {R"({"Fill": 1})", "invalid type: integer `1`, expected unit variant"},
  };
  for (const auto& c : cases) EXPECT_EQ(message(c.text, read_fit), c.message) << c.text;

  // The wording depends on how many names are allowed: "one of" is dropped for a single name, and
  // an empty list has its own ending.
  const auto one = [](const Value& v) { return json::variant(v, {"a"}).name; };
  EXPECT_EQ(message(R"("x")", one), "unknown variant `x`, expected `a`");
  const auto none = [](const Value& v) { return json::variant(v, {}).name; };
  EXPECT_EQ(message(R"("x")", none), "unknown variant `x`, there are no variants");
}

TEST(JsonRecord, VariantsWithDataTakeItFromTheMap) {
  // A newtype variant `Speed(f64)` and a struct variant `Ring { size }` beside the unit `Off`.
  const auto read_mode = [](const Value& v) -> std::string {
    const json::Variant var = json::variant(v, {"Off", "Speed", "Ring"});
    if (var.name == "Off") {
      // `json::variant` checks the name but leaves the data to the caller. Without this call,
      // {"Off": 1} would be read as plain "Off".
      var.unit();
      return "off";
    }
    if (var.name == "Speed") return "speed " + std::to_string(json::f64(var.newtype()));
    // No test for "Ring" is needed, as `json::variant` has already refused names outside its list.
    // Passing the data to `json::Fields` gives the variant both record forms, so {"size": 4} and
    // [4] read alike.
    json::Fields f(var.struct_data(), "struct variant Mode::Ring", {"size"});
    return "ring " + std::to_string(f.required("size", json::integer<int>));
  };
  // `std::to_string` writes a double with six decimals, hence "1.500000".
  EXPECT_EQ(json::decode(read(R"({"Speed": 1.5})"), read_mode).value(), "speed 1.500000");
  EXPECT_EQ(json::decode(read(R"({"Ring": {"size": 4}})"), read_mode).value(), "ring 4");
  EXPECT_EQ(json::decode(read(R"({"Ring": [4]})"), read_mode).value(), "ring 4");
  EXPECT_EQ(json::decode(read(R"("Off")"), read_mode).value(), "off");
  // A bare string carries no data, so `newtype` and `struct_data` refuse it, each naming the form
  // it needed.
  EXPECT_EQ(message(R"("Speed")", read_mode),
            "invalid type: unit variant, expected newtype variant");
  EXPECT_EQ(message(R"("Ring")", read_mode), "invalid type: unit variant, expected struct variant");
  EXPECT_EQ(message(R"({"Ring": {}})", read_mode), "missing field `size`");
  EXPECT_EQ(message(R"({"Ring": []})", read_mode),
            "invalid length 0, expected struct variant Mode::Ring with 1 element");
}

// --- places in the text ------------------------------------------------------------------------

// A message about a value that parsed ends with where that value begins in the text (the object,
// for a member it lacks), in the form of the reader's own syntax errors.
TEST(JsonRecord, MessagesFromTextNameThePlaceOfTheirValue) {
  const auto read_items = [](const Value& v) { return json::vec(v, read_item); };
  const auto read_fits = [](const Value& v) { return json::map(v, read_fit); };
  const struct {
    std::string_view text;
    std::string error;
  } cases[] = {
      {"[\n  {\"path\": \"/a\", \"size\": \"x\"}\n]",
       R"(invalid type: string "x", expected u32 at line 2 column 26)"},
      {"[{\"path\": \"/a\", \"size\": 1},\n {\"size\": 2}]",
       "missing field `path` at line 2 column 2"},
      {"[{\"path\": \"/a\", \"size\": 1}, [\"/b\", 4294967296]]",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 36"},
      {"{\"a\": \"Fill\",\n\t\"b\":\"Crop\"}",
       "unknown variant `Crop`, expected one of `Fill`, `Fit`, `Stretch` at line 2 column 6"},
      {"\n\n   7", "invalid type: integer `7`, expected a sequence at line 3 column 4"},
  };
  for (const auto& c : cases) {
    json::SourceMap where;
    // Fills `where` with the places of the values in this very result. The decode below must get
    // `*v` itself, because a message finds its place through the address of the value it is about.
    const auto v = json::parse(c.text, json::Duplicates::Reject, &where);
    ASSERT_TRUE(v) << c.text;
    // The expected text selects the reader: the "unknown variant" row holds a map of `Fit` names,
    // the others are read as lists of `Item`.
    const auto r = c.error.starts_with("unknown") ? json::decode(*v, read_fits, where).error()
                                                  : json::decode(*v, read_items, where).error();
    EXPECT_EQ(r, c.error) << c.text;
  }
  // A value made in code, such as a copy, has no place.
  json::SourceMap where;
  const auto v = json::parse(R"([{"size": 1}])", json::Duplicates::Reject, &where);
  const auto read_copy = [](const Value& doc) {
    // The error is about this local copy, which is destroyed while the exception leaves the
    // lambda. By the time its place is looked up, the pointer in `DecodeError` is good only as an
    // address and must not be dereferenced.
    const Value copy = doc[0];
    return read_item(copy);
  };
  // The same fault in the original element would end with its line and column; the copy's address
  // belongs to no value from the text, so the message stays bare.
  EXPECT_EQ(json::decode(*v, read_copy, where).error(), "missing field `path`");
}

}  // namespace
