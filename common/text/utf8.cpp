#include "common/text/utf8.h"

#include <cstddef>

namespace text {
namespace {

// Length of the well-formed prefix of a sequence starting at s[i], following the table of
// well-formed byte sequences: the lead byte fixes the length and the range of the second byte
// (which is what rules out overlongs, surrogates and values above U+10FFFF); later bytes are
// 80..BF. Returns {valid prefix length, complete}: a complete sequence has `len` bytes; otherwise
// the prefix (at least 1 byte) is the maximal invalid subpart to replace.
struct Scan {
  std::size_t len;
  bool complete;
};

Scan scan(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {1, true};

  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {1, false};  // C0, C1, F5..FF and stray continuation bytes
  }

  std::size_t n = 1;
  for (; n < need; ++n) {
    if (i + n >= s.size()) return {n, false};
    const auto b = static_cast<unsigned char>(s[i + n]);
    if (b < lo || b > hi) return {n, false};
    lo = 0x80;
    hi = 0xBF;
  }
  return {n, true};
}

}  // namespace

bool is_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {  // ASCII runs, nearly all text, go fast
      ++i;
      continue;
    }
    const Scan r = scan(s, i);
    if (!r.complete) return false;
    i += r.len;
  }
  return true;
}

std::string decode_lossy(std::string_view s) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Scan r = scan(s, i);
    if (r.complete) {
      out.append(s.substr(i, r.len));
    } else {
      out.append(kReplacement);
    }
    i += r.len;
  }
  return out;
}

}  // namespace text
