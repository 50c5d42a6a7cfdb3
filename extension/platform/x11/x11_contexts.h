#pragma once
// Remote contexts as X windows: each context is an unmapped window of the extension's own X
// connection, sized to its root layer and redrawn with Cairo after each commit and each newly
// displayed frame. A host (the wallpaper agent) reparents and maps it; its id is the window id.
// X errors on these windows are ignored: the server may destroy them with their host at any time.

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "extension/platform/layers.h"
#include "extension/platform/posix/main_loop.h"

namespace ext::x11 {

class X11Contexts final : public RemoteContextFactory {
 public:
  // None when no display opens.
  static std::shared_ptr<X11Contexts> open(std::shared_ptr<posix::MainLoop> loop);
  ~X11Contexts() override;

  std::shared_ptr<RemoteContext> make() override;
  Display* display() const { return display_; }

  struct State;
  X11Contexts(Display* display, std::shared_ptr<posix::MainLoop> loop);

 private:
  Display* display_;
  std::shared_ptr<posix::MainLoop> loop_;
  std::shared_ptr<State> state_;
};

}  // namespace ext::x11
