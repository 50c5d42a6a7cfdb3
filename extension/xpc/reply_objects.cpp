/*
 * Builds reply objects through the runtime by class name, so this code needs no compile-time
 * knowledge of the framework's types. A builder looks up the class, wraps its value in a coder and
 * runs "alloc" and "initWithCoder:"; the instance then asks the coder for the value by key.
 * Failure at any step comes out as a null reference.
 */
#include "extension/xpc/reply_objects.h"

namespace ext {

objc::Ref ContextIdCoder::decode_object(std::string_view key) {
  if (key != "UInt32") return nullptr;
  return std::make_shared<objc::Data>(json_data_);
}

objc::Ref SnapCoder::decode_xpc_object(std::string_view key) {
  return key == "surface" ? xpc_surface_ : nullptr;
}

namespace {

objc::Ref found_class(const objc::Runtime& runtime, const std::string& name) {
  auto cls = runtime.get_class(name);
  return cls && cls->is_nsobject() ? cls : nullptr;
}

objc::Ref build(const objc::Ref& cls, const std::shared_ptr<objc::Coder>& coder) {
  // The result of init is what gets returned, not the allocated instance, because init may answer
  // null.
  const auto instance = cls->perform("alloc");
  if (!instance) return nullptr;
  auto object = instance->perform("initWithCoder:", coder);
  return object && object->is_nsobject() ? object : nullptr;
}

}  // namespace

objc::Ref instantiate_xpc_object(const objc::Runtime& runtime, const std::string& class_name,
                                 const std::shared_ptr<objc::Coder>& coder) {
  const auto cls = found_class(runtime, class_name);
  return cls ? build(cls, coder) : nullptr;
}

objc::Ref make_remote_context_xpc(const objc::Runtime& runtime, std::uint32_t context_id) {
  const auto cls = found_class(runtime, kRemoteContextClass);
  if (!cls) return nullptr;
  // Decimal text is also a valid JSON number, the form the receiving class parses: 42 travels as
  // "42".
  return build(cls, std::make_shared<ContextIdCoder>(std::to_string(context_id)));
}

objc::Ref make_surface_snapshot_xpc(const objc::Runtime& runtime,
                                    std::shared_ptr<const objc::Surface> surface) {
  const auto cls = found_class(runtime, kSnapshotClass);
  if (!cls) return nullptr;
  return build(cls,
               std::make_shared<SnapCoder>(std::make_shared<objc::XpcObject>(std::move(surface))));
}

}  // namespace ext
