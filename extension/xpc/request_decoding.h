#pragma once
// Reading the agent's opaque id and request objects: each is asked to encode itself into a
// recording coder, and what it recorded is read.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json/value.h"
#include "extension/platform/layers.h"
#include "extension/platform/objc/runtime.h"

namespace ext {

class RequestExtractorCoder final : public objc::Coder {
 public:
  std::string class_name() const override { return "RequestExtractorCoder"; }
  bool allows_keyed_coding() const override { return true; }
  void encode_object(const objc::Ref& value, std::string_view key) override;
  void encode_bytes(const unsigned char* bytes, std::int64_t length, std::string_view key) override;

  std::optional<json::Value> codable_json;  // the last data value that parsed as a JSON object
  std::vector<std::string> extracted_strings;
  std::int64_t depth = 0;
};

struct ParsedRequest {
  std::optional<std::uint32_t> display_id;
  std::optional<Size> size;
  bool is_preview = false;
  bool is_lock_or_idle_presentation = false;
  std::string raw_summary;
};

ParsedRequest parse_request(const objc::Ref& request);
std::optional<std::string> extract_wallpaper_uuid(const objc::Ref& id);

}  // namespace ext
