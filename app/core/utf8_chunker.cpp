#include "app/core/utf8_chunker.h"

#include <cstdint>

namespace app {

namespace {

struct Sequence {
  std::size_t valid;  // bytes that fit a well-formed sequence so far
  std::size_t need;   // the sequence's whole length (0 for an impossible lead byte)
};

// How far the bytes at `s` go as one well-formed sequence (Unicode table 3-7).
Sequence scan(std::string_view s) {
  const auto b0 = static_cast<std::uint8_t>(s[0]);
  std::size_t need;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 < 0x80) return {1, 1};
  if (b0 >= 0xC2 && b0 <= 0xDF)
    need = 2;
  else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {0, 0};
  }
  std::size_t i = 1;
  for (; i < need && i < s.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(s[i]);
    if (b < lo || b > hi) break;
    lo = 0x80;
    hi = 0xBF;
  }
  return {i, need};
}

}  // namespace

std::string Utf8Chunker::feed(std::string_view bytes) {
  held_.append(bytes);
  std::string out;
  std::string_view rest = held_;
  std::size_t start = 0;  // start of the valid run not yet copied
  std::size_t i = 0;
  while (i < rest.size()) {
    const Sequence seq = scan(rest.substr(i));
    if (seq.need != 0 && seq.valid == seq.need) {
      i += seq.need;
      continue;
    }
    out.append(rest.substr(start, i - start));
    if (seq.need != 0 && i + seq.valid == rest.size()) {
      // Cut off by the end of the piece: the next read may finish it.
      held_ = std::string(rest.substr(i));
      return out;
    }
    out.append("\xEF\xBF\xBD");
    i += seq.valid == 0 ? 1 : seq.valid;
    start = i;
  }
  out.append(rest.substr(start));
  held_.clear();
  return out;
}

}  // namespace app
