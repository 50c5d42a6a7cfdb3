#include "app/core/utf8_chunker.h"

#include <gtest/gtest.h>

#include <random>

#include "common/text/utf8.h"

namespace {

TEST(Utf8Chunker, Pieces) {
  struct Case {
    std::vector<std::string> pieces;
    std::vector<std::string> out;
  };
  const std::vector<Case> cases = {
      {{"caf\xC3", "\xA9!"}, {"caf", "\xC3\xA9!"}},          // split é arrives whole
      {{"\xE2", "\x82", "\xAC"}, {"", "", "\xE2\x82\xAC"}},  // one byte at a time
      {{"\xFF\x41"},
       {"\xEF\xBF\xBD"
        "A"}},  // never UTF-8
      {{"\xE2\x82"
        "A"},
       {"\xEF\xBF\xBD"
        "A"}},                                                       // cut short inside
      {{"\xED\xA0\x80"}, {"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}},  // surrogate: three
      {{"\xF0\x9F", "\x98\x80x"}, {"", "\xF0\x9F\x98\x80x"}},
      {{"", ""}, {"", ""}},
  };
  for (const auto& c : cases) {
    app::Utf8Chunker chunker;
    for (std::size_t i = 0; i < c.pieces.size(); ++i)
      EXPECT_EQ(chunker.feed(c.pieces[i]), c.out[i]) << "piece " << i;
  }
}

TEST(Utf8Chunker, RandomSplitsAgreeWithLossyDecoding) {
  std::mt19937 rng(7);
  const std::string alphabet[] = {"a",    "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xFF",
                                  "\xC3", "\xE2\x82", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\n"};
  for (int round = 0; round < 500; ++round) {
    std::string input;
    for (int i = 0; i < 40; ++i) input += alphabet[rng() % std::size(alphabet)];
    input += "end";  // nothing unfinished at the end of the stream
    app::Utf8Chunker chunker;
    std::string out;
    for (std::size_t pos = 0; pos < input.size();) {
      const std::size_t n = std::min<std::size_t>(rng() % 5 + 1, input.size() - pos);
      out += chunker.feed(std::string_view(input).substr(pos, n));
      pos += n;
    }
    ASSERT_EQ(out, text::decode_lossy(input)) << "round " << round;
  }
}

}  // namespace
