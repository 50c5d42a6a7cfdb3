/*
 * Checks the hasher against published vectors, then the variant with 1 and 3 rounds and the path
 * feed against fixed numbers. sip13() and path_hash() each start a new hasher, so no state passes
 * from one check to the next. Because the path results are literals, a change in what is fed fails
 * here even when equal spellings still agree with each other.
 */
#include "common/hash/hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// The published SipHash-2-4 test vectors: key 00 01 .. 0f, message 00 01 .. (n-1) for n = 0..63.
constexpr std::uint64_t kSip24Vectors[64] = {
    0x726fdb47dd0e0e31, 0x74f839c593dc67fd, 0x0d6c8009d9a94f5a, 0x85676696d7fb7e2d,
    0xcf2794e0277187b7, 0x18765564cd99a68d, 0xcbc9466e58fee3ce, 0xab0200f58b01d137,
    0x93f5f5799a932462, 0x9e0082df0ba9e4b0, 0x7a5dbbc594ddb9f3, 0xf4b32f46226bada7,
    0x751e8fbc860ee5fb, 0x14ea5627c0843d90, 0xf723ca908e7af2ee, 0xa129ca6149be45e5,
    0x3f2acc7f57c29bdb, 0x699ae9f52cbe4794, 0x4bc1b3f0968dd39c, 0xbb6dc91da77961bd,
    0xbed65cf21aa2ee98, 0xd0f2cbb02e3b67c7, 0x93536795e3a33e88, 0xa80c038ccd5ccec8,
    0xb8ad50c6f649af94, 0xbce192de8a85b8ea, 0x17d835b85bbb15f3, 0x2f2e6163076bcfad,
    0xde4daaaca71dc9a5, 0xa6a2506687956571, 0xad87a3535c49ef28, 0x32d892fad841c342,
    0x7127512f72f27cce, 0xa7f32346f95978e3, 0x12e0b01abb051238, 0x15e034d40fa197ae,
    0x314dffbe0815a3b4, 0x027990f029623981, 0xcadcd4e59ef40c4d, 0x9abfd8766a33735c,
    0x0e3ea96b5304a7d0, 0xad0c42d6fc585992, 0x187306c89bc215a9, 0xd4a60abcf3792b95,
    0xf935451de4f21df2, 0xa9538f0419755787, 0xdb9acddff56ca510, 0xd06c98cd5c0975eb,
    0xe612a3cb9ecba951, 0xc766e62cfcadaf96, 0xee64435a9752fe72, 0xa192d576b245165a,
    0x0a8787bf8ecb74b2, 0x81b3e73d20b49b6f, 0x7fa8220ba3b2ecea, 0x245731c13ca42499,
    0xb78dbfaf3a8d83bd, 0xea1ad565322a1a0b, 0x60e61c23a3795013, 0x6606d7e446282b93,
    0x6ca4ecb15c5f91e1, 0x9f626da15c9625f3, 0xe51b38608ef25f57, 0x958a324ceb064572,
};

std::uint64_t sip13(std::string_view bytes) {
  hash::SipHasher h(1, 3);
  h.write(bytes);
  return h.finish();
}

std::uint64_t path_hash(std::string_view path) {
  hash::SipHasher h(1, 3);
  hash::write_path(h, path);
  return h.finish();
}

TEST(SipHash, PublishedVectorsWithTwoAndFourRounds) {
  // The key bytes 00 to 0f are read as two little-endian words, so byte 00 is the lowest of k0 and
  // 08 the lowest of k1.
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  std::string message;
  // At pass n the message holds the bytes 00 to n-1, starting from the empty message. It grows
  // only after both checks, which keeps its length in step with the vector's index.
  for (int n = 0; n < 64; ++n) {
    hash::SipHasher whole(2, 4, k0, k1);
    whole.write(message);
    EXPECT_EQ(whole.finish(), kSip24Vectors[n]) << "length " << n;
    // Fed a byte at a time, across block boundaries, the result is the same.
    hash::SipHasher pieces(2, 4, k0, k1);
    for (char c : message) pieces.write({&c, 1});
    EXPECT_EQ(pieces.finish(), kSip24Vectors[n]) << "length " << n;
    message.push_back(static_cast<char>(n));
  }
}

TEST(SipHash, OneAndThreeRoundsWithZeroKeys) {
  // Reference values of SipHash-1-3 with both keys 0, computed independently.
  EXPECT_EQ(sip13("abc"), 0xc03bc3a0042630f2ULL);
  hash::SipHasher h(1, 3);
  h.write_u32(0x00636261);  // "abc\0" little-endian
  // The extra zero byte counts: both tails hold 0x636261, but the length byte above them is 4 in
  // one and 3 in the other.
  EXPECT_NE(h.finish(), sip13("abc"));
  hash::SipHasher same(1, 3);
  // The lowest byte goes in first, giving 01 to 08, which fills exactly one block.
  same.write_u64(0x0807060504030201ULL);
  EXPECT_EQ(same.finish(), sip13("\x01\x02\x03\x04\x05\x06\x07\x08"));
}

TEST(SipHash, PathsHashByComponents) {
  struct Case {
    const char* path;
    std::uint64_t want;
  };
  // A lone "." has no separator before it and is fed as a name. "a" and "/a" share a value because
  // separators are not fed.
  const Case cases[] = {
      {".", 0xd871ac6a1fbb80e5ULL},
      {"./", 0xd871ac6a1fbb80e5ULL},
      {"/videos/clip.mp4", 0xdfac15e1bb1aaa38ULL},
      {"/videos/clip.mp4/", 0xdfac15e1bb1aaa38ULL},
      {"/videos//./clip.mp4", 0xdfac15e1bb1aaa38ULL},
      {"/videos/clip.mp4/.", 0xdfac15e1bb1aaa38ULL},
      {"/Media/Photo.JPG", 0x8291ec5546a77b6dULL},
      {"/Media/noext", 0x747ba3af16395610ULL},
      {"a", 0x5efaa56e1b6d9df7ULL},
      {"/a", 0x5efaa56e1b6d9df7ULL},
  };
  for (const Case& c : cases) EXPECT_EQ(path_hash(c.path), c.want) << c.path;
  // The tally keeps component boundaries apart, and ".." and ".x" are names.
  EXPECT_NE(path_hash("/ab/c"), path_hash("/a/bc"));
  // ".." is fed like any other name, so three runs stand against two.
  EXPECT_NE(path_hash("/a/../b"), path_hash("/a/b"));
  // A dot is skipped only when a slash or the end of the path follows it.
  EXPECT_NE(path_hash("/a/.b"), path_hash("/a/b"));
}

}  // namespace
