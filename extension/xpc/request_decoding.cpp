/*
 * Reads request and id objects without knowing their types, by having them encode themselves into
 * a recorder. The recorder keeps the latest JSON object and a list of strings in the order they
 * arrived; parse_request uses only the JSON, while extract_wallpaper_uuid tries the JSON first and
 * then the strings. Missing or mistyped members leave a field at its default, so callers get a
 * partial result instead of an error.
 */
#include "extension/xpc/request_decoding.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/json/reader.h"
#include "common/text/utf8.h"

namespace ext {

// Tests concrete types first and falls back to nested encoding or a description for other objects.
// Null values record nothing.
void RequestExtractorCoder::encode_object(const objc::Ref& value, std::string_view key) {
  if (!value) return;
  if (const auto* data = dynamic_cast<const objc::Data*>(value.get())) {
    const std::string& bytes = data->bytes;
    // A later JSON object replaces an earlier one, while strings accumulate. Other JSON, such as a
    // bare number or an array, falls through and is kept as plain text.
    if (auto parsed = json::parse(bytes, json::Duplicates::LastWins)) {
      if (parsed->is_object()) {
        codable_json = std::move(*parsed);
        return;
      }
      if (parsed->is_string()) {
        extracted_strings.push_back(parsed->get<std::string>());
        return;
      }
    }
    if (!bytes.empty() && text::is_utf8(bytes)) {
      extracted_strings.push_back(bytes);
      return;
    }
    // Data that is not text counts only when it is exactly 16 bytes long, read as a raw UUID;
    // other binary data is dropped.
    if (bytes.size() == 16)
      extracted_strings.push_back(
          objc::uuid_text(reinterpret_cast<const unsigned char*>(bytes.data())));
    return;
  }
  if (const auto* uuid = dynamic_cast<const objc::Uuid*>(value.get())) {
    extracted_strings.push_back(uuid->uuid_string());
    return;
  }
  if (const auto* text = dynamic_cast<const objc::String*>(value.get())) {
    extracted_strings.push_back(text->text);
    return;
  }
  if (const auto* number = dynamic_cast<const objc::Number*>(value.get())) {
    extracted_strings.push_back(number->string_value());
    return;
  }
  if (!value->is_nsobject()) return;
  // Under these keys the value may be a wrapper, so it is asked to encode itself into this same
  // recorder. Depth starts at 0 and values are entered at 0 and 1, so nesting stops after two
  // levels and a self-referring object cannot recurse forever.
  if ((key == "WallpaperID" || key == "id" || key == "uuid" || key == "box") && depth <= 1 &&
      value->responds_to("encodeWithCoder:")) {
    ++depth;
    // shared_from_this needs the recorder to be owned by a shared_ptr already, which record()
    // ensures.
    value->perform("encodeWithCoder:", std::static_pointer_cast<objc::Object>(shared_from_this()));
    --depth;
  }
  const std::string description = value->description();
  // This also runs after a nested encoding, so the description follows whatever the nested values
  // recorded. One that starts with '<' is dropped.
  if (!description.empty() && description.front() != '<') extracted_strings.push_back(description);
}

void RequestExtractorCoder::encode_bytes(const unsigned char* bytes, std::int64_t length,
                                         std::string_view) {
  if (bytes == nullptr || length <= 0) return;
  if (length == 16) {
    extracted_strings.push_back(objc::uuid_text(bytes));
    return;
  }
  std::string hex;
  // Two lowercase digits for each byte: 0x0a, 0xff become "0aff".
  for (std::int64_t i = 0; i < length; ++i) hex += fmt::format("{:02x}", bytes[i]);
  extracted_strings.push_back(std::move(hex));
}

namespace {

// The object must not be null; both callers check that first.
std::shared_ptr<RequestExtractorCoder> record(const objc::Ref& object) {
  auto coder = std::make_shared<RequestExtractorCoder>();
  object->perform("encodeWithCoder:", coder);
  return coder;
}

// The sorted keys of an object member joined by ",", or "nil" when it is no object.
std::string keys_of(const json::Value& j, const char* member, bool& any_of_lock_words,
                    std::initializer_list<std::string_view> lock_words) {
  const auto it = j.find(member);
  if (it == j.end() || !it->is_object()) return "nil";
  std::vector<std::string> keys;
  for (const auto& [k, v] : it->items()) {
    keys.push_back(k);
    // The flag is only ever raised, never cleared, so one variable can gather matches over several
    // calls.
    if (std::find(lock_words.begin(), lock_words.end(), k) != lock_words.end())
      any_of_lock_words = true;
  }
  std::sort(keys.begin(), keys.end());
  return fmt::format("{}", fmt::join(keys, ","));
}

}  // namespace

ParsedRequest parse_request(const objc::Ref& request) {
  ParsedRequest p;
  if (!request || !request->is_nsobject()) return p;
  const auto coder = record(request);
  if (!coder->codable_json) return p;
  const json::Value& j = *coder->codable_json;
  if (const auto d = j.find("destination"); d != j.end() && d->is_object()) {
    if (const auto id = d->find("directDisplayID"); id != d->end() && id->is_number()) {
      // The number keeps its own kind, unsigned, signed or floating, until objc::Number converts
      // it to the display id.
      objc::Number::Value v;
      if (id->is_number_unsigned())
        v = id->get<std::uint64_t>();
      else if (id->is_number_integer())
        v = id->get<std::int64_t>();
      else
        v = id->get<double>();
      p.display_id = objc::Number(v).unsigned_int_value();
    }
    // All elements must be numbers, but only the first two are used: [1920, 1080] sets the size,
    // while [0, 1080] leaves it unset.
    if (const auto s = d->find("size");
        s != d->end() && s->is_array() && s->size() >= 2 &&
        std::all_of(s->begin(), s->end(), [](const json::Value& e) { return e.is_number(); })) {
      const double w = (*s)[0].get<double>(), h = (*s)[1].get<double>();
      if (w > 0 && h > 0) p.size = Size{w, h};
    }
  }
  if (const auto preview = j.find("isPreview"); preview != j.end() && preview->is_boolean())
    p.is_preview = preview->get<bool>();
  bool lock = false;
  const std::string mode =
      keys_of(j, "presentationMode", lock, {"lock", "idle", "screenSaver", "ambient"});
  // The two word lists differ: "locked" counts only here and "lock" only in the mode. An
  // activityState of {"locked": {}} alone raises the flag and gives "did=nil preview=false
  // mode=[nil] act=[locked]".
  const std::string act = keys_of(j, "activityState", lock, {"idle", "locked", "screenSaver"});
  p.is_lock_or_idle_presentation = lock;
  p.raw_summary =
      fmt::format("did={} preview={} mode=[{}] act=[{}]",
                  p.display_id ? std::to_string(*p.display_id) : "nil", p.is_preview, mode, act);
  return p;
}

std::optional<std::string> extract_wallpaper_uuid(const objc::Ref& id) {
  if (!id || !id->is_nsobject()) return std::nullopt;
  const auto coder = record(id);
  if (const auto& j = coder->codable_json) {
    // A string under "id" wins over "rawValue", and both win over the recorded strings.
    if (const auto v = j->find("id"); v != j->end() && v->is_string()) return v->get<std::string>();
    if (const auto v = j->find("rawValue"); v != j->end() && v->is_string())
      return v->get<std::string>();
  }
  // Without a usable JSON member, the first non-empty string in encoding order is taken; its form
  // is not checked.
  for (const auto& s : coder->extracted_strings)
    if (!s.empty()) return s;
  return std::nullopt;
}

}  // namespace ext
