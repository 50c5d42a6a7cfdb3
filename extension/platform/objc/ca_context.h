#pragma once
// The remote-context class "CAContext" as the extension looks it up: `remoteContextWithOptions:`
// makes a context of the platform's context factory, whose `valueForKey:` "contextId" answers
// its id. A test can make the id answer as a string instead.

#include <memory>

#include "extension/platform/layers.h"
#include "extension/platform/objc/runtime.h"

namespace ext::objc {

class ContextObject final : public Object, public RemoteContext {
 public:
  ContextObject(std::shared_ptr<RemoteContext> inner, bool id_as_string)
      : inner_(std::move(inner)), id_as_string_(id_as_string) {}
  std::string class_name() const override { return "CAContext"; }
  Ref perform(std::string_view selector, const Ref& argument = nullptr) override;
  std::uint32_t id() const override { return inner_->id(); }
  void set_layer(std::shared_ptr<Layer> root) override { inner_->set_layer(std::move(root)); }

 private:
  std::shared_ptr<RemoteContext> inner_;
  bool id_as_string_;
};

void register_ca_context(Runtime& runtime, std::shared_ptr<RemoteContextFactory> contexts,
                         bool id_as_string = false);

// A zeroed BGRA surface with rows rounded up to 64 bytes.
std::shared_ptr<Surface> make_surface(int width, int height);

}  // namespace ext::objc
