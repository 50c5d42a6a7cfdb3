#pragma once
// System-wide keyboard shortcuts. Every call is made on the main thread, and presses arrive
// there too. A shortcut is modifiers plus a key given by its macOS virtual key code; the backend
// maps it to its own keys.

#include <cstdint>
#include <functional>

#include "common/result.h"

namespace os {

enum HotkeyModifier : unsigned {
  kHotkeyControl = 1,
  kHotkeyOption = 2,
  kHotkeyShift = 4,
  kHotkeyCommand = 8,
};

// What a registration carries and a press reports: a four-character signature and a number.
struct HotkeyId {
  std::uint32_t signature = 0;
  std::uint32_t id = 0;
};

// The answer of a press handler that leaves the press to others.
inline constexpr int kEventNotHandled = -9874;

// What a registration answers when the keyboard has no key, or no modifier, for the shortcut.
inline constexpr int kNotOnKeyboard = -1;

class Hotkeys {
 public:
  virtual ~Hotkeys() = default;

  // Installs the press handler; 0 or the system's status.
  virtual int install_handler(std::function<int(HotkeyId)> on_press) = 0;
  // A reference to the registration, or the system's status when it was refused.
  virtual Result<std::uint64_t, int> register_hotkey(unsigned modifiers, std::uint8_t key_code,
                                                     HotkeyId id) = 0;
  // 0 or the system's status.
  virtual int unregister_hotkey(std::uint64_t ref) = 0;
  // Calls `changed` (on the main thread) after the keyboard's keys or modifiers changed, which
  // may have made a registered shortcut untypable or a refused one typable.
  virtual void on_keyboard_change(std::function<void()> changed) = 0;
};

}  // namespace os
