#pragma once
// SipHash, fed in pieces, and the path feed the engine names its stills and staged videos with.
// A name must come out the same in every run and on every machine, so the keys are fixed by the
// caller (the engine uses 0 and 0) and nothing here is seeded.

#include <cstdint>
#include <string_view>

namespace hash {

// SipHash-c-d with a 64-bit result. Pieces are hashed as their concatenation: writing "ab" then
// "c" equals writing "abc".
class SipHasher {
 public:
  SipHasher(int c_rounds, int d_rounds, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

  void write(std::string_view bytes);
  // The value as 8 (4) little-endian bytes.
  void write_u64(std::uint64_t value);
  void write_u32(std::uint32_t value);

  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t block);

  int c_rounds_;
  int d_rounds_;
  std::uint64_t v_[4];
  std::uint64_t tail_ = 0;  // bytes not yet in a whole 8-byte block, little-endian
  unsigned tail_len_ = 0;
  std::uint64_t length_ = 0;
};

// Feeds `path` component by component, so that spellings of one path hash alike: every maximal
// run of bytes between "/" separators in order, except a run that is exactly "." right after a
// separator, then a 64-bit tally of the lengths fed (for each run: add its length, then rotate
// right by 2 bits) as 8 little-endian bytes. "a//b/./c/" feeds like "a/b/c"; a leading "./" is
// fed as ".".
void write_path(SipHasher& hasher, std::string_view path);

}  // namespace hash
