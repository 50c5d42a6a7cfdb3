/*
 * Keeps five shortcut texts registered with the system and turns each press into a slot index for
 * the sink. `registration_task` loops: it takes a snapshot of the settings, runs `apply` on the
 * main thread, publishes the resulting entries and sleeps until the version moves on. The slot
 * index ties everything together: text, action name, result entry and registered id (index plus
 * one) must keep the same order. The registry carries the system's references from one `apply` to
 * the next, which removes them before it registers the new set.
 */
#include "engine/process/hotkeys.h"

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/process/native/main_thread.h"
#include "engine/process/native/panic.h"
#include "engine/process/panel_actions.h"
#include "engine/session/diagnostics.h"

namespace hotkeys {
namespace {

using session::stderr_line;

// The references registered now; main-thread code takes it, so it is main-reachable.
struct Registry {
  main_thread::MainReachableMutex mutex;
  std::vector<std::uint64_t> refs;
};
Registry& registry() {
  static auto* r = new Registry;  // lives to the end of the process
  return *r;
}

// Set before the install result is known, so the install is tried once per process and its outcome
// printed once.
std::atomic<bool> handler_installed{false};

unsigned modifiers_of(const Hotkey& key) {
  return (key.ctrl ? os::kHotkeyControl : 0u) | (key.alt ? os::kHotkeyOption : 0u) |
         (key.shift ? os::kHotkeyShift : 0u) | (key.cmd ? os::kHotkeyCommand : 0u);
}

}  // namespace

std::array<HotkeyEntry, 5> apply(os::Hotkeys& system, const Texts& texts) {
  if (!handler_installed.exchange(true)) {
    const int status = system.install_handler(on_hotkey_event);
    if (status == 0)
      stderr_line("kestarad: hotkey event handler installed");
    else
      stderr_line(fmt::format(
          "kestarad: hotkey event handler FAILED (OSStatus {}) — shortcuts will not fire", status));
  }
  std::lock_guard lock(registry().mutex);
  // The old set goes first, so a shortcut moved from one slot to another is no longer held when
  // its new slot registers it. The exchange empties the list up front: a reference that fails to
  // unregister is reported once and then forgotten.
  for (std::uint64_t ref : std::exchange(registry().refs, {})) {
    if (const int status = system.unregister_hotkey(ref); status != 0)
      stderr_line(
          fmt::format("kestarad: unregistering an old hotkey failed (OSStatus {})", status));
  }
  std::array<HotkeyEntry, 5> entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    HotkeyEntry& entry = entries[i];
    entry = check_hotkey_string(texts[i]);
    const std::string_view action = kHotkeyActionNames[i];
    if (entry.status == HotkeyStatus::Invalid) {
      stderr_line(fmt::format("kestarad: hotkey for {} is invalid (\"{}\") — not registered",
                              action, entry.spec));
      continue;
    }
    if (entry.status != HotkeyStatus::Valid) continue;
    auto parsed = Hotkey::parse(entry.spec);
    if (!parsed) continue;  // stays Valid: nothing registered
    // Ids start at 1: slot 0 registers as id 1 and slot 4 as id 5, and `on_hotkey_event` subtracts
    // the one again.
    auto ref = system.register_hotkey(modifiers_of(*parsed), parsed->key.code,
                                      {kSignature, static_cast<std::uint32_t>(i + 1)});
    if (ref) {
      registry().refs.push_back(*ref);
      entry.status = HotkeyStatus::Registered;
      stderr_line(fmt::format("kestarad: hotkey \"{}\" registered for {}", entry.spec, action));
    } else {
      entry.status = HotkeyStatus::RegistrationFailed;
      stderr_line(
          ref.error() == os::kNotOnKeyboard
              ? fmt::format("kestarad: hotkey \"{}\" for {} NOT registered — this keyboard has "
                            "no key or modifier for it",
                            entry.spec, action)
              : fmt::format("kestarad: hotkey \"{}\" for {} NOT registered (OSStatus {}) — "
                            "another app may own this shortcut",
                            entry.spec, action, ref.error()));
    }
  }
  return entries;
}

int on_hotkey_event(os::HotkeyId id) {
  // The range check must come before the subtraction: id 0 would wrap and reach the sink as 255.
  // Id 3 becomes index 2.
  if (id.signature != kSignature || id.id < 1 || id.id > 5) return os::kEventNotHandled;
  process::HOTKEY_SINK(static_cast<std::uint8_t>(id.id - 1));
  return 0;
}

asio::awaitable<void> registration_task(
    os::Hotkeys& system, std::shared_ptr<session::WatchCell<HotkeyConfig>> config,
    std::function<void(const std::array<HotkeyEntry, 5>&)> publish) {
  bool listening = false;
  for (;;) {
    const auto snapshot = config->get();
    const auto views = snapshot.value.texts();
    Texts texts;
    for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = std::string(views[i]);
    auto entries = main_thread::run_on_main([&system, &config, &listening, texts] {
      // Set inside the job, so when the pump fails before running it, the next round still adds
      // the listener; after that it is added no more.
      if (!std::exchange(listening, true)) {
        // A keyboard change may have lost a shortcut or made one possible: the set is applied
        // again and published, as after a change of the settings.
        system.on_keyboard_change([config] { config->modify([](HotkeyConfig&) {}); });
      }
      return apply(system, texts);
    });
    if (entries)
      publish(*entries);
    else
      stderr_line("kestarad: hotkey registration unavailable: " + to_string(entries.error()));
    // Waits against the version read at the top of the loop, so a change made while the job ran is
    // not missed.
    co_await config->changed(snapshot.version);
  }
}

}  // namespace hotkeys
