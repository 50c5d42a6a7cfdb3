/*
 * Keeps the two main-thread registries, pipelines by file key and window records by id, and undoes
 * what a window set up in them. Detaching takes the window's record out, lowers its pipeline's
 * audible count, detaches its sink and gives the lease back. Giving back the last lease hands the
 * pipeline itself to the caller, who then closes its player.
 */
#include "engine/video/native/avplayer_pool.h"

#include <fmt/format.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "common/text/utf8.h"
#include "os/api/backend.h"
#include "os/api/threads.h"

namespace avplayer {
namespace {

void main_thread_only() {
  if (!os::is_main_thread())
    throw std::logic_error("the primary host's registries are main-thread only");
}

}  // namespace

// Needs a picture newer than the binding: bound at count 120, the window is ready from 121 on.
// With no binding it is never ready, whatever the sink has shown.
bool PlayerWindowState::ready_for_display() const {
  return bound_at && os::backend().playback->frames_shown(sink) > *bound_at;
}

std::map<std::string, Pipeline>& pipeline_pool() {
  main_thread_only();
  static std::map<std::string, Pipeline> pool;
  return pool;
}

std::map<std::uint64_t, PlayerWindowState>& player_windows() {
  main_thread_only();
  static std::map<std::uint64_t, PlayerWindowState> windows;
  return windows;
}

std::string canonical_key(const std::string& path) {
  // A NUL inside the path would cut c_str() short and could resolve some other file, so such a
  // path skips realpath.
  if (path.find('\0') == std::string::npos) {
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
      std::string key = text::decode_lossy(resolved);
      std::free(resolved);
      return key;
    }
  }
  return text::decode_lossy(path);
}

std::optional<Pipeline> release(const std::string& key) {
  auto& pool = pipeline_pool();
  const auto found = pool.find(key);
  if (found == pool.end()) return std::nullopt;
  if (found->second.leases > 1) {
    --found->second.leases;
    return std::nullopt;
  }
  Pipeline removed = std::move(found->second);
  pool.erase(found);
  return removed;
}

void Pipeline::teardown() {
  os::Playback& playback = *os::backend().playback;
  playback.pause(player);
  playback.close(player);  // loop, items and decoder go with it
  looper = false;
}

// The pointers go straight into the map's nodes: adding other windows leaves them valid, erasing a
// record ends its own.
std::vector<PlayerWindowState*> windows_of(const std::string& key) {
  std::vector<PlayerWindowState*> found;
  for (auto& [id, state] : player_windows())
    if (state.key == key) found.push_back(&state);
  return found;
}

void detach_window(std::optional<std::string> lease, std::uint64_t id) {
  os::Playback& playback = *os::backend().playback;
  std::optional<PlayerWindowState> record;
  {
    auto& windows = player_windows();
    if (auto found = windows.find(id); found != windows.end()) {
      // Must come before the move and the erase, while the record still sits at the address passed
      // here.
      overlay_layer::stop_repainting(&found->second);
      record = std::move(found->second);
      windows.erase(found);
    }
  }
  if (record) {
    if (record->audible) {
      auto& pool = pipeline_pool();
      if (auto found = pool.find(record->key); found != pool.end()) {
        Pipeline& pipeline = found->second;
        // With two audible windows, the first to leave gives 1 and the sound stays on; the second
        // gives 0 and mutes the player. The check for 0 keeps the unsigned count from wrapping.
        const std::uint64_t now = pipeline.audible_windows > 0 ? pipeline.audible_windows - 1 : 0;
        pipeline.audible_windows = now;
        playback.set_muted(pipeline.player, now == 0);
        if (now > 0) playback.set_volume(pipeline.player, 1.0);
        print_line(fmt::format("kestarad: wallpaper sound {} (pipeline {}, {} audible window{})",
                               now > 0 ? "on" : "off", pipeline.label, now, now == 1 ? "" : "s"));
      }
    }
    playback.detach(record->sink);
  }
  if (lease) {
    // Comes last, since the sound step above still looks the pipeline up in the pool.
    if (auto last = release(*lease)) last->teardown();
  }
}

void log_stage_times(const std::string& label,
                     const std::vector<std::pair<std::string, double>>& stages) {
  std::string line = "KESTARA_SLO " + label + "_stages_ms";
  for (const auto& [name, ms] : stages) line += fmt::format(" {}={:.3f}", name, ms);
  print_line(line);
}

double elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (elapsed.count() < 0) return 0;
  return std::chrono::duration<double, std::milli>(elapsed).count();
}

void print_line(const std::string& line) {
  const std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
}

}  // namespace avplayer
