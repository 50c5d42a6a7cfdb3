#include "engine/protocol/ipc.h"

#include "common/json/reader.h"
#include "common/text/unicode.h"
#include "common/text/utf8.h"

namespace ipc {

std::vector<json::Value> FrameDecoder::feed(std::string_view bytes) {
  std::vector<json::Value> values;
  // The old buffer holds no newline, so only the new bytes need searching.
  std::size_t search_from = buffer_.size();
  buffer_.append(bytes);
  std::size_t line_start = 0;
  for (std::size_t nl; (nl = buffer_.find('\n', search_from)) != std::string::npos;) {
    const std::string text =
        text::decode_lossy(std::string_view(buffer_).substr(line_start, nl - line_start));
    // Only trailing white space goes: a carriage return before the newline is trimmed, while a
    // leading non-JSON space such as U+00A0 still makes the line fail. The reader refuses a
    // leading byte-order mark and nesting deeper than 127 levels.
    if (auto value = json::parse(unicode::trim_ws_end(text), json::Duplicates::LastWins))
      values.push_back(std::move(*value));
    line_start = search_from = nl + 1;
  }
  buffer_.erase(0, line_start);
  return values;
}

bool TailGuard::admit(std::string_view chunk) {
  const std::size_t last_newline = chunk.rfind('\n');
  tail_ = last_newline == std::string_view::npos ? tail_ + chunk.size()
                                                 : chunk.size() - last_newline - 1;
  return tail_ <= kMaxTail;
}

}  // namespace ipc
