#include "common/text/unicode.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace unicode {
namespace {

struct LowerRun {
  char32_t first, last;
  std::int32_t delta;
  std::uint8_t stride;
};
struct Expansion {
  char32_t cp;
  std::string_view lower;
};
struct Range {
  char32_t first, last;
};

#include "common/text/lower_table.inc"

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr std::string_view kSmallSigma = "\xCF\x83";
constexpr std::string_view kFinalSigma = "\xCF\x82";

// The last table entry whose `first` is not above `c`, or null when there is none.
template <class T, std::size_t N>
const T* entry_for(const T (&table)[N], char32_t c) {
  std::size_t lo = 0, hi = N;  // ends at the first entry whose `first` is above `c`
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (table[mid].first <= c) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo == 0 ? nullptr : &table[lo - 1];
}

template <std::size_t N>
bool in_ranges(const Range (&table)[N], char32_t c) {
  const Range* r = entry_for(table, c);
  return r != nullptr && c <= r->last;
}

struct Decoded {
  char32_t cp;
  std::size_t len;
};

// The code point starting at s[i]. Input is meant to be valid UTF-8; a malformed byte reads as
// U+FFFD of length 1 so callers never run past the end.
Decoded decode(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = b0 < 0x80 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (len == 0 || i + len > s.size()) return {0xFFFD, 1};
  char32_t cp = len == 1 ? b0 : b0 & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, len};
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The simple lower-case mapping; `c` itself when it has none.
char32_t simple_lower(char32_t c) {
  const LowerRun* r = entry_for(kLowerRuns, c);
  if (r == nullptr || c > r->last || (c - r->first) % r->stride != 0) return c;
  return static_cast<char32_t>(static_cast<std::int32_t>(c) + r->delta);
}

// How the final-sigma rule sees a character. It looks past case-ignorable characters before it
// looks for a cased one, so a character that is both counts as ignorable.
enum class SigmaContext { Ignorable, Cased, Other };

SigmaContext sigma_context(char32_t c) {
  if (in_ranges(kCaseIgnorable, c)) return SigmaContext::Ignorable;
  return in_ranges(kCased, c) ? SigmaContext::Cased : SigmaContext::Other;
}

// True when the text from `i` on, after any case-ignorable characters, goes on with a cased one:
// then a capital sigma just before `i` is not at the end of a word.
bool cased_follows(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    const Decoded d = decode(s, i);
    const SigmaContext k = sigma_context(d.cp);
    if (k != SigmaContext::Ignorable) return k == SigmaContext::Cased;
    i += d.len;
  }
  return false;
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x0009 && c <= 0x000D) || c == 0x0020 || c == 0x0085 || c == 0x00A0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_ws_end(std::string_view s) {
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    const Decoded d = decode(s, start);
    if (start + d.len != s.size() || !is_white_space(d.cp)) break;
    s.remove_suffix(d.len);
  }
  return s;
}

std::string_view trim_ws(std::string_view s) {
  while (!s.empty()) {
    const Decoded d = decode(s, 0);
    if (!is_white_space(d.cp)) break;
    s.remove_prefix(d.len);
  }
  return trim_ws_end(s);
}

std::string to_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool after_cased = false;  // the last character that is not case-ignorable was cased
  for (std::size_t i = 0; i < s.size();) {
    const Decoded d = decode(s, i);
    if (d.cp == kCapitalSigma) {
      out += after_cased && !cased_follows(s, i + d.len) ? kFinalSigma : kSmallSigma;
    } else if (const Expansion* e = std::find_if(std::begin(kExpansions), std::end(kExpansions),
                                                 [&](const Expansion& x) { return x.cp == d.cp; });
               e != std::end(kExpansions)) {
      out += e->lower;
    } else if (const char32_t lower = simple_lower(d.cp); lower != d.cp) {
      append_utf8(out, lower);
    } else {
      out += s.substr(i, d.len);  // unchanged: copy the bytes as they are
    }
    if (const SigmaContext k = sigma_context(d.cp); k != SigmaContext::Ignorable) {
      after_cased = k == SigmaContext::Cased;
    }
    i += d.len;
  }
  return out;
}

namespace {

// Base letters of U+00C0..U+017F, '*' where the letter has no canonical decomposition.
constexpr std::string_view kLatinBase =
    "AAAAAA*CEEEEIIII*NOOOOO**UUUUY**aaaaaa*ceeeeiiii*nooooo**uuuuy*y"
    "AaAaAaCcCcCcCcDd**EeEeEeEeEeGgGgGgGgHh**IiIiIiIiI***JjKk*LlLlLl*"
    "***NnNnNn***OoOoOo**RrRrRrSsSsSsSsTtTt**UuUuUuUuUuUuWwYyYZzZzZz*";

char32_t base_letter(char32_t c) {
  if (c >= 0xC0 && c <= 0x17F) {
    char b = kLatinBase[c - 0xC0];
    return b == '*' ? c : static_cast<char32_t>(b);
  }
  switch (c) {
    case 0x401:
      return 0x415;  // Ё
    case 0x451:
      return 0x435;  // ё
    case 0x419:
      return 0x418;  // Й
    case 0x439:
      return 0x438;  // й
    default:
      return c;
  }
}

}  // namespace

std::string fold_for_search(std::string_view s) {
  std::string stripped;
  stripped.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Decoded d = decode(s, i);
    i += d.len;
    if (d.cp >= 0x300 && d.cp <= 0x36F) continue;
    append_utf8(stripped, base_letter(d.cp));
  }
  return to_lower(stripped);
}

}  // namespace unicode
