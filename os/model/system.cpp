/*
 * Answers questions about power, windows, processes, workspace signals and audio files from values
 * that a test has stored. Setters replace a value under the mutex and getters hand back a copy, so
 * tests and the code under test can run on different threads. Workspace signals go through the
 * world's event queue instead of being delivered at once. Calls with an effect, such as
 * assertions, subscriptions and opening a reader, are logged in order for `calls`.
 */
#include "os/model/system.h"

#include <fmt/format.h>

#include "os/api/threads.h"
#include "os/model/world.h"

namespace os::model {

// A track works on its own copy of the media file, so a later `set_media` does not alter it. It
// keeps a reference to the model for logging and must not outlive it.
class SystemModel::Track final : public AudioTrack {
 public:
  Track(SystemModel& model, std::string path, MediaFile file)
      : model_(model), path_(std::move(path)), file_(std::move(file)) {}

  Result<std::unique_ptr<PcmReader>> open_reader() override {
    {
      // The lock covers only the log, which belongs to the model; the file's data is the track's
      // own.
      std::lock_guard lock(model_.mutex_);
      model_.calls_.push_back("open_reader " + path_);
    }
    if (file_.reader_error) return Err(*file_.reader_error);
    // The blocks move from the track's copy into the reader; the ones in `media_` stay, so a new
    // track from `first_audio_track` has them all again.
    return std::unique_ptr<PcmReader>(new Reader(std::move(file_.blocks)));
  }

 private:
  class Reader final : public PcmReader {
   public:
    explicit Reader(std::vector<std::vector<std::uint8_t>> blocks) : blocks_(std::move(blocks)) {}
    bool next_block(std::vector<std::uint8_t>& block) override {
      // Blocks come in stored order, one per call. At the end, or at once when there are none, the
      // answer is false and `block` keeps its old content.
      if (next_ == blocks_.size()) return false;
      block = blocks_[next_++];
      return true;
    }

   private:
    std::vector<std::vector<std::uint8_t>> blocks_;
    std::size_t next_ = 0;
  };

  SystemModel& model_;
  std::string path_;
  MediaFile file_;
};

SystemModel::SystemModel(World& world) : world_(world) {}

void SystemModel::set_power_sources(std::optional<PowerSources> sources) {
  std::lock_guard lock(mutex_);
  power_ = std::move(sources);
}
void SystemModel::set_low_power_mode(bool on) {
  std::lock_guard lock(mutex_);
  low_power_ = on;
}
void SystemModel::set_appearance_style(std::optional<std::string> style) {
  std::lock_guard lock(mutex_);
  appearance_ = std::move(style);
}
void SystemModel::set_seconds_since_input(std::optional<double> seconds) {
  std::lock_guard lock(mutex_);
  idle_ = seconds;
}
void SystemModel::set_cpu_ticks(std::optional<CpuTicks> ticks) {
  std::lock_guard lock(mutex_);
  ticks_ = ticks;
}
void SystemModel::set_windows(std::optional<std::vector<WindowInfo>> windows) {
  std::lock_guard lock(mutex_);
  windows_ = std::move(windows);
}
void SystemModel::set_display_bounds(std::optional<std::vector<Rect>> bounds) {
  std::lock_guard lock(mutex_);
  displays_ = std::move(bounds);
}
// Any `create` other than 0 makes `create_display_assertion` fail with that number; `release` is
// simply what releasing answers.
void SystemModel::set_assertion_results(int create, int release) {
  std::lock_guard lock(mutex_);
  create_result_ = create;
  release_result_ = release;
}
// Stores the name and sends no signal; a test that wants subscribers to notice must also call
// `post`.
void SystemModel::set_frontmost_app(std::optional<std::string> app) {
  std::lock_guard lock(mutex_);
  frontmost_ = std::move(app);
}

void SystemModel::post(WorkspaceSignal signal) {
  // The handlers are collected when the event runs, not when it is posted, so a subscription made
  // in between gets the signal too. The event holds `this`, so the model must still exist when it
  // runs.
  world_.post_event([this, signal] {
    std::vector<std::function<void(WorkspaceSignal)>> handlers;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [id, handler] : subscribers_) handlers.push_back(handler);
    }
    // Runs on a copy and without the lock, so a handler may subscribe or unsubscribe here. One
    // that is unsubscribed by an earlier handler in this round is still called once.
    for (const auto& handler : handlers) handler(signal);
  });
}

// Replaces the whole entry, so fields left empty in `entry` become unknown even if they were set
// before.
void SystemModel::set_process(Pid pid, ProcessEntry entry) {
  std::lock_guard lock(mutex_);
  processes_[pid] = std::move(entry);
}
void SystemModel::remove_process(Pid pid) {
  std::lock_guard lock(mutex_);
  processes_.erase(pid);
}
void SystemModel::set_time_base(TimeBase base) {
  std::lock_guard lock(mutex_);
  time_base_ = base;
}
void SystemModel::set_cpu_count(unsigned count) {
  std::lock_guard lock(mutex_);
  cpu_count_ = count;
}
void SystemModel::set_media(const std::string& path, MediaFile file) {
  std::lock_guard lock(mutex_);
  media_[path] = std::move(file);
}

std::vector<std::string> SystemModel::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::size_t SystemModel::subscribers() const {
  std::lock_guard lock(mutex_);
  return subscribers_.size();
}

// --- SystemInfo

std::optional<PowerSources> SystemModel::power_sources() {
  std::lock_guard lock(mutex_);
  return power_;
}
bool SystemModel::low_power_mode() {
  std::lock_guard lock(mutex_);
  return low_power_;
}
std::optional<std::string> SystemModel::appearance_style() {
  std::lock_guard lock(mutex_);
  return appearance_;
}
std::optional<double> SystemModel::seconds_since_input() {
  std::lock_guard lock(mutex_);
  return idle_;
}
std::optional<CpuTicks> SystemModel::cpu_ticks() {
  std::lock_guard lock(mutex_);
  return ticks_;
}
std::optional<std::vector<WindowInfo>> SystemModel::on_screen_windows() {
  std::lock_guard lock(mutex_);
  return windows_;
}
std::optional<std::vector<Rect>> SystemModel::display_bounds() {
  std::lock_guard lock(mutex_);
  return displays_;
}

Result<std::uint32_t, int> SystemModel::create_display_assertion(const std::string& name) {
  std::lock_guard lock(mutex_);
  calls_.push_back("create_assertion " + name);
  // The attempt is already logged at this point, but a failure uses up no assertion id.
  if (create_result_ != 0) return Err(create_result_);
  return next_assertion_++;
}

int SystemModel::release_display_assertion(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  // The id is not checked against those handed out; a double release shows up as two lines in the
  // log.
  calls_.push_back(fmt::format("release_assertion {}", id));
  return release_result_;
}

// --- Workspace

std::optional<std::string> SystemModel::frontmost_app() {
  std::lock_guard lock(mutex_);
  return frontmost_;
}

Result<SubscriptionId> SystemModel::subscribe(std::function<void(WorkspaceSignal)> handler) {
  std::lock_guard lock(mutex_);
  const SubscriptionId id = next_subscription_++;
  subscribers_[id] = std::move(handler);
  // The thread is noted in the line itself: a subscription made elsewhere ends in " off the main
  // thread", so a test comparing the log notices it.
  calls_.push_back(
      fmt::format("subscribe {}{}", id, is_main_thread() ? "" : " off the main thread"));
  return id;
}

void SystemModel::unsubscribe(SubscriptionId id) {
  std::lock_guard lock(mutex_);
  // An unknown id erases nothing but is still logged.
  subscribers_.erase(id);
  calls_.push_back(
      fmt::format("unsubscribe {}{}", id, is_main_thread() ? "" : " off the main thread"));
}

// --- ProcessTable

std::optional<ProcessEntry> SystemModel::process(Pid pid) const {
  // Returns a copy, so the entry stays valid after the lock is released, even if the process is
  // removed meanwhile. The lookups by pid below build on this and take no lock of their own.
  std::lock_guard lock(mutex_);
  auto found = processes_.find(pid);
  if (found == processes_.end()) return std::nullopt;
  return found->second;
}

std::vector<Pid> SystemModel::all_pids() {
  std::lock_guard lock(mutex_);
  std::vector<Pid> pids;
  for (const auto& [pid, entry] : processes_) pids.push_back(pid);
  return pids;
}
std::optional<std::string> SystemModel::name(Pid pid) {
  auto entry = process(pid);
  // The field is itself optional, so a missing process and a process whose name is unknown give
  // the same empty answer.
  return entry ? entry->name : std::nullopt;
}
std::optional<std::uint64_t> SystemModel::cpu_time(Pid pid) {
  auto entry = process(pid);
  return entry ? entry->cpu_time : std::nullopt;
}
TimeBase SystemModel::time_base() {
  std::lock_guard lock(mutex_);
  return time_base_;
}
std::optional<std::uint64_t> SystemModel::footprint_bytes(Pid pid) {
  auto entry = process(pid);
  return entry ? entry->footprint : std::nullopt;
}
std::optional<Pid> SystemModel::responsible_pid(Pid pid) {
  auto entry = process(pid);
  return entry ? entry->responsible : std::nullopt;
}
unsigned SystemModel::cpu_count() {
  std::lock_guard lock(mutex_);
  return cpu_count_;
}

// --- Media

Result<std::unique_ptr<AudioTrack>> SystemModel::first_audio_track(const std::string& path) {
  std::lock_guard lock(mutex_);
  auto found = media_.find(path);
  if (found == media_.end()) return Err(std::string("No such file or directory"));
  // Checked before `has_audio`, so a file with an open error fails even if it is marked as silent.
  if (found->second.open_error) return Err(*found->second.open_error);
  if (!found->second.has_audio) return std::unique_ptr<AudioTrack>();
  return std::unique_ptr<AudioTrack>(new Track(*this, path, found->second));
}

}  // namespace os::model
