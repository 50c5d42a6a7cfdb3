/*
 * Keeps what a test scripts in one mutex-guarded state, from which the interface calls answer
 * after logging themselves. Watchers are slots in that state: a spawn puts a sender in its slot
 * and hands back a guard that takes it out, and the send methods pass events to whatever sender is
 * there. Senders are called and destroyed with the state's lock released, as they run the
 * receiver's code. The guards hold the state weakly, so they may run after the platform is gone.
 */
#include "engine/fakes/fake_platform.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <stdexcept>
#include <utility>

#include "engine/fakes/args.h"

namespace fakes {

using std::chrono::nanoseconds;

namespace {

// One watcher slot: its sender while it runs, and which spawn put it there, so that the guard of
// an earlier spawn does not stop a later one.
template <class T>
struct Watch {
  // An empty sender means that the watcher is not running.
  Sender<T> sender;
  // Counts the successful spawns into this slot; it is not reset when a watcher stops.
  std::uint64_t generation = 0;
};

// set_failure() accepts these names alone. Each must equal the name that the operation passes to
// failure(), or a failure set for it would not be found.
constexpr std::string_view kFallible[] = {"spawn_power_watcher", "spawn_screen_watcher",
                                          "spawn_app_watcher", "spawn_meeting_watcher",
                                          "set_autostart"};

}  // namespace

struct FakePlatform::State {
  // Guards every field below. It is not recursive, so nothing that locks it, such as read() or
  // push(), may be called while it is held.
  std::mutex mutex;
  std::vector<ScreenInfo> screens;
  WallClockTime now{std::chrono::seconds(kStartUnixSecs)};
  std::optional<std::int32_t> utc_offset = 0;
  std::optional<nanoseconds> idle = nanoseconds(0);
  bool dark = false;
  std::optional<double> cpu;
  ProcStats proc;
  std::string engine = "avplayer";
  nanoseconds settle = std::chrono::milliseconds(500);
  // less<> lets failure() look up a string_view without building a string.
  std::map<std::string, std::string, std::less<>> failures;
  // Empty until set_autostart() first succeeds.
  std::optional<bool> autostart;

  Watch<PowerEvent> power;
  Watch<ScreenSignal> screen;
  Watch<std::optional<std::string>> app;  // takes the frontmost app's bundle id
  Watch<MeetingSignal> meeting;

  // Takes no lock itself: the caller must hold the mutex.
  std::optional<std::string> failure(std::string_view operation) const {
    const auto it = failures.find(operation);
    if (it == failures.end()) return std::nullopt;
    return it->second;
  }
};

namespace {

using State = FakePlatform::State;

// Logs the call, then puts the sender in its slot and returns a guard that takes it out again.
// Logging comes first, so a spawn that fails is on record too. A failure leaves a running
// watcher's sender and generation as they were; a successful second spawn replaces the first
// sender.
template <class T>
Result<WatcherGuard> spawn(const std::shared_ptr<CallLog>& log, const std::shared_ptr<State>& state,
                           std::string_view operation, json::Ordered args, Watch<T> State::*slot,
                           Sender<T> sender, std::string stop_call) {
  log->record(operation, std::move(args));
  std::uint64_t generation = 0;
  // Declared before the lock's block so that a replaced sender is destroyed after the unlock.
  Sender<T> replaced;
  {
    std::lock_guard lock(state->mutex);
    if (auto error = state->failure(operation)) return Err(std::move(*error));
    auto& watch = (*state).*slot;
    replaced = std::exchange(watch.sender, std::move(sender));
    generation = ++watch.generation;
  }
  // The guard holds the state weakly, so it does not keep the senders alive, but the log strongly,
  // so that a stop is recorded even after the platform is gone.
  std::weak_ptr<State> weak = state;
  return WatcherGuard([log, weak, slot, generation, stop_call = std::move(stop_call)] {
    log->record(stop_call);
    const auto s = weak.lock();
    if (!s) return;
    Sender<T> released;
    {
      std::lock_guard lock(s->mutex);
      auto& watch = (*s).*slot;
      // Say spawn A got generation 1 and spawn B then got 2: A's guard finds 2 here and leaves B's
      // sender in place, while B's guard matches and clears it.
      if (watch.generation == generation) released = std::exchange(watch.sender, nullptr);
    }
    // `released` goes out of scope here, outside the lock: dropping a sender may close a channel.
  });
}

// A scripted value, read or replaced under the state's lock.
template <class T>
T read(State& state, T State::*field) {
  std::lock_guard lock(state.mutex);
  return state.*field;
}

template <class T>
void write(State& state, T State::*field, T value) {
  std::lock_guard lock(state.mutex);
  state.*field = std::move(value);
}

// Copies the sender under the lock and calls it after the unlock, so a receiver may call back into
// the platform without a deadlock. A watcher stopped between the two steps can still get this one
// value.
template <class T>
bool push(const std::shared_ptr<State>& state, Watch<T> State::*slot, T value) {
  Sender<T> sender;
  {
    std::lock_guard lock(state->mutex);
    sender = ((*state).*slot).sender;
  }
  if (!sender) return false;
  sender(std::move(value));
  return true;
}

}  // namespace

FakePlatform::FakePlatform(std::shared_ptr<CallLog> log)
    : log_(std::move(log)), state_(std::make_shared<State>()) {}

FakePlatform::~FakePlatform() = default;

// --- the script ----------------------------------------------------------------------------------

void FakePlatform::set_screens(std::vector<ScreenInfo> screens) {
  bool changed = false;
  {
    std::lock_guard lock(state_->mutex);
    // Order counts in this comparison: the same screens in another order are a change.
    changed = state_->screens != screens;
    state_->screens = std::move(screens);
  }
  // Sent after the unlock, as push() takes the same mutex.
  if (changed) send_screen_signal();
}

std::vector<ScreenInfo> FakePlatform::screens() const { return read(*state_, &State::screens); }

std::vector<ScreenId> FakePlatform::screen_ids() const {
  std::vector<ScreenId> ids;
  // screens() gives a copy, so moving the ids out leaves the state as it was.
  for (auto& s : screens()) ids.push_back(std::move(s.id));
  return ids;
}

void FakePlatform::set_now(WallClockTime t) { write(*state_, &State::now, t); }

WallClockTime FakePlatform::wall_clock() const { return read(*state_, &State::now); }

void FakePlatform::advance(nanoseconds step) {
  // A step of zero is allowed; set_now() can still set an earlier time.
  if (step < nanoseconds(0)) throw std::invalid_argument("the wall clock does not go back");
  std::lock_guard lock(state_->mutex);
  state_->now += step;
}

void FakePlatform::set_utc_offset_minutes(std::optional<std::int32_t> minutes) {
  write(*state_, &State::utc_offset, minutes);
}

void FakePlatform::set_idle(std::optional<nanoseconds> idle) { write(*state_, &State::idle, idle); }

void FakePlatform::set_appearance_dark(bool dark) { write(*state_, &State::dark, dark); }

void FakePlatform::set_cpu_sample(std::optional<double> percent) {
  write(*state_, &State::cpu, percent);
}

void FakePlatform::set_proc_stats(ProcStats stats) { write(*state_, &State::proc, stats); }

void FakePlatform::set_engine_name(std::string name) {
  write(*state_, &State::engine, std::move(name));
}

void FakePlatform::set_screen_settle_delay(nanoseconds delay) {
  write(*state_, &State::settle, delay);
}

Result<void> FakePlatform::set_failure(std::string_view operation,
                                       std::optional<std::string> error) {
  if (std::find(std::begin(kFallible), std::end(kFallible), operation) == std::end(kFallible))
    return Err("not a fallible platform operation: " + std::string(operation));
  std::lock_guard lock(state_->mutex);
  if (error)
    state_->failures.insert_or_assign(std::string(operation), std::move(*error));
  else
    state_->failures.erase(std::string(operation));
  return {};
}

bool FakePlatform::send_power_event(PowerEvent event) { return push(state_, &State::power, event); }

bool FakePlatform::send_screen_signal() { return push(state_, &State::screen, ScreenSignal{}); }

bool FakePlatform::bring_app_to_front(const std::optional<std::string>& bundle_id) {
  return push(state_, &State::app, bundle_id);
}

bool FakePlatform::send_meeting_signal(MeetingSignal signal) {
  return push(state_, &State::meeting, signal);
}

// --- Platform ------------------------------------------------------------------------------------

Result<WatcherGuard> FakePlatform::spawn_power_watcher(Sender<PowerEvent> events) {
  auto guard = spawn(log_, state_, "spawn_power_watcher", json::Ordered::array(), &State::power,
                     std::move(events), "power_watcher.stop");
  // What the system's observers report at once: the power source, the charge, the appearance.
  if (guard) {
    using Kind = PowerEvent::Kind;
    // These calls run the caller's sender before the guard is returned, so the receiver must be
    // ready by then. The appearance is the value at this moment; a later set_appearance_dark()
    // sends no event.
    send_power_event(PowerEvent::signal(Kind::PowerSource, false));
    send_power_event(PowerEvent::battery_level(100));
    send_power_event(PowerEvent::signal(Kind::AppearanceChanged, read(*state_, &State::dark)));
  }
  return guard;
}

Result<WatcherGuard> FakePlatform::spawn_screen_watcher(Sender<ScreenSignal> changes) {
  return spawn(log_, state_, "spawn_screen_watcher", json::Ordered::array(), &State::screen,
               std::move(changes), "screen_watcher.stop");
}

Result<WatcherGuard> FakePlatform::spawn_app_watcher(std::vector<std::string> bundle_ids,
                                                     Sender<std::string> apps) {
  json::Ordered args = json::Ordered::array();
  // The id list is one argument, so the logged args are an array within an array, such as [["a",
  // "b"]]. The ids are copied here, before the filter takes them by move.
  args.push_back(strings_arg(bundle_ids));
  // The watcher's filter: a watched id goes through, any other app (or none) as "".
  Sender<std::optional<std::string>> filter =
      [ids = std::move(bundle_ids), apps = std::move(apps)](std::optional<std::string> id) {
        // With "a" watched, "a" is passed on as it is, while "b" and no app both arrive as "".
        const bool watched = id && std::find(ids.begin(), ids.end(), *id) != ids.end();
        apps(watched ? std::move(*id) : std::string());
      };
  return spawn(log_, state_, "spawn_app_watcher", std::move(args), &State::app, std::move(filter),
               "app_watcher.stop");
}

Result<WatcherGuard> FakePlatform::spawn_meeting_watcher(Sender<MeetingSignal> signals) {
  return spawn(log_, state_, "spawn_meeting_watcher", json::Ordered::array(), &State::meeting,
               std::move(signals), "meeting_watcher.stop");
}

WallClockTime FakePlatform::now() {
  log_->record("now");
  return read(*state_, &State::now);
}

// The scripted offset answers for every instant; `t` only reaches the log.
std::optional<std::int32_t> FakePlatform::utc_offset_minutes_at(WallClockTime t) {
  log_->record("utc_offset_minutes_at", json::Ordered::array({time_arg(t)}));
  return read(*state_, &State::utc_offset);
}

void FakePlatform::set_display_awake(bool on) {
  log_->record("set_display_awake", json::Ordered::array({on}));
}

nanoseconds FakePlatform::screen_settle_delay() {
  log_->record("screen_settle_delay");
  return read(*state_, &State::settle);
}

std::optional<nanoseconds> FakePlatform::idle_seconds() {
  log_->record("idle_seconds");
  return read(*state_, &State::idle);
}

bool FakePlatform::appearance_dark() {
  log_->record("appearance_dark");
  return read(*state_, &State::dark);
}

std::optional<double> FakePlatform::system_cpu_sample() {
  log_->record("system_cpu_sample");
  return read(*state_, &State::cpu);
}

ProcStats FakePlatform::proc_stats() {
  log_->record("proc_stats");
  return read(*state_, &State::proc);
}

std::vector<ScreenInfo> FakePlatform::screen_infos() {
  log_->record("screen_infos");
  return screens();
}

std::string FakePlatform::engine_name() {
  log_->record("engine_name");
  return read(*state_, &State::engine);
}

void FakePlatform::show_lock_screen_still(const WallpaperItem& item,
                                          const std::vector<ScreenId>& screens) {
  log_->record("show_lock_screen_still",
               json::Ordered::array({item.to_json(), strings_arg(screens)}));
}

void FakePlatform::show_lock_screen(const WallpaperItem& item,
                                    const std::vector<ScreenId>& screens) {
  log_->record("show_lock_screen", json::Ordered::array({item.to_json(), strings_arg(screens)}));
}

void FakePlatform::cancel_lock_screen_still() { log_->record("cancel_lock_screen_still"); }

void FakePlatform::restore_lock_screen_originals() {
  log_->record("restore_lock_screen_originals");
}

// No frame is logged as args [null], which differs from the empty args of a call that takes none.
void FakePlatform::set_lock_screen_overlay(const std::optional<OverlayFrame>& frame) {
  log_->record("set_lock_screen_overlay", json::Ordered::array({overlay_arg(frame)}));
}

Result<void> FakePlatform::set_autostart(bool on) {
  log_->record("set_autostart", json::Ordered::array({on}));
  // The failure check and the store share one lock; a failed call leaves the earlier autostart
  // value in place.
  std::lock_guard lock(state_->mutex);
  if (auto error = state_->failure("set_autostart")) return Err(std::move(*error));
  state_->autostart = on;
  return {};
}

std::optional<bool> FakePlatform::autostart_state() {
  log_->record("autostart_state");
  return read(*state_, &State::autostart);
}

}  // namespace fakes
