/*
 * Declares coders that each answer a single key with a single value, and the functions that feed
 * them to framework classes. A coder is filled at construction and not changed afterwards, so it
 * serves one object's init and can then be dropped.
 */
#pragma once
// The framework's reply objects, built by their own classes from coders that hold one value each.

#include <cstdint>
#include <memory>
#include <string>

#include "extension/platform/objc/runtime.h"

namespace ext {

// Must match the name under which the framework registers its class; with a different one the
// lookup finds nothing and the builder returns null.
inline constexpr const char* kRemoteContextClass =
    "WallpaperExtensionKit.WallpaperRemoteContextXPC";
inline constexpr const char* kSnapshotClass = "WallpaperExtensionKit.WallpaperSnapshotXPC";

// Answers "UInt32" with the JSON text as data, and other keys with null.
class ContextIdCoder final : public objc::Coder {
 public:
  explicit ContextIdCoder(std::string json_data) : json_data_(std::move(json_data)) {}
  std::string class_name() const override { return "ContextIdCoder"; }
  bool allows_keyed_coding() const override { return true; }
  bool requires_secure_coding() const override { return false; }
  objc::Ref decode_object(std::string_view key) override;

 private:
  const std::string json_data_;
};

// Answers "surface" with the wrapped surface, and other keys with null. Unlike ContextIdCoder it
// reports that secure coding is required.
class SnapCoder final : public objc::Coder {
 public:
  explicit SnapCoder(objc::Ref xpc_surface) : xpc_surface_(std::move(xpc_surface)) {}
  std::string class_name() const override { return "SnapCoder"; }
  bool allows_keyed_coding() const override { return true; }
  bool requires_secure_coding() const override { return true; }
  objc::Ref decode_xpc_object(std::string_view key) override;

 private:
  const objc::Ref xpc_surface_;
};

// Takes a caller's own coder and class name. Null means the class is absent or one of its two
// construction steps failed.
objc::Ref instantiate_xpc_object(const objc::Runtime& runtime, const std::string& class_name,
                                 const std::shared_ptr<objc::Coder>& coder);
objc::Ref make_remote_context_xpc(const objc::Runtime& runtime, std::uint32_t context_id);
objc::Ref make_surface_snapshot_xpc(const objc::Runtime& runtime,
                                    std::shared_ptr<const objc::Surface> surface);

}  // namespace ext
