#pragma once
// Global shortcuts on X11: a passive key grab on the root window for each shortcut, in four
// variants so that Caps Lock and Num Lock do not matter. All or none: when the server refuses a
// variant (BadAccess: another client holds it) the variants already taken are released and the
// registration answers the X error code. A shortcut whose key, or whose Alt or Super modifier,
// this keyboard does not have is refused with `kNotOnKeyboard`, never grabbed without it. When
// the keyboard mapping changes (MappingNotify) every shortcut is grabbed again with the keys and
// modifier bits it has now, and the keyboard-change listener is told. Presses come through the
// backend's event loop; a held key fires once.

#include <X11/Xlib.h>

#include <map>
#include <set>
#include <vector>

#include "os/api/hotkeys.h"
#include "os/linux/x11_backend.h"

namespace os::linux_x11 {

// The X keysym of a macOS virtual key code of the shortcut keys (NoSymbol for any other code).
KeySym keysym_for_key_code(std::uint8_t key_code);

class X11Hotkeys final : public Hotkeys {
 public:
  // Uses the backend's display and event loop; both live for the process.
  explicit X11Hotkeys(X11Backend& backend);

  int install_handler(std::function<int(HotkeyId)> on_press) override;
  Result<std::uint64_t, int> register_hotkey(unsigned modifiers, std::uint8_t key_code,
                                             HotkeyId id) override;
  int unregister_hotkey(std::uint64_t ref) override;
  void on_keyboard_change(std::function<void()> changed) override;

 private:
  struct Grab {
    std::uint8_t key_code;  // as registered
    unsigned modifiers;
    HotkeyId id;
    KeyCode key = 0;    // as grabbed now; 0 while not grabbed
    unsigned mask = 0;  // without the lock bits
    std::vector<unsigned> variants;
  };

  void read_modifiers();
  unsigned lock_free(unsigned state) const;
  void on_key(const XEvent& event);
  void on_mapping(XEvent& event);
  std::vector<unsigned> variants(unsigned mask) const;
  // Grabs the shortcut with the keyboard as it is now; 0, `kNotOnKeyboard` or the X error code
  // (then nothing of it stays grabbed).
  int take(Grab& grab);
  void release(Grab& grab);

  X11Backend& backend_;
  Display* display_;
  unsigned alt_ = 0, super_ = 0, num_lock_ = 0;
  std::function<int(HotkeyId)> on_press_;
  std::function<void()> on_keyboard_change_;
  std::map<std::uint64_t, Grab> grabs_;
  std::set<KeyCode> held_;  // keys pressed and not yet released
  std::uint64_t next_ = 1;
};

}  // namespace os::linux_x11
