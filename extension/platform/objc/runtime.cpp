/*
 * Supplies the default behaviour of runtime objects, the conversions of the value classes, and the
 * tables that find classes and protocols by name. A selector sent to an object ends in
 * Object::perform when no subclass takes it, and archiving passes from there to encode_with_coder.
 * The tables belong to one process-wide instance whose mutex guards both maps, and lookups hand
 * out a reference or a copy, so results stay usable after the lock is released.
 */
#include "extension/platform/objc/runtime.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace ext::objc {

std::string Object::description() const {
  return fmt::format("<{}: {}>", class_name(), static_cast<const void*>(this));
}

bool Object::responds_to(std::string_view selector) const { return selector == "encodeWithCoder:"; }

void Object::encode_with_coder(Coder&) const {}

Ref Object::perform(std::string_view selector, const Ref& argument) {
  if (selector == "encodeWithCoder:") {
    // A null argument or one that is not a coder fails the cast and is ignored; the reply is null
    // either way, so callers cannot tell from it whether encoding took place.
    if (auto* coder = dynamic_cast<Coder*>(argument.get())) encode_with_coder(*coder);
    return nullptr;
  }
  return nullptr;
}

// These defaults drop what they are given and decode to null, so a subclass overrides just the
// calls it cares about.
void Coder::encode_object(const Ref&, std::string_view) {}
void Coder::encode_bytes(const unsigned char*, std::int64_t, std::string_view) {}
void Coder::encode_bool(bool, std::string_view) {}
void Coder::encode_integer(std::int64_t, std::string_view) {}
void Coder::encode_int32(std::int32_t, std::string_view) {}
void Coder::encode_int64(std::int64_t, std::string_view) {}
void Coder::encode_float(float, std::string_view) {}
void Coder::encode_double(double, std::string_view) {}
void Coder::encode_conditional_object(const Ref&, std::string_view) {}
Ref Coder::decode_object(std::string_view) { return nullptr; }
Ref Coder::decode_xpc_object(std::string_view) { return nullptr; }

std::string Data::description() const { return fmt::format("<{} bytes>", bytes.size()); }

std::string uuid_text(const unsigned char* b) {
  return fmt::format(
      "{:02X}{:02X}{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:"
      "02X}{:02X}",
      b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
      b[15]);
}

std::string Uuid::uuid_string() const { return uuid_text(bytes.data()); }

// Accepts either letter case. Digits pair up through `half`: "3F" stores 3, then writes 3 * 16 +
// 15 = 63. A hyphen is skipped only at its four proper positions, so 16 full bytes in 36
// characters prove that all four hyphens were there; the text without hyphens is refused.
std::optional<Uuid> Uuid::parse(std::string_view text) {
  std::array<unsigned char, 16> out{};
  std::size_t n = 0;
  int half = -1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '-' && (i == 8 || i == 13 || i == 18 || i == 23)) continue;
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    if (v < 0 || n >= 16) return std::nullopt;
    if (half < 0) {
      half = v;
    } else {
      out[n++] = static_cast<unsigned char>(half * 16 + v);
      half = -1;
    }
  }
  if (n != 16 || text.size() != 36) return std::nullopt;
  return Uuid(out);
}

std::string Number::string_value() const {
  return std::visit(
      [](auto v) -> std::string {
        using T = decltype(v);
        if constexpr (std::is_same_v<T, bool>) return v ? "1" : "0";
        if constexpr (std::is_same_v<T, double>) {
          // Whole values below 1e15 print without a fraction, so 3.0 gives "3" while 2.5 stays
          // "2.5".
          if (std::isfinite(v) && v == std::trunc(v) && std::abs(v) < 1e15)
            return fmt::format("{:.0f}", v);
          return fmt::format("{}", v);
        }
        if constexpr (!std::is_same_v<T, bool> && !std::is_same_v<T, double>)
          return std::to_string(v);
      },
      value);
}

std::uint32_t Number::unsigned_int_value() const {
  return std::visit(
      [](auto v) -> std::uint32_t {
        using T = decltype(v);
        if constexpr (std::is_same_v<T, double>) {
          // Only doubles that an int64 holds convert; the rest would be undefined behaviour.
          if (!std::isfinite(v) || v >= 9223372036854775808.0 || v < -9223372036854775808.0)
            return 0;
          // Going through int64 first keeps negative values defined: -1.5 truncates to -1, whose
          // low 32 bits are 4294967295. Casting a negative double straight to an unsigned type
          // would be undefined.
          return static_cast<std::uint32_t>(
              static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
        } else {
          return static_cast<std::uint32_t>(static_cast<std::uint64_t>(v));
        }
      },
      value);
}

bool Number::bool_value() const {
  // Tests the stored value itself, so 0.5 is true even though its unsigned_int_value is 0.
  return std::visit([](auto v) { return v != 0; }, value);
}

std::string Error::description() const {
  return fmt::format("Error Domain={} Code={}", domain, code);
}

// The result points into this protocol's own `methods`, so it is valid only while that Protocol
// lives and the vector is unchanged. With get_protocol, keep the returned copy for as long as the
// method is used.
const Method* Protocol::find(std::string_view selector) const {
  for (const auto& m : methods)
    if (m.selector == selector) return &m;
  return nullptr;
}

Runtime& Runtime::shared() {
  static Runtime* runtime = new Runtime;  // lives as long as the process: classes outlive statics
  return *runtime;
}

void Runtime::register_class(const std::string& name, Ref class_object) {
  std::lock_guard lock(mutex_);
  classes_[name] = std::move(class_object);
}

void Runtime::unregister_class(const std::string& name) {
  std::lock_guard lock(mutex_);
  classes_.erase(name);
}

Ref Runtime::get_class(const std::string& name) const {
  std::lock_guard lock(mutex_);
  const auto it = classes_.find(name);
  // The caller gets shared ownership, so a class unregistered meanwhile stays alive until the last
  // holder lets go.
  return it == classes_.end() ? nullptr : it->second;
}

void Runtime::register_protocol(Protocol protocol) {
  std::lock_guard lock(mutex_);
  auto name = protocol.name;
  protocols_[name] = std::move(protocol);
}

std::optional<Protocol> Runtime::get_protocol(const std::string& name) const {
  std::lock_guard lock(mutex_);
  const auto it = protocols_.find(name);
  if (it == protocols_.end()) return std::nullopt;
  return it->second;
}

}  // namespace ext::objc
