#include "common/text/unicode.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/text/tests/encode.h"

namespace {

struct MappingCase {
  std::string_view in;
  std::string_view out;
};

TEST(Unicode, TrimRemovesEveryWhiteSpaceCharacterAndNothingElse) {
  // The 25 White_Space characters, in a row.
  const std::string ws =
      "\t\n\v\f\r \xC2\x85\xC2\xA0\xE1\x9A\x80"
      "\xE2\x80\x80\xE2\x80\x81\xE2\x80\x82\xE2\x80\x83\xE2\x80\x84\xE2\x80\x85\xE2\x80\x86"
      "\xE2\x80\x87\xE2\x80\x88\xE2\x80\x89\xE2\x80\x8A"
      "\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80";
  EXPECT_EQ(unicode::trim_ws(ws + "x y" + ws), "x y");
  EXPECT_EQ(unicode::trim_ws_end(ws + "x y" + ws), ws + "x y");
  EXPECT_EQ(unicode::trim_ws(ws), "");
  EXPECT_EQ(unicode::trim_ws_end(ws), "");

  // Look-alikes without the property stay: zero width space, byte-order mark, Mongolian vowel
  // separator, the information separators 1C..1F, and a character ending in byte 0x85.
  for (std::string_view kept :
       {"\xE2\x80\x8B", "\xEF\xBB\xBF", "\xE1\xA0\x8E", "\x1C", "\x1F", "\xE2\x82\x85"}) {
    const std::string s = std::string(kept) + " x " + std::string(kept);
    EXPECT_EQ(unicode::trim_ws(s), s);
    EXPECT_EQ(unicode::trim_ws_end(s), s);
  }

  int count = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) count += unicode::is_white_space(c);
  EXPECT_EQ(count, 25);
}

TEST(Unicode, ToLowerMatchesFullLowerCasing) {
  // Expected values are Python's str.lower().
  constexpr MappingCase kCases[] = {
      {"", ""},
      {"HELLO World 123 +-_", "hello world 123 +-_"},
      {"\xC3\x80\xC3\x89\xC3\x8E\xC3\x95\xC3\x9C \xC3\x87\xC3\x91 \xC3\x9E",  // ÀÉÎÕÜ ÇÑ Þ
       "\xC3\xA0\xC3\xA9\xC3\xAE\xC3\xB5\xC3\xBC \xC3\xA7\xC3\xB1 \xC3\xBE"},
      {"\xC3\x9F \xC3\xBF \xC3\x97", "\xC3\x9F \xC3\xBF \xC3\x97"},  // ß ÿ × have no change
      {"\xC4\x80\xC4\x81\xC4\x82", "\xC4\x81\xC4\x81\xC4\x83"},      // ĀāĂ, alternating block
      {"\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2 \xD0\x81\xD0\xB6",  // ПРИВЕТ Ёж
       "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD1\x91\xD0\xB6"},
      {"\xE2\x84\xAA", "k"},                                     // KELVIN SIGN
      {"\xE2\x84\xA6", "\xCF\x89"},                              // OHM SIGN to omega
      {"\xC4\xB0STANBUL", "i\xCC\x87stanbul"},                   // U+0130 expands
      {"\xC7\x84\xC7\x85\xC7\x86", "\xC7\x86\xC7\x86\xC7\x86"},  // DŽ Dž dž
      {"\xE1\xBA\x9E", "\xC3\x9F"},                              // capital sharp s
      {"\xEF\xBC\xB7\xEF\xBC\xA9", "\xEF\xBD\x97\xEF\xBD\x89"},  // fullwidth
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                  // Deseret, four bytes
      {"\xE4\xB8\xAD \xD9\xA1 \xE2\x9C\x93", "\xE4\xB8\xAD \xD9\xA1 \xE2\x9C\x93"},  // no case
  };
  for (const MappingCase& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(unicode::to_lower(c.in), c.out);
  }
}

TEST(Unicode, CapitalSigmaIsFinalOnlyAtTheEndOfAWord) {
  // Α is U+0391, Β U+0392; σ U+03C3, ς U+03C2. Expected values are Python's str.lower().
  constexpr MappingCase kCases[] = {
      {"\xCE\xA3", "\xCF\x83"},                  // alone: no cased letter before
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},  // at the start of a word
      {"\xCE\x91\xCE\xA3", "\xCE\xB1\xCF\x82"},  // at the end
      {"\xCE\x91\xCE\xA3\xCE\x91", "\xCE\xB1\xCF\x83\xCE\xB1"},
      {"\xCE\x91\xCE\xA3 \xCE\x91\xCE\xA3.", "\xCE\xB1\xCF\x82 \xCE\xB1\xCF\x82."},
      {"\xCE\x91\xCE\xA3\xCE\xA3", "\xCE\xB1\xCF\x83\xCF\x82"},
      {"\xCE\x91\xCE\xA3"
       "1",
       "\xCE\xB1\xCF\x82"
       "1"},  // a digit is not cased
      {"1\xCE\xA3", "1\xCF\x83"},
      // Case-ignorable characters are looked through on both sides: an apostrophe, a
      // combining acute accent, a soft hyphen.
      {"\xCE\x91'\xCE\xA3", "\xCE\xB1'\xCF\x82"},
      {"\xCE\x91\xCE\xA3'", "\xCE\xB1\xCF\x82'"},
      {"\xCE\x91\xCE\xA3'\xCE\x91", "\xCE\xB1\xCF\x83'\xCE\xB1"},
      {"\xCE\x91\xCC\x81\xCE\xA3", "\xCE\xB1\xCC\x81\xCF\x82"},
      {"\xCE\x91\xCE\xA3\xC2\xAD\xCE\x92", "\xCE\xB1\xCF\x83\xC2\xAD\xCE\xB2"},
      // U+02B0 is cased and case-ignorable; the rule counts it as ignorable.
      {"\xCA\xB0\xCE\xA3", "\xCA\xB0\xCF\x83"},
      {"A\xCA\xB0\xCE\xA3", "a\xCA\xB0\xCF\x82"},
      {"\xCF\x83", "\xCF\x83"},  // small sigma is left alone
  };
  for (const MappingCase& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(unicode::to_lower(c.in), c.out);
  }
}

// lower_check.txt lists, from Python's str.lower(), every code point whose lower case differs;
// every other code point must come back unchanged.
TEST(Unicode, ToLowerAgreesWithTheReferenceForEveryCodePoint) {
  std::ifstream file(KESTARA_SOURCE_DIR "/common/text/tests/lower_check.txt");
  ASSERT_TRUE(file) << "lower_check.txt is missing";
  std::unordered_map<char32_t, std::string> expected;
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    unsigned long from = 0, to = 0;
    fields >> std::hex >> from;
    std::string& lower = expected[static_cast<char32_t>(from)];
    while (fields >> to) lower += encode_utf8(static_cast<char32_t>(to));
  }
  ASSERT_GT(expected.size(), 1000u);

  // Capital sigma is the one character whose lower case depends on its neighbours (tested
  // above), so the others can be lowered a block of 256 code points at a time.
  for (char32_t block = 0; block <= 0x10FFFF; block += 0x100) {
    std::string in, want;
    for (char32_t c = block; c < block + 0x100; ++c) {
      if ((c >= 0xD800 && c <= 0xDFFF) || c == 0x03A3) continue;
      const std::string s = encode_utf8(c);
      const auto it = expected.find(c);
      in += s;
      want += it == expected.end() ? s : it->second;
    }
    ASSERT_EQ(unicode::to_lower(in), want) << "block " << std::hex << static_cast<unsigned>(block);
  }
}

}  // namespace
