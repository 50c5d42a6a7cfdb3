#pragma once

namespace service {

inline constexpr const char* kVersion = "0.2.0";

}  // namespace service
