#pragma once
// The two short-lived threads of the primary host. After a resume, the watchdog polls the
// pipeline until the picture moves (seeking a rebuilt pipeline back to its kept frame first) and
// reports the resume time. After a pause, the snapshot waits, copies the frame on screen into a
// still picture, shows it in every window and releases the decoder. Both carry the epoch of the
// request that started them and the identity of their pipeline, and stop silently once it moved
// on or went: a later pipeline of the same file is not theirs.
//
// The threads are counted: the quit sequence stops them before the backend goes away.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/result.h"
#include "engine/video/native/avplayer_pool.h"
#include "os/api/playback.h"
#include "os/api/process_table.h"

namespace avplayer {

struct WatchdogStart {
  std::string key;
  os::PipelineId player = 0;
  std::vector<os::Pid> decoders_before;  // after a rebuild, else empty
  std::chrono::steady_clock::time_point start;
  std::uint64_t epoch = 0;
  bool rebuilt = false;
};

// Thread bodies.
void resume_watchdog(WatchdogStart start, AvWaits waits);
void paused_frame_snapshot(std::string key, os::PipelineId player, std::uint64_t epoch,
                           AvWaits waits);

// The frame shown at `seconds`, at most `max_width` × `max_height` (0 × 0: no limit). Any thread.
Result<os::Picture> frame_image_at(const std::string& path, double seconds, double max_width,
                                   double max_height);

// Runs `body` on a counted thread; false when it could not start or the threads are stopping.
bool spawn_watch_thread(std::function<void()> body);
// Sleeps `wait`; false (at once) when the threads are told to stop.
bool watch_sleep(std::chrono::milliseconds wait);
// Tells every counted thread to stop and waits at most `limit` for them to end; true when they
// all did. Later spawns are refused.
bool stop_watch_threads(std::chrono::milliseconds limit);

}  // namespace avplayer
