#include "common/text/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "common/text/tests/encode.h"

namespace {

#define BAD "\xEF\xBF\xBD"  // U+FFFD, the replacement character

struct LossyCase {
  std::string_view in;
  std::string_view lossy;  // what a decoder that substitutes maximal subparts gives
};

// Expected outputs agree with Python's bytes.decode("utf-8", "replace").
constexpr LossyCase kCases[] = {
    {"", ""},
    {"plain ascii", "plain ascii"},
    {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
    {"\xEF\xBF\xBF", "\xEF\xBF\xBF"},          // U+FFFF is a valid scalar value
    {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF, the last one
    {"\xED\x9F\xBF", "\xED\x9F\xBF"},          // U+D7FF, just below the surrogates
    {"a\xFFz", "a" BAD "z"},
    {"\x80\x80", BAD BAD},  // stray continuation bytes
    {"\xC2", BAD},          // truncated at the end
    {"\xE2\x82", BAD},      // one maximal subpart
    {"\xE2\x82z", BAD "z"},
    {"\xF0\x9F\x98", BAD},
    {"\xF0\x80\x80", BAD BAD BAD},  // F0 needs 90..BF next
    {"\xE0\x9F\x80", BAD BAD BAD},  // overlong three-byte form
    {"\xC0\xAF", BAD BAD},          // overlong "/"
    {"\xC1\xBF", BAD BAD},
    {"\xED\xA0\x80", BAD BAD BAD},                  // surrogate D800
    {"\xF4\x90\x80\x80", BAD BAD BAD BAD},          // above U+10FFFF
    {"\xF8\x88\x80\x80\x80", BAD BAD BAD BAD BAD},  // five-byte form
    {"\xFE\xFF", BAD BAD},
    {"\xE1\x80\xE2\xF0\x91\x92\xF1\xBFz", BAD BAD BAD BAD "z"},
};
#undef BAD

TEST(Utf8, DecodeLossyReplacesEachMaximalSubpart) {
  for (const LossyCase& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    const bool valid = c.in == c.lossy;
    EXPECT_EQ(text::is_utf8(c.in), valid);
    EXPECT_EQ(text::decode_lossy(c.in), c.lossy);
    EXPECT_TRUE(text::is_utf8(text::decode_lossy(c.in)));
  }
}

TEST(Utf8, EveryScalarValueIsValidAndNoSurrogateIs) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    const std::string s = encode_utf8(c);
    const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
    ASSERT_EQ(text::is_utf8(s), !surrogate) << std::hex << static_cast<unsigned>(c);
  }
  EXPECT_FALSE(text::is_utf8(encode_utf8(0x110000)));
}

}  // namespace
