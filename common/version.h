#pragma once
// The version the programs report of themselves.

#include <string_view>

namespace version {

inline constexpr std::string_view kVersion = "0.2.0";

}  // namespace version
