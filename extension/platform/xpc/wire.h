#pragma once
// The frames between the wallpaper agent and the extension: a 4-byte big-endian length, then UTF-8
// JSON. A call is {"seq":n,"sel":S,"args":[...]}, its reply {"seq":n,"reply":[...],"returned":V}.
// Objects travel archived ({"class","description","encode":[{"m","key","value"},...]}) and are
// rebuilt as objects that replay their encoding into any coder; scalars as {"data":base64},
// {"uuid":text}, {"string":text}, {"number":n}; nil as null; errors as {"error":{"domain","code"}};
// reply objects in their own form ({"class","context_id"} or {"class","surface":{...}}).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json/value.h"
#include "common/result.h"
#include "extension/platform/objc/runtime.h"

namespace ext::xpc {

inline constexpr std::size_t kMaxFrame = 64u << 20;

std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

json::Value encode_value(const objc::Ref& value);
// Any JSON that is not one of the forms above is an error.
Result<objc::Ref> decode_value(const json::Value& v);

// An object rebuilt from its archive: it replays what it encoded into whatever coder it is given.
class ArchivedObject final : public objc::Object {
 public:
  ArchivedObject(std::string class_name, std::string description, json::Value encoded,
                 json::Value wire)
      : class_(std::move(class_name)),
        description_(std::move(description)),
        encoded_(std::move(encoded)),
        wire_(std::move(wire)) {}
  std::string class_name() const override { return class_; }
  std::string description() const override { return description_; }
  void encode_with_coder(objc::Coder& coder) const override;
  std::optional<json::Value> wire_form() const override;

 private:
  std::string class_;
  std::string description_;
  json::Value encoded_;
  json::Value wire_;  // the reply form it arrived in, null for archives
};

// The agent's objects: a wallpaper id ({"id": text} as JSON data under "box") and a request (its
// JSON as data).
objc::Ref wallpaper_id(const std::string& text);
objc::Ref request_object(const json::Value& request);

// Reads one frame; none at the end of the stream. An error for a frame over kMaxFrame or a short
// read.
Result<std::optional<std::string>> read_frame(int fd);
bool write_frame(int fd, std::string_view payload);

}  // namespace ext::xpc
