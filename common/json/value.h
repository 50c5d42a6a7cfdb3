#pragma once
// The two JSON value types of the project.
//
// `json::Value` keeps object members in ascending byte order of their keys: it is what the reader
// produces and what socket results are built from. `json::Ordered` keeps members in insertion order:
// records build their store-file and event forms with it, in declaration order.
// Integers stay apart from floats in both: a value built from a double is written as a float
// (1.0), one built from an integer as an integer (1).

#include <nlohmann/json.hpp>

namespace json {

using Value = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// The same value with every object's members in ascending byte order.
Value sorted(const Ordered& v);

}  // namespace json
