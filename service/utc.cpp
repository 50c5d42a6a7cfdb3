/*
 * Formats milliseconds since 1970 as UTC, whole seconds only; text beyond 63 characters comes back
 * empty.
 */
#include "service/utc.h"

#include <ctime>

namespace service {

std::string utc_text(long long ms, const char* format) {
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

}  // namespace service
