/*
 * Keeps registered shortcuts in a table and plays key presses back to the installed handler. A
 * press is looked up by modifiers and key code, turned into the id given at registration and
 * passed to `send`. Callbacks are copied under the mutex and run after it is released, so they can
 * register or unregister shortcuts without a deadlock.
 */
#include "os/model/hotkeys_model.h"

namespace os::model {

void ModelHotkeys::take(unsigned modifiers, std::uint8_t key_code, int status) {
  std::lock_guard lock(mutex_);
  taken_[{modifiers, key_code}] = status;
}

std::vector<ModelHotkeys::Registration> ModelHotkeys::registered() const {
  std::lock_guard lock(mutex_);
  std::vector<Registration> out;
  for (const auto& [ref, r] : registered_) out.push_back(r);
  return out;
}

std::optional<int> ModelHotkeys::press(unsigned modifiers, std::uint8_t key_code) {
  std::optional<HotkeyId> id;
  {
    std::lock_guard lock(mutex_);
    // The loop does not stop at a match: if a shortcut is registered twice, the id of the newest
    // reference wins.
    for (const auto& [ref, r] : registered_)
      if (r.modifiers == modifiers && r.key_code == key_code) id = r.id;
  }
  if (!id) return std::nullopt;
  return send(*id);
}

std::optional<int> ModelHotkeys::send(HotkeyId id) {
  std::function<int(HotkeyId)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = handler_;
  }
  if (!handler) return std::nullopt;
  return handler(id);
}

void ModelHotkeys::change_keyboard() {
  std::function<void()> changed;
  {
    std::lock_guard lock(mutex_);
    changed = keyboard_changed_;
  }
  if (changed) changed();
}

void ModelHotkeys::on_keyboard_change(std::function<void()> changed) {
  std::lock_guard lock(mutex_);
  keyboard_changed_ = std::move(changed);
}

int ModelHotkeys::install_handler(std::function<int(HotkeyId)> on_press) {
  std::lock_guard lock(mutex_);
  // A refused install leaves an earlier handler in place.
  if (install_status != 0) return install_status;
  handler_ = std::move(on_press);
  return 0;
}

Result<std::uint64_t, int> ModelHotkeys::register_hotkey(unsigned modifiers, std::uint8_t key_code,
                                                         HotkeyId id) {
  std::lock_guard lock(mutex_);
  if (auto owned = taken_.find({modifiers, key_code}); owned != taken_.end())
    return Err(owned->second);
  registered_[next_] = {modifiers, key_code, id};
  // References start at 1 and are not reused; a refused shortcut uses none up.
  return next_++;
}

int ModelHotkeys::unregister_hotkey(std::uint64_t ref) {
  std::lock_guard lock(mutex_);
  // The entry goes even when the status answered is a failure.
  registered_.erase(ref);
  return unregister_status;
}

}  // namespace os::model
