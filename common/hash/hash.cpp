/*
 * Computes SipHash with a chosen number of rounds and feeds paths into it in a normalised form.
 * write() gathers bytes into 8-byte blocks, compress() mixes each full block into the four state
 * words, and finish() adds the length and the closing rounds. write_path() sends the components
 * through write() without their separators.
 */
#include "common/hash/hash.h"

#include <bit>

namespace hash {
namespace {

void round(std::uint64_t (&v)[4]) {
  v[0] += v[1];
  v[1] = std::rotl(v[1], 13);
  v[1] ^= v[0];
  v[0] = std::rotl(v[0], 32);
  v[2] += v[3];
  v[3] = std::rotl(v[3], 16);
  v[3] ^= v[2];
  v[0] += v[3];
  v[3] = std::rotl(v[3], 21);
  v[3] ^= v[0];
  v[2] += v[1];
  v[1] = std::rotl(v[1], 17);
  v[1] ^= v[2];
  v[2] = std::rotl(v[2], 32);
}

}  // namespace

SipHasher::SipHasher(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1)
    : c_rounds_(c_rounds),
      d_rounds_(d_rounds),
      v_{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
         k1 ^ 0x7465646279746573ULL} {}

void SipHasher::compress(std::uint64_t block) {
  v_[3] ^= block;
  for (int i = 0; i < c_rounds_; ++i) round(v_);
  v_[0] ^= block;
}

void SipHasher::write(std::string_view bytes) {
  length_ += bytes.size();
  // unsigned char keeps bytes from 0x80 up from being sign-extended over the rest of the tail.
  for (unsigned char byte : bytes) {
    tail_ |= std::uint64_t{byte} << (8 * tail_len_);
    if (++tail_len_ == 8) {
      compress(tail_);
      tail_ = 0;
      tail_len_ = 0;
    }
  }
}

void SipHasher::write_u64(std::uint64_t value) {
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  write({bytes, sizeof bytes});
}

void SipHasher::write_u32(std::uint32_t value) {
  char bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  write({bytes, sizeof bytes});
}

std::uint64_t SipHasher::finish() const {
  // Works on a copy, so the hasher can take more input and be finished again.
  SipHasher s = *this;
  // At most 7 bytes are pending, so the top byte is free for the length modulo 256: 300 bytes give
  // 0x2c.
  std::uint64_t last = s.tail_ | ((s.length_ & 0xff) << 56);
  s.compress(last);
  s.v_[2] ^= 0xff;
  for (int i = 0; i < s.d_rounds_; ++i) round(s.v_);
  return s.v_[0] ^ s.v_[1] ^ s.v_[2] ^ s.v_[3];
}

void write_path(SipHasher& hasher, std::string_view path) {
  std::uint64_t tally = 0;
  auto feed = [&](std::string_view run) {
    hasher.write(run);
    // "/ab/c" and "/a/bc" both feed "abc", but their tallies end as 0x6000000000000000 and
    // 0x9000000000000000.
    tally = std::rotr(tally + run.size(), 2);
  };
  std::size_t start = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '/') continue;
    if (i > start) feed(path.substr(start, i - start));
    start = i + 1;
    // A "." component right after a separator names the same folder: skip it.
    std::string_view rest = path.substr(start);
    // Only the dot is stepped over; a slash after it then closes an empty run, which is not fed.
    if (rest == "." || (rest.size() > 1 && rest[0] == '.' && rest[1] == '/')) ++start;
  }
  if (start < path.size()) feed(path.substr(start));
  hasher.write_u64(tally);
}

}  // namespace hash
