/*
 * Registers two protocols and two reply classes with a runtime, through one exported function that
 * is called after the library is opened. A reply object is made in two steps: the registered class
 * object answers "alloc" with an empty instance, then that instance's "initWithCoder:" pulls its
 * single value out of a coder. A failed init returns null instead of a half-filled object. Once
 * filled, an object turns itself into JSON through wire_form for sending.
 */
#include "extension/wek/wek.h"

#include <charconv>

namespace {

using ext::objc::Coder;
using ext::objc::Method;
using ext::objc::Object;
using ext::objc::Ref;
using ext::objc::ReplyShape;

constexpr const char* kModule = "WallpaperExtensionKit.";

// A class object: "alloc" makes an instance of T.
template <class T>
class Class final : public Object {
 public:
  std::string class_name() const override { return T::kName; }
  Ref perform(std::string_view selector, const Ref& argument) override {
    // The new instance holds no value yet; it becomes usable only after "initWithCoder:" has
    // returned non-null. Other selectors go to the base class.
    if (selector == "alloc") return std::make_shared<T>();
    return Object::perform(selector, argument);
  }
};

// Carries one 32-bit context id, which stays 0 until "initWithCoder:" succeeds.
class RemoteContextXPC final : public Object {
 public:
  static constexpr const char* kName = "WallpaperExtensionKit.WallpaperRemoteContextXPC";
  std::string class_name() const override { return kName; }
  Ref perform(std::string_view selector, const Ref& argument) override {
    if (selector != "initWithCoder:") return Object::perform(selector, argument);
    auto* coder = dynamic_cast<Coder*>(argument.get());
    // The argument may be null or some other object; both end here as a failed init.
    if (coder == nullptr) return nullptr;
    // The id arrives as the decimal digits of a JSON number.
    const Ref value = coder->decode_object("UInt32");
    const auto* data = dynamic_cast<const ext::objc::Data*>(value.get());
    if (data == nullptr) return nullptr;
    const auto& digits = data->bytes;
    // from_chars takes no leading spaces or plus sign and reports overflow. "42" is accepted with
    // end at the last digit, "42x" stops early, "4294967296" is out of range for 32 bits, and
    // empty data is an error; the last three all make the init fail.
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), context_id_);
    if (error != std::errc() || end != digits.data() + digits.size()) return nullptr;
    // Init hands back the same instance that "alloc" made, now owned by the caller too.
    return shared_from_this();
  }
  std::optional<json::Value> wire_form() const override {
    return json::Value{{"class", kName}, {"context_id", context_id_}};
  }

 private:
  std::uint32_t context_id_ = 0;
};

class SnapshotXPC final : public Object {
 public:
  static constexpr const char* kName = "WallpaperExtensionKit.WallpaperSnapshotXPC";
  std::string class_name() const override { return kName; }
  Ref perform(std::string_view selector, const Ref& argument) override {
    if (selector != "initWithCoder:") return Object::perform(selector, argument);
    auto* coder = dynamic_cast<Coder*>(argument.get());
    if (coder == nullptr) return nullptr;
    const Ref value = coder->decode_xpc_object("surface");
    const auto* xpc = dynamic_cast<const ext::objc::XpcObject*>(value.get());
    // wire_form reads through surface_ without a check, so an instance without a surface must
    // never leave init.
    if (xpc == nullptr || !xpc->surface) return nullptr;
    surface_ = xpc->surface;
    return shared_from_this();
  }
  std::optional<json::Value> wire_form() const override;

 private:
  std::shared_ptr<const ext::objc::Surface> surface_;
};

// Standard base64 with padding, taking three bytes to four characters; empty input gives an empty
// string.
std::string base64(const std::vector<unsigned char>& in) {
  static constexpr char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    // The three bytes form one 24-bit number that is cut into 6-bit indexes: 77, 97, 110 ("Man")
    // give 19, 22, 5, 46, which is "TWFu".
    const unsigned v = in[i] << 16 | in[i + 1] << 8 | in[i + 2];
    out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], a[v & 63]};
  }
  // One byte left over gives two characters and two pads: 77 becomes "TQ==".
  if (i + 1 == in.size()) out += {a[in[i] >> 2], a[(in[i] & 3) << 4], '=', '='};
  // Two bytes left over give three characters and one pad: 77, 97 become "TWE=".
  if (i + 2 == in.size())
    out += {a[in[i] >> 2], a[((in[i] & 3) << 4) | (in[i + 1] >> 4)], a[(in[i + 1] & 15) << 2], '='};
  return out;
}

std::optional<json::Value> SnapshotXPC::wire_form() const {
  return json::Value{{"class", kName},
                     {"surface",
                      {{"width", surface_->width},
                       {"height", surface_->height},
                       {"bytes_per_row", surface_->bytes_per_row},
                       {"base64", base64(surface_->bytes)}}}};
}

}  // namespace

// C linkage keeps the symbol name unmangled, which is what lets dlsym find it by this exact
// string.
extern "C" void corvane_wek_register(ext::objc::Runtime& runtime) {
  // Each number counts the objects before the reply. Selectors and counts must agree with the
  // handler's own table, which refuses a call whose count differs.
  runtime.register_protocol(
      {std::string(kModule) + "WallpaperExtensionXPCProtocol",
       {
           {"acquireWithId:request:reply:", 2, ReplyShape::ObjectError},
           {"snapshotWithId:reply:", 1, ReplyShape::ObjectError},
           {"updateWithId:request:reply:", 2, ReplyShape::Error},
           {"invalidateWithId:reply:", 1, ReplyShape::Error},
           {"selectedChoicesDidChangeFor:reply:", 1, ReplyShape::Error},
           {"provideSettingsViewModelsWithContentTypes:reply:", 1, ReplyShape::ObjectError},
           {"handleNotificationWithNamed:reply:", 1, ReplyShape::Error},
           {"handleDebugRequestFor:reply:", 1, ReplyShape::ObjectError},
           {"addChoiceRequestWithChoiceRequest:onBehalfOfProcess:reply:", 2,
            ReplyShape::ObjectError},
           {"removeChoiceRequestWithChoiceRequest:reply:", 1, ReplyShape::Error},
           {"migrateSelectedChoiceFor:reply:", 1, ReplyShape::ObjectError},
           {"migrateFrom:to:reply:", 2, ReplyShape::Error},
           {"canSkipShuffledContentWithId:reply:", 1, ReplyShape::FlagError},
           {"skipShuffledContentWithId:reply:", 1, ReplyShape::Error},
           {"isChoiceDownloadedWith:reply:", 1, ReplyShape::ObjectError},
           {"downloadWithChoiceID:reply:", 1, ReplyShape::Error},
           {"pauseDownloadFor:reply:", 1, ReplyShape::Error},
           {"resumeDownloadFor:reply:", 1, ReplyShape::Error},
           {"cancelDownloadFor:reply:", 1, ReplyShape::Error},
           {"removeDownloadFor:reply:", 1, ReplyShape::Error},
           {"invokeContextMenuActionWithMenuItemID:groupItemID:reply:", 2, ReplyShape::Error},
       }});
  // The proxy protocol has no methods, yet it is registered so that a lookup by name finds it.
  runtime.register_protocol({std::string(kModule) + "WallpaperExtensionProxyXPCProtocol", {}});
  // What is registered is the class object that answers "alloc", not an instance of the reply
  // class.
  runtime.register_class(RemoteContextXPC::kName, std::make_shared<Class<RemoteContextXPC>>());
  runtime.register_class(SnapshotXPC::kName, std::make_shared<Class<SnapshotXPC>>());
}
