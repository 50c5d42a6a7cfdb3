#pragma once
// Turns the engine's bytes, in whatever pieces they arrive, into text: a character split between
// two reads comes out whole with the second, bytes that can never be UTF-8 become U+FFFD.

#include <string>
#include <string_view>

namespace app {

class Utf8Chunker {
 public:
  // The text decodable so far; up to three bytes of an unfinished sequence stay for the next call.
  std::string feed(std::string_view bytes);

 private:
  std::string held_;
};

}  // namespace app
