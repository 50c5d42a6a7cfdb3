// The frame decoder and the tail guard of a client connection.

#include "engine/protocol/ipc.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/json/reader.h"

namespace {

using json::Value;

// The parse result is dereferenced unchecked, so the text must be valid JSON without repeated
// keys. The repeated-key case below therefore spells its expected value as {"a":2}.
Value v(std::string_view text) { return *json::parse(text, json::Duplicates::Reject); }

// Feeds the chunks in order and collects every value, whichever call returned it.
std::vector<Value> feed_all(const std::vector<std::string>& chunks) {
  // One decoder takes all the chunks, because an unfinished line has to survive from one feed to
  // the next.
  ipc::FrameDecoder decoder;
  std::vector<Value> out;
  for (const auto& chunk : chunks)
    for (auto& value : decoder.feed(chunk)) out.push_back(std::move(value));
  return out;
}

// Depth 2 gives "[[]]". The count turns into an unsigned length, so it must not be negative.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(FrameDecoder, LinesToValues) {
  struct Case {
    const char* what;
    std::vector<std::string> chunks;
    std::vector<Value> values;
  };
  // A line that does not hold exactly one acceptable value yields nothing, and decoding goes on
  // with the next line. The nesting limit lies between 127 brackets, which yield a value, and 128,
  // which do not.
  const Case cases[] = {
      {"three lines in one chunk", {"1\n\"two\"\n[3]\n"}, {v("1"), v("\"two\""), v("[3]")}},
      {"no newline yet", {"{\"id\":1}"}, {}},
      {"a line over many chunks", {"{\"id\"", ":", "1", "}", "\n"}, {v(R"({"id":1})")}},
      {"a chunk ending one line and starting the next",
       {"[1", "]\n[2", "]\n"},
       {v("[1]"), v("[2]")}},
      {"carriage return before the newline", {"{\"a\":1}\r\n"}, {v(R"({"a":1})")}},
      {"trailing Unicode white space", {"true \xC2\xA0\xE3\x80\x80\t\n"}, {v("true")}},
      {"leading JSON white space", {" \t\r null\n"}, {v("null")}},
      {"empty and blank lines", {"\n \n\r\n\xC2\xA0\n"}, {}},
      {"two values on one line", {"{} {}\n", "1 2\n"}, {}},
      {"a line of words between objects",
       {"{\"a\":1}\nhello there\n{\"b\":2}\n"},
       {v(R"({"a":1})"), v(R"({"b":2})")}},
      {"leading no-break space", {"\xC2\xA0{\"a\":1}\n"}, {}},
      {"byte-order mark", {"\xEF\xBB\xBF{\"a\":1}\n"}, {}},
      {"byte-order mark split over chunks", {"\xEF", "\xBB", "\xBF", "1\n"}, {}},
      {"invalid UTF-8 inside a string",
       {"[\"a\xFF\xC3\"]\n"},
       {v("[\"a\xEF\xBF\xBD\xEF\xBF\xBD\"]")}},
      {"invalid UTF-8 outside a string", {"[1,\xFF 2]\n", "[1]\xFF\n"}, {}},
      {"a repeated key keeps its last value", {"{\"a\":1,\"a\":2}\n"}, {v(R"({"a":2})")}},
      {"depth 127", {nested(127) + "\n"}, {v(nested(127))}},
      {"depth 128", {nested(128) + "\n"}, {}},
      {"a deep line stays harmless", {nested(100000) + "\n1\n"}, {v("1")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Comparing whole vectors checks number and order too, so a dropped or extra line fails the
    // case.
    EXPECT_EQ(feed_all(c.chunks), c.values);
  }
}

TEST(FrameDecoder, ValueComesWithTheChunkThatEndsItsLine) {
  ipc::FrameDecoder decoder;
  EXPECT_TRUE(decoder.feed("{\"id\":").empty());
  EXPECT_TRUE(decoder.feed("").empty());
  EXPECT_TRUE(decoder.feed("7}").empty());
  // The newline completes {"id":7}, collected over the earlier calls, while "[" stays pending for
  // the next chunk.
  EXPECT_EQ(decoder.feed("\n[").size(), 1u);
  EXPECT_EQ(decoder.feed("]\n"), std::vector<Value>{v("[]")});
}

TEST(FrameDecoder, ByteAtATime) {
  const std::string stream = "{\"a\":\"\xC3\xA9\"}\r\nnot json\n[true]\n";
  std::vector<std::string> bytes;
  // Single-byte chunks cut through the two-byte character and between carriage return and newline.
  for (char c : stream) bytes.emplace_back(1, c);
  EXPECT_EQ(feed_all(bytes), (std::vector<Value>{v("{\"a\":\"\xC3\xA9\"}"), v("[true]")}));
}

TEST(TailGuard, AdmitsUpToOneMebibyteWithoutNewline) {
  const std::string chunk(ipc::kReadChunk, 'x');
  ipc::TailGuard guard;
  // The division must be exact: these chunks fill the tail to the last byte, so that one more is
  // refused.
  for (std::size_t i = 0; i < ipc::kMaxTail / ipc::kReadChunk; ++i) ASSERT_TRUE(guard.admit(chunk));
  EXPECT_FALSE(guard.admit("x"));  // byte 1,048,577 of the tail
}

TEST(TailGuard, CountsFromTheLastNewlineOfAChunk) {
  ipc::TailGuard full;
  // The three bytes up to the newline do not count, which leaves a tail of exactly kMaxTail.
  EXPECT_TRUE(full.admit("{}\n" + std::string(ipc::kMaxTail, 'x')));
  EXPECT_TRUE(full.admit(""));
  EXPECT_FALSE(full.admit("y"));

  ipc::TailGuard reset;
  EXPECT_TRUE(reset.admit(std::string(ipc::kMaxTail, 'x')));
  EXPECT_TRUE(reset.admit("x\nab"));  // the newline ends the long tail; two bytes remain
  // The two bytes "ab" plus kMaxTail - 2 reach the limit exactly.
  EXPECT_TRUE(reset.admit(std::string(ipc::kMaxTail - 2, 'x')));
  EXPECT_FALSE(reset.admit("x"));

  ipc::TailGuard over;
  // The leading newline resets the count, but the rest of the same chunk is one byte too long.
  EXPECT_FALSE(over.admit("\n" + std::string(ipc::kMaxTail + 1, 'x')));
}

TEST(TailGuard, ByteAtATimeBoundary) {
  ipc::TailGuard guard;
  for (std::size_t i = 0; i < ipc::kMaxTail; ++i) ASSERT_TRUE(guard.admit("x"));
  // A newline is admitted even when the tail is full, and the count restarts from zero.
  EXPECT_TRUE(guard.admit("\n"));
  for (std::size_t i = 0; i < ipc::kMaxTail; ++i) ASSERT_TRUE(guard.admit("x"));
  EXPECT_FALSE(guard.admit("x"));
}

}  // namespace
