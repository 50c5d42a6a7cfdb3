/*
 * Turns object references into JSON and back, and moves JSON text over a descriptor in
 * length-prefixed frames. Encoding an object of no built-in kind lets it write itself into a
 * recording coder, whose list becomes the archive; nested objects recurse through encode_value.
 * Decoding wraps such a list in an ArchivedObject, which later replays the entries into another
 * coder. Objects that arrived without a list keep their whole JSON and are sent on unchanged.
 */
#include "extension/platform/xpc/wire.h"

#include <unistd.h>

#include <cerrno>

#include "common/json/writer.h"

namespace ext::xpc {

namespace {

// A character's index is its 6-bit value. Lookups pass a length of 64 so that the terminating zero
// never matches.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Records every encoding call as the archive's list.
class ArchivingCoder final : public objc::Coder {
 public:
  json::Value list = json::Value::array();
  bool allows_keyed_coding() const override { return true; }
  void encode_object(const objc::Ref& value, std::string_view key) override {
    list.push_back(
        {{"m", "encodeObject:forKey:"}, {"key", std::string(key)}, {"value", encode_value(value)}});
  }
  // Null or empty input is recorded as a null value, which the replay turns back into a null
  // pointer with length 0.
  void encode_bytes(const unsigned char* bytes, std::int64_t length,
                    std::string_view key) override {
    json::Value entry{{"m", "encodeBytes:length:forKey:"}, {"key", std::string(key)}};
    entry["value"] =
        bytes == nullptr || length <= 0
            ? json::Value(nullptr)
            : json::Value(base64_encode(std::string_view(reinterpret_cast<const char*>(bytes),
                                                         static_cast<std::size_t>(length))));
    list.push_back(std::move(entry));
  }
};

}  // namespace

// Each three bytes form a 24-bit number that is cut into four 6-bit indexes. A remainder of one
// byte gives two characters and "==", of two bytes three characters and "=": "M" becomes "TQ=="
// and "Ma" becomes "TWE=".
std::string base64_encode(std::string_view in) {
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(in[i]) << 16 |
                       static_cast<unsigned char>(in[i + 1]) << 8 |
                       static_cast<unsigned char>(in[i + 2]);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63],
            kAlphabet[v & 63]};
  }
  if (i + 1 == in.size()) {
    const unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    const unsigned v =
        static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1]) << 8;
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
  return out;
}

// Strict decoding: the length must be a multiple of four, and whitespace or other foreign
// characters fail the whole text. Empty input gives an empty string, not a failure.
std::optional<std::string> base64_decode(std::string_view in) {
  if (in.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 4) {
    unsigned v = 0;
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = in[i + k];
      int d = -1;
      // Padding counts only in the last two places of the last group. Once it has begun, an
      // ordinary character is refused, so "TQ=a" fails.
      if (c == '=' && i + 4 == in.size() && k >= 2) {
        ++pad;
        d = 0;
      } else if (pad == 0) {
        const char* at = std::char_traits<char>::find(kAlphabet, 64, c);
        if (at != nullptr) d = static_cast<int>(at - kAlphabet);
      }
      if (d < 0) return std::nullopt;
      v = v << 6 | static_cast<unsigned>(d);
    }
    // The 24 bits hold three bytes, less one for each padding character: "TQ==" has two and yields
    // just "M".
    out += static_cast<char>(v >> 16);
    if (pad < 2) out += static_cast<char>((v >> 8) & 255);
    if (pad < 1) out += static_cast<char>(v & 255);
  }
  return out;
}

json::Value encode_value(const objc::Ref& value) {
  if (!value) return nullptr;
  // Asked first, so that an object holding a ready JSON form is sent in that form and not
  // archived.
  if (auto wire = value->wire_form()) return *wire;
  if (const auto* d = dynamic_cast<const objc::Data*>(value.get()))
    return {{"data", base64_encode(d->bytes)}};
  if (const auto* u = dynamic_cast<const objc::Uuid*>(value.get()))
    return {{"uuid", u->uuid_string()}};
  if (const auto* s = dynamic_cast<const objc::String*>(value.get())) return {{"string", s->text}};
  if (const auto* n = dynamic_cast<const objc::Number*>(value.get()))
    return {{"number", std::visit([](auto v) { return json::Value(v); }, n->value)}};
  if (const auto* e = dynamic_cast<const objc::Error*>(value.get()))
    return {{"error", {{"domain", e->domain}, {"code", e->code}}}};
  // The fallback for other classes: the object names its own keys and values, and the coder
  // collects them in call order.
  ArchivingCoder coder;
  value->encode_with_coder(coder);
  return {{"class", value->class_name()},
          {"description", value->description()},
          {"encode", std::move(coder.list)}};
}

// The forms are tried in a fixed order and the first key that fits decides, so an object with both
// "data" and "class" is read as data. A null gives an empty reference, which is a success and not
// an error.
Result<objc::Ref> decode_value(const json::Value& v) {
  if (v.is_null()) return objc::Ref{};
  if (!v.is_object()) return Err(std::string("a value must be an object or null"));
  const auto text = [&](const char* key) -> const json::Value* {
    const auto it = v.find(key);
    return it != v.end() && it->is_string() ? &*it : nullptr;
  };
  if (const auto* d = text("data")) {
    auto bytes = base64_decode(d->get<std::string>());
    if (!bytes) return Err(std::string("bad base64"));
    return objc::Ref(std::make_shared<objc::Data>(std::move(*bytes)));
  }
  if (const auto* u = text("uuid")) {
    auto parsed = objc::Uuid::parse(u->get<std::string>());
    if (!parsed) return Err(std::string("bad uuid"));
    return objc::Ref(std::make_shared<objc::Uuid>(*parsed));
  }
  if (const auto* s = text("string"))
    return objc::Ref(std::make_shared<objc::String>(s->get<std::string>()));
  if (const auto n = v.find("number"); n != v.end()) {
    // The JSON type picks the stored C++ type. Unsigned is tried before signed so that values
    // above the int64_t range survive.
    if (n->is_boolean()) return objc::Ref(std::make_shared<objc::Number>(n->get<bool>()));
    if (n->is_number_unsigned())
      return objc::Ref(std::make_shared<objc::Number>(n->get<std::uint64_t>()));
    if (n->is_number_integer())
      return objc::Ref(std::make_shared<objc::Number>(n->get<std::int64_t>()));
    if (n->is_number_float()) return objc::Ref(std::make_shared<objc::Number>(n->get<double>()));
    return Err(std::string("bad number"));
  }
  if (const auto e = v.find("error"); e != v.end() && e->is_object()) {
    const auto domain = e->find("domain");
    const auto code = e->find("code");
    if (domain == e->end() || !domain->is_string() || code == e->end() ||
        !code->is_number_integer())
      return Err(std::string("bad error"));
    return objc::Ref(
        std::make_shared<objc::Error>(domain->get<std::string>(), code->get<std::int64_t>()));
  }
  if (const auto* c = text("class")) {
    const auto encode = v.find("encode");
    // "encode" separates the two kinds of class object. With it, the list is kept for replay and
    // the wire form stays null; without it, the list is empty and the whole of v is kept, so
    // encode_value returns it as it came.
    const bool archive = encode != v.end();
    if (archive && !encode->is_array()) return Err(std::string("bad archive"));
    const auto* description = text("description");
    return objc::Ref(std::make_shared<ArchivedObject>(
        c->get<std::string>(), description ? description->get<std::string>() : "",
        archive ? *encode : json::Value::array(), archive ? json::Value(nullptr) : v));
  }
  return Err(std::string("unknown value form"));
}

namespace {

// Builds the archive an object would have produced had it encoded one data value under the key.
// The content becomes JSON text and then base64, so a receiver has to decode it twice. Text that
// cannot be written is replaced by "{}".
objc::Ref json_archive(const std::string& class_name, const std::string& key,
                       const json::Value& content) {
  const auto text = json::write_compact(content);
  json::Value entry{{"m", "encodeObject:forKey:"}, {"key", key}};
  entry["value"] = {{"data", base64_encode(text ? *text : "{}")}};
  json::Value encode = json::Value::array();
  encode.push_back(std::move(entry));
  return std::make_shared<ArchivedObject>(class_name, "", std::move(encode), nullptr);
}

}  // namespace

objc::Ref wallpaper_id(const std::string& text) {
  return json_archive("WallpaperID", "box", {{"id", text}});
}

objc::Ref request_object(const json::Value& request) {
  return json_archive("WallpaperRequest", "codable", request);
}

// Replays the entries in their recorded order. Entries that are no objects, have an unknown method
// or hold an undecodable object value are skipped, so one of them does not stop the rest.
void ArchivedObject::encode_with_coder(objc::Coder& coder) const {
  for (const auto& entry : encoded_) {
    if (!entry.is_object()) continue;
    const auto m = entry.value("m", std::string());
    const auto key = entry.value("key", std::string());
    const auto value = entry.find("value");
    if (m == "encodeObject:forKey:" && value != entry.end()) {
      auto decoded = decode_value(*value);
      if (decoded) coder.encode_object(*decoded, key);
    } else if (m == "encodeBytes:length:forKey:") {
      std::string bytes;
      if (value != entry.end() && value->is_string())
        bytes = base64_decode(value->get<std::string>()).value_or("");
      // The pointer refers to a local string, so the coder must copy the bytes if it needs them
      // after this call. Missing or undecodable bytes are passed as null with length 0.
      coder.encode_bytes(
          bytes.empty() ? nullptr : reinterpret_cast<const unsigned char*>(bytes.data()),
          static_cast<std::int64_t>(bytes.size()), key);
    }
  }
}

std::optional<json::Value> ArchivedObject::wire_form() const {
  if (wire_.is_null()) return std::nullopt;
  return wire_;
}

namespace {

// A stream may hand over fewer bytes than asked, so this loops until n have arrived. The end of
// the stream before that is a failure; n of 0 succeeds at once, which lets an empty frame through.
bool read_all(int fd, char* at, std::size_t n) {
  while (n > 0) {
    const ssize_t got = read(fd, at, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

Result<std::optional<std::string>> read_frame(int fd) {
  unsigned char head[4];
  ssize_t got;
  // The first byte is read alone to tell a stream that ends between frames, which gives none, from
  // one cut off inside a header, which is an error. A failed read at this point also gives none.
  do got = read(fd, head, 1);
  while (got < 0 && errno == EINTR);
  if (got <= 0) return std::optional<std::string>{};
  if (!read_all(fd, reinterpret_cast<char*>(head) + 1, 3))
    return Err(std::string("short frame header"));
  // The bytes are widened before shifting, as a first byte of 128 or more would not fit a shifted
  // int. Header bytes 0, 0, 1, 2 mean 258.
  const std::size_t length =
      std::size_t{head[0]} << 24 | std::size_t{head[1]} << 16 | std::size_t{head[2]} << 8 | head[3];
  // Checked before the payload is allocated, so a bad header cannot ask for up to 4 GiB.
  if (length > kMaxFrame)
    return Err("frame of " + std::to_string(length) + " bytes is over the limit");
  std::string payload(length, '\0');
  if (!read_all(fd, payload.data(), length)) return Err(std::string("short frame"));
  return std::optional<std::string>(std::move(payload));
}

// Header and payload go into one buffer, and the loop resumes at the first unsent byte after a
// partial write. After a false result part of the frame may already be out, so the stream cannot
// be used for further frames.
bool write_frame(int fd, std::string_view payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  std::string frame{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                    static_cast<char>(n >> 8), static_cast<char>(n)};
  frame.append(payload);
  std::size_t done = 0;
  while (done < frame.size()) {
    const ssize_t put = write(fd, frame.data() + done, frame.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace ext::xpc
