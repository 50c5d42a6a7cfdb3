#pragma once
// The model's system facts, workspace, process table and media, scripted by tests. Every query
// answers from what the test set; workspace signals run their handlers on the main thread as
// events of the world's loop. System calls (assertions) are logged in order.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "os/api/media.h"
#include "os/api/process_table.h"
#include "os/api/system_info.h"
#include "os/api/workspace.h"

namespace os::model {

class World;

// One scripted process.
struct ProcessEntry {
  std::optional<std::string> name;
  std::optional<std::uint64_t> cpu_time;
  std::optional<std::uint64_t> footprint;
  std::optional<Pid> responsible;
};

// One scripted media file: a failure, no audio track, or the blocks its reader gives.
struct MediaFile {
  std::optional<std::string> open_error;
  bool has_audio = true;
  std::optional<std::string> reader_error;
  std::vector<std::vector<std::uint8_t>> blocks;
};

class SystemModel final : public SystemInfo, public Workspace, public ProcessTable, public Media {
 public:
  explicit SystemModel(World& world);

  // --- scripting
  void set_power_sources(std::optional<PowerSources> sources);
  void set_low_power_mode(bool on);
  void set_appearance_style(std::optional<std::string> style);
  void set_seconds_since_input(std::optional<double> seconds);
  void set_cpu_ticks(std::optional<CpuTicks> ticks);
  void set_windows(std::optional<std::vector<WindowInfo>> windows);
  void set_display_bounds(std::optional<std::vector<Rect>> bounds);
  // The result codes of the next assertion calls; 0 succeeds.
  void set_assertion_results(int create, int release);
  void set_frontmost_app(std::optional<std::string> app);
  // Posts `signal` to every subscriber, as the system would.
  void post(WorkspaceSignal signal);
  void set_process(Pid pid, ProcessEntry entry);
  void remove_process(Pid pid);
  void set_time_base(TimeBase base);
  void set_cpu_count(unsigned count);
  void set_media(const std::string& path, MediaFile file);

  // "create_assertion <name>", "release_assertion <id>", "subscribe <id>", "unsubscribe <id>",
  // "open_reader <path>".
  std::vector<std::string> calls() const;
  std::size_t subscribers() const;

  // --- SystemInfo
  std::optional<PowerSources> power_sources() override;
  bool low_power_mode() override;
  std::optional<std::string> appearance_style() override;
  std::optional<double> seconds_since_input() override;
  std::optional<CpuTicks> cpu_ticks() override;
  std::optional<std::vector<WindowInfo>> on_screen_windows() override;
  std::optional<std::vector<Rect>> display_bounds() override;
  Result<std::uint32_t, int> create_display_assertion(const std::string& name) override;
  int release_display_assertion(std::uint32_t id) override;

  // --- Workspace
  std::optional<std::string> frontmost_app() override;
  Result<SubscriptionId> subscribe(std::function<void(WorkspaceSignal)> handler) override;
  void unsubscribe(SubscriptionId id) override;

  // --- ProcessTable
  std::vector<Pid> all_pids() override;
  std::optional<std::string> name(Pid pid) override;
  std::optional<std::uint64_t> cpu_time(Pid pid) override;
  TimeBase time_base() override;
  std::optional<std::uint64_t> footprint_bytes(Pid pid) override;
  std::optional<Pid> responsible_pid(Pid pid) override;
  unsigned cpu_count() override;

  // --- Media
  Result<std::unique_ptr<AudioTrack>> first_audio_track(const std::string& path) override;

 private:
  class Track;
  std::optional<ProcessEntry> process(Pid pid) const;

  World& world_;
  mutable std::mutex mutex_;
  std::optional<PowerSources> power_;
  bool low_power_ = false;
  std::optional<std::string> appearance_;
  std::optional<double> idle_;
  std::optional<CpuTicks> ticks_;
  std::optional<std::vector<WindowInfo>> windows_;
  std::optional<std::vector<Rect>> displays_;
  int create_result_ = 0;
  int release_result_ = 0;
  std::uint32_t next_assertion_ = 1;
  std::optional<std::string> frontmost_;
  std::map<SubscriptionId, std::function<void(WorkspaceSignal)>> subscribers_;
  SubscriptionId next_subscription_ = 1;
  std::map<Pid, ProcessEntry> processes_;  // in id order
  TimeBase time_base_;
  unsigned cpu_count_ = 1;
  std::map<std::string, MediaFile> media_;
  std::vector<std::string> calls_;
};

}  // namespace os::model
