#pragma once
// Unsigned numbers as the environment settings and HTTP heads write them: digits with an optional
// leading "+", nothing else, and a value that fits in 64 bits.

#include <cstdint>
#include <optional>
#include <string_view>

namespace download {

// Base 10 or 16 (either case of the letters). Empty text, "+" alone, a sign "-", any other byte or
// an overflow gives none.
inline std::optional<std::uint64_t> parse_unsigned(std::string_view text, unsigned base = 10) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return std::nullopt;
    if (digit >= base) return std::nullopt;
    if (value > (UINT64_MAX - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

}  // namespace download
