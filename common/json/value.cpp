/*
 * Rebuilds an insertion-ordered JSON value as the key-sorted type, recursing through arrays and
 * objects.
 */
#include "common/json/value.h"

namespace json {

Value sorted(const Ordered& v) {
  switch (v.type()) {
    case Ordered::value_t::object: {
      Value out = Value::object();
      // The sorting happens here, as `Value`'s map places each key; array elements keep their
      // positions.
      for (const auto& [k, e] : v.items()) out[k] = sorted(e);
      return out;
    }
    case Ordered::value_t::array: {
      Value out = Value::array();
      for (const auto& e : v) out.push_back(sorted(e));
      return out;
    }
    case Ordered::value_t::null: return nullptr;
    case Ordered::value_t::boolean: return v.get<bool>();
    // Kept apart from signed, so values above the int64 maximum survive.
    case Ordered::value_t::number_unsigned: return v.get<std::uint64_t>();
    case Ordered::value_t::number_integer: return v.get<std::int64_t>();
    case Ordered::value_t::number_float: return v.get<double>();
    case Ordered::value_t::string: return v.get<std::string>();
    default: return nullptr;
  }
}

}  // namespace json
