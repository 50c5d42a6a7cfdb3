#pragma once
// The model's shortcuts: registrations are kept in a table, shortcuts marked as owned by another
// app are refused with a status, and tests press a registered shortcut (or send any id).

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "os/api/hotkeys.h"

namespace os::model {

class ModelHotkeys final : public Hotkeys {
 public:
  struct Registration {
    unsigned modifiers;
    std::uint8_t key_code;
    HotkeyId id;
  };

  // From now on `install_handler` answers this status (0: success).
  int install_status = 0;
  // The shortcut is owned by another app: registering it answers `status`.
  void take(unsigned modifiers, std::uint8_t key_code, int status);
  // Unregistering any reference answers this status from now on.
  int unregister_status = 0;

  std::vector<Registration> registered() const;
  // Calls the handler with the id of the registered shortcut, as the system would on a press;
  // its answer, or none when no handler or no such shortcut.
  std::optional<int> press(unsigned modifiers, std::uint8_t key_code);
  // Calls the handler with any id.
  std::optional<int> send(HotkeyId id);
  // Tells the keyboard-change listener, as the system does after a keyboard mapping change.
  void change_keyboard();

  int install_handler(std::function<int(HotkeyId)> on_press) override;
  Result<std::uint64_t, int> register_hotkey(unsigned modifiers, std::uint8_t key_code,
                                             HotkeyId id) override;
  int unregister_hotkey(std::uint64_t ref) override;
  void on_keyboard_change(std::function<void()> changed) override;

 private:
  mutable std::mutex mutex_;
  std::function<int(HotkeyId)> handler_;
  std::function<void()> keyboard_changed_;
  std::map<std::pair<unsigned, std::uint8_t>, int> taken_;
  std::map<std::uint64_t, Registration> registered_;
  std::uint64_t next_ = 1;
};

}  // namespace os::model
