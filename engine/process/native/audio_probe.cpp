/*
 * Finds out whether a video's first audio track can be heard and remembers the answer per path. A
 * request marks the path as pending in the shared cache and starts a detached thread, which
 * decodes the track, stores the outcome over the pending entry and then calls the panel's refresh.
 * One lock guards the cache and is not held while decoding.
 */
#include "engine/process/native/audio_probe.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "common/text/utf8.h"
#include "engine/process/native/main_thread.h"
#include "engine/process/native/once_cell.h"
#include "engine/process/native/panic.h"
#include "os/api/backend.h"

namespace audio_probe {
namespace {

constexpr int kQuiet = 31;

// The panel reads the cache on the main thread: hold the lock only to copy or update.
main_thread::MainReachableMutex cache_lock;
// The map is never freed, so a detached probe thread can still use it while static objects are
// destroyed at exit.
std::unordered_map<std::string, std::optional<AudioPresence>>& cache() {
  static auto* map = new std::unordered_map<std::string, std::optional<AudioPresence>>;
  return *map;
}

process::OnceCell<std::function<void()>> panel_refresh;

// Paths compare component by component: repeated and trailing separators do not count.
std::string key_of(const std::string& path) {
  // "/a//b/" becomes "/a/b" and "a/b/" becomes "a/b". Dot components are kept, so "/a/./b" is a
  // different key.
  std::string key;
  if (path.starts_with('/')) key = "/";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) {
      if (!key.empty() && key.back() != '/') key += '/';
      key.append(path, start, end - start);
    }
    start = end + 1;
  }
  return key;
}

// Makes room for `key`: a full cache without it is emptied.
void bound_for(const std::string& key) {
  auto& map = cache();
  // The whole cache goes at once, pending entries included. A key already present is only updated
  // and needs no room.
  if (map.size() >= kCacheLimit && !map.contains(key)) map.clear();
}

// The largest sample magnitude of little-endian signed 16-bit PCM; a trailing odd byte is
// ignored.
int loudest(const std::vector<std::uint8_t>& block) {
  int peak = 0;
  for (std::size_t i = 0; i + 1 < block.size(); i += 2) {
    const auto sample = static_cast<std::int16_t>(block[i] | (block[i + 1] << 8));
    // Widened to int first, because the magnitude of -32768 does not fit in 16 bits: the bytes 00
    // 80 give 32768.
    peak = std::max(peak, std::abs(static_cast<int>(sample)));
  }
  return peak;
}

void write_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::string_view to_string(AudioPresence presence) {
  switch (presence) {
    case AudioPresence::None:
      return "None";
    case AudioPresence::Silent:
      return "Silent";
    case AudioPresence::Audible:
      return "Audible";
  }
  return "";
}

Result<AudioPresence> probe(const std::string& path) {
  if (!text::is_utf8(path)) return Err("path is not valid UTF-8");
  auto track = os::backend().media->first_audio_track(path);
  if (!track) return Err(track.error());
  if (!*track) return AudioPresence::None;
  auto reader = (*track)->open_reader();
  if (!reader) return Err(reader.error());
  std::vector<std::uint8_t> block;
  std::size_t quiet_bytes = 0;
  // The limit is checked before each block, so the last block may run past it. A track that ends
  // earlier without a loud sample is silent too.
  while (quiet_bytes < kScanLimitBytes && (*reader)->next_block(block)) {
    if (block.empty()) continue;
    if (loudest(block) > kQuiet) return AudioPresence::Audible;
    quiet_bytes += block.size();
  }
  return AudioPresence::Silent;
}

std::optional<std::optional<AudioPresence>> cached(const std::string& path) {
  const std::string key = key_of(path);
  std::lock_guard lock(cache_lock);
  auto found = cache().find(key);
  if (found == cache().end()) return std::nullopt;
  return found->second;
}

void ensure_probed(const std::string& path) {
  {
    const std::string key = key_of(path);
    std::lock_guard lock(cache_lock);
    // The check and the pending entry share one lock, so two callers cannot both start a probe for
    // the same path.
    if (cache().contains(key)) return;
    bound_for(key);
    cache().emplace(key, std::nullopt);
  }
  try {
    // The system sees the first 15 bytes of the name; PANIC lines show all of it.
    process::spawn_named("kestara-audio-probe", [path] { probe_and_store(path); }).detach();
  } catch (const std::system_error&) {
    write_line("kestarad: could not start the audio probe thread\n");
  }
}

void probe_and_store(const std::string& path) {
  auto probed = probe(path);
  std::optional<AudioPresence> presence;
  if (probed) {
    presence = *probed;
    write_line(fmt::format("kestarad: audio probe {}: {}\n", text::decode_lossy(path),
                           to_string(*probed)));
  } else {
    write_line(fmt::format("kestarad: audio probe {} failed: {}\n", text::decode_lossy(path),
                           probed.error()));
  }
  {
    const std::string key = key_of(path);
    std::lock_guard lock(cache_lock);
    // The pending entry may have been cleared while the probe ran, in which case the store below
    // inserts it anew.
    bound_for(key);
    cache()[key] = presence;
  }
  // Called after the lock is released, so the refresh may itself read the cache.
  if (const auto* refresh = panel_refresh.get()) (*refresh)();
}

void set_panel_refresh(std::function<void()> refresh) { panel_refresh.set(refresh); }

}  // namespace audio_probe
