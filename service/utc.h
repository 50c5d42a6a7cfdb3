#pragma once
// Wall-clock times as text.

#include <string>

namespace service {

// `ms` since 1970 as UTC in a strftime format (the program keeps the "C" locale: English names).
std::string utc_text(long long ms, const char* format);

}  // namespace service
