#pragma once
// Reading typed records out of a `json::Value`, with the standard messages.
//
// A record reader is a plain function `T read(const json::Value&)` that throws `json::DecodeError`
// through the helpers below; `json::decode` is the boundary that turns it into a `Result<T>`. Inside a
// reader, errors propagate without any bookkeeping:
//
//   WallpaperItem read_item(const json::Value& v) {
//     json::Fields f(v, "struct WallpaperItem", {"path", "kind"});
//     return {f.required("path", json::string), f.required("kind", read_kind)};
//   }
//   Result<WallpaperItem> WallpaperItem::from_value(const json::Value& v) {
//     return json::decode(v, read_item);
//   }
//
// Messages (the same words everywhere a record is read):
//   missing field `x`
//   invalid type: string "a", expected u32          (null, boolean `true`, integer `5`,
//   invalid value: integer `256`, expected u8        floating point `1.5`, sequence, map)
//   invalid length 1, expected struct X with 2 elements
//   invalid length 3, expected fewer elements in array
//   unknown variant `x`, expected one of `a`, `b`
// "duplicate field `x`" comes from the reader in `Duplicates::Reject` mode.

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json/reader.h"
#include "common/json/value.h"
#include "common/result.h"

namespace json {

struct DecodeError {
  std::string message;
  const Value* at = nullptr;  // the value the message is about, when there is one; never read
};

// `at`: the value the message is about (for a missing member, the object that lacks it).
[[noreturn]] void fail(std::string message, const Value* at = nullptr);
// "invalid type: <what v is>, expected <expected>"
[[noreturn]] void invalid_type(const Value& v, std::string_view expected);
// "invalid value: <what v is>, expected <expected>"
[[noreturn]] void invalid_value(const Value& v, std::string_view expected);
// What a value is, in the words of the messages: null, boolean `true`, integer `5`,
// floating point `1.5`, string "a", sequence, map.
std::string describe(const Value& v);

// --- scalars -----------------------------------------------------------------------------------

bool boolean(const Value& v);
std::string string(const Value& v);
double f64(const Value& v);  // any JSON number

template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
}

// A JSON integer within the range of T; floats (even 1.0) and other kinds are refused.
template <std::integral T>
T integer(const Value& v) {
  constexpr auto name = integer_name<T>();
  if (!v.is_number_integer()) invalid_type(v, name);  // true for both integer kinds
  // The reader keeps non-negative integers unsigned, but a value built in code from a signed type
  // holds them as signed.
  if (v.is_number_unsigned() || v.get<std::int64_t>() >= 0) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) invalid_value(v, name);
    return static_cast<T>(u);
  }
  // Negative.
  if constexpr (std::is_unsigned_v<T>) {
    invalid_value(v, name);
  } else {
    const auto i = v.get<std::int64_t>();
    if (i < std::numeric_limits<T>::min()) invalid_value(v, name);
    return static_cast<T>(i);
  }
}

// --- containers --------------------------------------------------------------------------------

template <class F>
using read_result_t = std::decay_t<std::invoke_result_t<F, const Value&>>;

// A JSON array, each element read with `read`.
template <class F>
std::vector<read_result_t<F>> vec(const Value& v, F read) {
  if (!v.is_array()) invalid_type(v, "a sequence");
  std::vector<read_result_t<F>> out;
  out.reserve(v.size());
  for (const auto& e : v) out.push_back(read(e));
  return out;
}

// A JSON object as a map keyed by the member names, each value read with `read`.
template <class F>
std::map<std::string, read_result_t<F>> map(const Value& v, F read) {
  if (!v.is_object()) invalid_type(v, "a map");
  std::map<std::string, read_result_t<F>> out;
  for (const auto& [k, e] : v.items()) out.emplace(k, read(e));
  return out;
}

// Null as none, anything else read with `read`.
template <class F>
std::optional<read_result_t<F>> nullable(const Value& v, F read) {
  if (v.is_null()) return std::nullopt;
  return read(v);
}

// Adapts a reader to a fixed argument, e.g. `json::bind(read_config, "struct X")`.
template <class F, class... A>
auto bind(F read, A... args) {
  return [=](const Value& v) { return read(v, args...); };
}

// --- records -----------------------------------------------------------------------------------

// The members of a record given as an object (unknown keys ignored) or as an array of its members in
// declaration order (missing trailing members take their defaults; extra elements are an error).
class Fields {
 public:
  // `expected` names the record in messages: "struct Scene", "struct variant Overlay::Ring".
  Fields(const Value& v, std::string_view expected, std::initializer_list<std::string_view> members);

  // The member's value, or nullptr when it is absent.
  const Value* get(std::string_view member) const;

  // Absent: "missing field `m`" (object) or "invalid length N, expected <record> with M elements".
  template <class F>
  read_result_t<F> required(std::string_view member, F read) const {
    const Value* m = get(member);
    if (m == nullptr) missing(member);
    return read(*m);
  }

  // Absent: the fallback. Present (null included) goes to `read`.
  template <class F, class T>
  read_result_t<F> optional(std::string_view member, F read, T fallback) const {
    const Value* m = get(member);
    if (m == nullptr) return fallback;
    return read(*m);
  }

  // Absent or null: none.
  template <class F>
  std::optional<read_result_t<F>> nullable(std::string_view member, F read) const {
    const Value* m = get(member);
    if (m == nullptr || m->is_null()) return std::nullopt;
    return read(*m);
  }

 private:
  [[noreturn]] void missing(std::string_view member) const;

  const Value& v_;
  std::string expected_;
  std::vector<std::string_view> members_;
};

// --- enumerations ------------------------------------------------------------------------------

// An enumeration value: "Name", {"Name": null} or {"Name": data}. `data` is nullptr for the bare
// string form and points at the value (possibly null) for the object form.
struct Variant {
  std::string_view name;  // one of the allowed names
  const Value* data;

  // For a variant without data: refuses data other than null.
  void unit() const;
  // For a variant with data: refuses the bare string form ("expected newtype variant" /
  // "expected struct variant").
  const Value& newtype() const;
  const Value& struct_data() const;
};

// Refuses other kinds ("expected string or map"), objects with other than one key ("expected map
// with a single key") and unknown names ("unknown variant `x`, expected one of `a`, `b`").
Variant variant(const Value& v, std::initializer_list<std::string_view> names);

Variant variant_of(const Value& v, const std::vector<std::string_view>& names);

// "unknown variant `x`, expected one of `a`, `b`" (or "expected `a`" / "there are no variants").
[[noreturn]] void unknown_variant(std::string_view name, const std::vector<std::string_view>& names,
                                  const Value* at = nullptr);

// The JSON words of an enumeration, indexed by its values (0..N-1, in declaration order):
//   constexpr std::array<std::string_view, 2> kKindWords{"Video", "Image"};
template <class E, std::size_t N>
std::string_view word(const std::array<std::string_view, N>& words, E e) {
  return words.at(static_cast<std::size_t>(e));
}

template <std::size_t N>
Variant variant(const Value& v, const std::array<std::string_view, N>& words) {
  return variant_of(v, std::vector<std::string_view>(words.begin(), words.end()));
}

// An enumeration whose variants carry no data: "Name" or {"Name": null}.
template <class E, std::size_t N>
E unit_enum(const Value& v, const std::array<std::string_view, N>& words) {
  const Variant var = variant(v, words);
  var.unit();
  return static_cast<E>(std::find(words.begin(), words.end(), var.name) - words.begin());
}

// --- the boundary ------------------------------------------------------------------------------

template <class F>
Result<read_result_t<F>> decode(const Value& v, F read) {
  try {
    return read(v);
  } catch (const DecodeError& e) {
    return Err(e.message);
  }
}

// The same for a value read from text with `where`: the message ends with the place of the value it
// is about, " at line L column C", where that value came from the text.
template <class F>
Result<read_result_t<F>> decode(const Value& v, F read, const SourceMap& where) {
  try {
    return read(v);
  } catch (const DecodeError& e) {
    return Err(e.message + where.place(e.at, v));
  }
}

}  // namespace json
