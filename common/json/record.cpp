/*
 * Turns parsed JSON values into scalars, record fields and variants, and throws a DecodeError when
 * a value does not fit. The checks end in fail(), mostly with the address of the offending value
 * so that the error can be tied to its place. Fields reads a record from an object by name or from
 * an array by position. variant_of() reads a choice from a string or a one-key object, and the
 * accessors of Variant then check its data.
 */
#include "common/json/record.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/json/writer.h"

namespace json {

// Does not return, so code after a failed check can rely on the check. `at` is a bare pointer into
// the document and means something only while that document lives unchanged.
void fail(std::string message, const Value* at) { throw DecodeError{std::move(message), at}; }

std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Value::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Value::value_t::number_float: {
      std::string out = "floating point `";
      append_float(out, v.get<double>());
      return out + "`";
    }
    case Value::value_t::string: return "string " + json::quoted(v.get_ref<const std::string&>());  // not std::quoted
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    default: return "unknown value";
  }
}

void invalid_type(const Value& v, std::string_view expected) {
  fail(fmt::format("invalid type: {}, expected {}", describe(v), expected), &v);
}

void invalid_value(const Value& v, std::string_view expected) {
  fail(fmt::format("invalid value: {}, expected {}", describe(v), expected), &v);
}

bool boolean(const Value& v) {
  if (!v.is_boolean()) invalid_type(v, "a boolean");
  return v.get<bool>();
}

std::string string(const Value& v) {
  if (!v.is_string()) invalid_type(v, "a string");
  return v.get<std::string>();
}

// Integers pass too: 3 becomes 3.0, and those beyond 2^53 may be rounded.
double f64(const Value& v) {
  if (!v.is_number()) invalid_type(v, "f64");
  return v.get<double>();
}

Fields::Fields(const Value& v, std::string_view expected,
               std::initializer_list<std::string_view> members)
    : v_(v), expected_(expected), members_(members) {
  if (v.is_array()) {
    // A shorter array is let through here; get() then returns null for the members it lacks.
    if (v.size() > members_.size())
      fail(fmt::format("invalid length {}, expected fewer elements in array", v.size()), &v);
  } else if (!v.is_object()) {
    invalid_type(v, expected_);
  }
}

// Null means absent; a member that is present with the value null still gives a pointer. For
// members a and b, the array [7] gives 7 for a and null for b.
const Value* Fields::get(std::string_view member) const {
  if (v_.is_object()) {
    const auto it = v_.find(member);
    return it == v_.end() ? nullptr : &*it;
  }
  const auto pos = std::find(members_.begin(), members_.end(), member);
  const auto index = static_cast<std::size_t>(pos - members_.begin());
  // A name outside the list gets the index members_.size(), which the constructor's length check
  // keeps out of the array's range.
  return index < v_.size() ? &v_[index] : nullptr;
}

void Fields::missing(std::string_view member) const {
  if (v_.is_object()) fail(fmt::format("missing field `{}`", member), &v_);
  // The member's position is the length reported: with members a and b, a missing b reads "invalid
  // length 1" and "with 2 elements".
  const auto index = std::find(members_.begin(), members_.end(), member) - members_.begin();
  fail(fmt::format("invalid length {}, expected {} with {} element{}", index, expected_,
                   members_.size(), members_.size() == 1 ? "" : "s"),
       &v_);
}

void Variant::unit() const {
  // Both "x" and {"x": null} count as a variant without data.
  if (data != nullptr && !data->is_null()) invalid_type(*data, "unit variant");
}

const Value& Variant::newtype() const {
  // Only the string form has no data; {"x": null} passes and hands on the null.
  if (data == nullptr) fail("invalid type: unit variant, expected newtype variant");
  return *data;
}

const Value& Variant::struct_data() const {
  if (data == nullptr) fail("invalid type: unit variant, expected struct variant");
  return *data;
}

void unknown_variant(std::string_view name, const std::vector<std::string_view>& names,
                     const Value* at) {
  std::string list;
  for (const auto n : names) list += fmt::format("{}`{}`", list.empty() ? "" : ", ", n);
  if (names.empty()) fail(fmt::format("unknown variant `{}`, there are no variants", name), at);
  if (names.size() == 1) fail(fmt::format("unknown variant `{}`, expected {}", name, list), at);
  fail(fmt::format("unknown variant `{}`, expected one of {}", name, list), at);
}

Variant variant_of(const Value& v, const std::vector<std::string_view>& names) {
  std::string_view name;
  const Value* data = nullptr;
  if (v.is_string()) {
    name = v.get_ref<const std::string&>();
  } else if (v.is_object()) {
    // Both {} and an object with two keys are refused, as neither names one variant.
    if (v.size() != 1) invalid_value(v, "map with a single key");
    name = v.begin().key();
    data = &v.begin().value();
  } else {
    invalid_type(v, "string or map");
  }
  const auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end()) unknown_variant(name, names, &v);
  // The name comes from `names` and not from the document, while the data points into `v`.
  return Variant{*it, data};
}

Variant variant(const Value& v, std::initializer_list<std::string_view> names) {
  return variant_of(v, std::vector<std::string_view>(names));
}

}  // namespace json
