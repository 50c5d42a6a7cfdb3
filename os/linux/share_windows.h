#pragma once
// What the windows of an X11 desktop say about screen sharing. X11 has no capture indicator of its
// own; what a share shows instead is the sharing program's bar, mapped for exactly as long as it
// shares: the "<origin> is sharing your screen." bar of Chromium-based browsers and Firefox's
// sharing indicator. The apps whose share-border overlays count are known here by their X11 class
// and process names.

#include <optional>
#include <string>

#include "os/api/system_info.h"

namespace os::linux_x11 {

// Whether `window` is a sharing program's bar (the .cpp lists each kind and where it was seen).
bool is_capture_bar(const WindowInfo& window);

// The name the share-overlay rule knows the window's application by: an app's own name when the
// window's class or process name is one of that app's, else the class, else the process name;
// none without either.
std::optional<std::string> share_owner(const WindowInfo& window);

}  // namespace os::linux_x11
