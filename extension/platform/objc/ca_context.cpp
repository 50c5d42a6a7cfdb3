/*
 * Publishes a class object in the runtime whose selector call wraps a freshly made remote context,
 * so one object answers both selectors and the RemoteContext interface. The string-or-number
 * choice for the id is fixed at registration and handed on to each wrapper. A separate helper
 * allocates picture memory.
 */
#include "extension/platform/objc/ca_context.h"

namespace ext::objc {

namespace {

class ContextClass final : public Object {
 public:
  ContextClass(std::shared_ptr<RemoteContextFactory> contexts, bool id_as_string)
      : contexts_(std::move(contexts)), id_as_string_(id_as_string) {}
  std::string class_name() const override { return "CAContext"; }
  Ref perform(std::string_view selector, const Ref& argument) override {
    if (selector != "remoteContextWithOptions:") return Object::perform(selector, argument);
    // The options in `argument` are not read; a factory that yields no context gives a null reply.
    auto context = contexts_->make();
    if (!context) return nullptr;
    return std::make_shared<ContextObject>(std::move(context), id_as_string_);
  }

 private:
  std::shared_ptr<RemoteContextFactory> contexts_;
  bool id_as_string_;
};

}  // namespace

Ref ContextObject::perform(std::string_view selector, const Ref& argument) {
  if (selector == "valueForKey:") {
    const auto* key = dynamic_cast<const String*>(argument.get());
    if (key == nullptr || key->text != "contextId") return nullptr;
    if (id_as_string_) return std::make_shared<String>(std::to_string(id()));
    // The cast picks the variant's unsigned alternative; a bare 32-bit id would convert to several
    // of them and not compile.
    return std::make_shared<Number>(static_cast<std::uint64_t>(id()));
  }
  if (selector == "setLayer:") return nullptr;  // layers arrive through RemoteContext::set_layer
  return Object::perform(selector, argument);
}

void register_ca_context(Runtime& runtime, std::shared_ptr<RemoteContextFactory> contexts,
                         bool id_as_string) {
  runtime.register_class("CAContext",
                         std::make_shared<ContextClass>(std::move(contexts), id_as_string));
}

std::shared_ptr<Surface> make_surface(int width, int height) {
  if (width <= 0 || height <= 0) return nullptr;
  auto s = std::make_shared<Surface>();
  s->width = width;
  s->height = height;
  // Integer division rounds up: width 100 needs 400 bytes, (400 + 63) / 64 is 7, so rows are 448
  // apart.
  s->bytes_per_row = (width * 4 + 63) / 64 * 64;
  s->bytes.assign(static_cast<std::size_t>(s->bytes_per_row) * height, 0);
  return s;
}

}  // namespace ext::objc
