#pragma once
// A small object runtime standing in for the one the wallpaper framework speaks: objects that
// describe themselves, answer selectors and encode into coders; the value classes the agent sends
// (data, UUIDs, strings, numbers, errors, XPC objects); classes and protocols found by name.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json/value.h"

namespace ext::objc {

class Coder;
class Object;
using Ref = std::shared_ptr<Object>;

class Object : public std::enable_shared_from_this<Object> {
 public:
  virtual ~Object() = default;
  virtual std::string class_name() const = 0;
  // Derived from the root class: everything here is, unless a test says otherwise.
  virtual bool is_nsobject() const { return true; }
  // "<Class: 0x...>" unless the class says better.
  virtual std::string description() const;
  virtual bool responds_to(std::string_view selector) const;
  virtual void encode_with_coder(Coder& coder) const;
  // Sends `selector` with one argument (or none); none when nothing answers.
  virtual Ref perform(std::string_view selector, const Ref& argument = nullptr);
  // How a reply object travels to the agent, {"class": ..., ...}; none for ordinary objects,
  // which travel archived.
  virtual std::optional<json::Value> wire_form() const { return std::nullopt; }
};

// The common encoding methods. A coder records nothing unless it says otherwise.
class Coder : public Object {
 public:
  std::string class_name() const override { return "NSCoder"; }
  virtual bool allows_keyed_coding() const { return false; }
  virtual bool requires_secure_coding() const { return false; }
  virtual void encode_object(const Ref& value, std::string_view key);
  virtual void encode_bytes(const unsigned char* bytes, std::int64_t length, std::string_view key);
  virtual void encode_bool(bool value, std::string_view key);
  virtual void encode_integer(std::int64_t value, std::string_view key);
  virtual void encode_int32(std::int32_t value, std::string_view key);
  virtual void encode_int64(std::int64_t value, std::string_view key);
  virtual void encode_float(float value, std::string_view key);
  virtual void encode_double(double value, std::string_view key);
  virtual void encode_conditional_object(const Ref& value, std::string_view key);
  virtual Ref decode_object(std::string_view key);
  virtual Ref decode_xpc_object(std::string_view key);
};

class Data final : public Object {
 public:
  explicit Data(std::string bytes) : bytes(std::move(bytes)) {}
  std::string class_name() const override { return "NSData"; }
  std::string description() const override;
  const std::string bytes;
};

class Uuid final : public Object {
 public:
  explicit Uuid(std::array<unsigned char, 16> bytes) : bytes(bytes) {}
  static std::optional<Uuid> parse(std::string_view text);
  std::string class_name() const override { return "NSUUID"; }
  std::string description() const override { return uuid_string(); }
  // Upper-case, 8-4-4-4-12.
  std::string uuid_string() const;
  const std::array<unsigned char, 16> bytes;
};

// The text of 16 bytes as a UUID.
std::string uuid_text(const unsigned char* bytes);

class String final : public Object {
 public:
  explicit String(std::string text) : text(std::move(text)) {}
  std::string class_name() const override { return "NSString"; }
  std::string description() const override { return text; }
  const std::string text;
};

class Number final : public Object {
 public:
  using Value = std::variant<std::int64_t, std::uint64_t, double, bool>;
  explicit Number(Value value) : value(value) {}
  std::string class_name() const override { return "NSNumber"; }
  std::string description() const override { return string_value(); }
  // Whole doubles without ".0", booleans as 1 or 0.
  std::string string_value() const;
  // Integers keep their low 32 bits; finite doubles inside the int64 range are truncated, then keep
  // their low 32 bits; anything else gives 0.
  std::uint32_t unsigned_int_value() const;
  bool bool_value() const;
  const Value value;
};

class Error final : public Object {
 public:
  Error(std::string domain, std::int64_t code) : domain(std::move(domain)), code(code) {}
  std::string class_name() const override { return "NSError"; }
  std::string description() const override;
  const std::string domain;
  const std::int64_t code;
};

// A picture in memory: BGRA rows, premultiplied, `bytes_per_row` apart.
struct Surface {
  int width = 0;
  int height = 0;
  int bytes_per_row = 0;
  std::vector<unsigned char> bytes;
};

// The transferable form of a surface.
class XpcObject final : public Object {
 public:
  explicit XpcObject(std::shared_ptr<const Surface> surface) : surface(std::move(surface)) {}
  std::string class_name() const override { return "OS_xpc_object"; }
  const std::shared_ptr<const Surface> surface;
};

// A method of a protocol: how many objects come before the reply, and how the reply looks.
enum class ReplyShape {
  Error,        // (error)
  ObjectError,  // (object, error)
  FlagError,    // (flag, error)
};
struct Method {
  std::string selector;
  int arguments = 0;
  ReplyShape reply = ReplyShape::Error;
};
struct Protocol {
  std::string name;
  std::vector<Method> methods;
  const Method* find(std::string_view selector) const;
};

// The classes and protocols known by name. Classes are objects too: "alloc" makes an instance.
class Runtime {
 public:
  static Runtime& shared();

  void register_class(const std::string& name, Ref class_object);
  void unregister_class(const std::string& name);
  Ref get_class(const std::string& name) const;
  void register_protocol(Protocol protocol);
  std::optional<Protocol> get_protocol(const std::string& name) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Ref> classes_;
  std::map<std::string, Protocol> protocols_;
};

}  // namespace ext::objc
