/*
 * Follows a pipeline from background threads after a resume or a pause. The resume side polls
 * until playback visibly moves, then takes the freeze pictures away and prints timings; the pause
 * side waits, decodes a still of the paused frame and trades the decoder for it. Registry access
 * goes through short main-thread jobs, which find the pipeline again by key and player and compare
 * its epoch, so a thread that has fallen behind changes nothing. Spawned threads are counted, and
 * one stop flag ends their sleeps so that shutdown can wait for the count to reach zero.
 */
#include "engine/video/native/avplayer_watch.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "engine/process/native/main_thread.h"
#include "engine/process/native/proc_stats.h"
#include "engine/video/native/avplayer_controls.h"
#include "os/api/backend.h"

namespace avplayer {
namespace {

// The counted threads: how many run, and the stop flag that ends their sleeps.
struct WatchThreads {
  // Guards both the count and the flag.
  std::mutex mutex;
  // Signalled for two reasons, a finished thread and a stop request, so each waiter tests its own
  // condition.
  std::condition_variable changed;
  int running = 0;
  bool stopping = false;
};

WatchThreads& watch_threads() {
  static auto* threads = new WatchThreads;  // never freed: threads may outlive every static
  return *threads;
}

bool stopping() {
  WatchThreads& t = watch_threads();
  std::lock_guard lock(t.mutex);
  return t.stopping;
}

struct Sample {
  bool playing = false;
  bool display_ready = false;
  double time = 0;
};

// The result of one poll. seeked_to has meaning only with Seeked, and sample only with Sample.
struct ResumeProbe {
  enum class Kind { Superseded, Pending, Seeked, Sample, Gone };
  Kind kind = Kind::Gone;
  double seeked_to = 0;
  Sample sample{};
};

// The pipeline of `key` while it is still the one a thread started with: the file's next
// pipeline has another player.
Pipeline* find_pipeline(const std::string& key, os::PipelineId player) {
  auto& pool = pipeline_pool();
  const auto found = pool.find(key);
  return found == pool.end() || found->second.player != player ? nullptr : &found->second;
}

// One poll on the main thread. While last_release is set, the pipeline is still coming back from a
// decoder release: the job answers Pending until looper and item are ready, then seeks, plays and
// clears the mark, so Seeked is reported once and later polls return samples.
ResumeProbe resume_probe_job(const std::string& key, os::PipelineId player, std::uint64_t epoch) {
  // One window that is not ready holds back the whole pipeline; with no windows the answer stays
  // true.
  bool display_ready = true;
  for (const PlayerWindowState* window : windows_of(key)) {
    if (!window->ready_for_display()) {
      display_ready = false;
      break;
    }
  }
  Pipeline* pipeline = find_pipeline(key, player);
  if (pipeline == nullptr) return {ResumeProbe::Kind::Gone};
  if (pipeline->epoch != epoch) return {ResumeProbe::Kind::Superseded};
  if (pipeline->last_release) {
    const bool looper_ready =
        pipeline->looper &&
        playback().looper_status(pipeline->player).state == os::StageStatus::State::Ready;
    const bool item_ready =
        playback().item_status(pipeline->player).state == os::StageStatus::State::Ready;
    if (!looper_ready || !item_ready) return {ResumeProbe::Kind::Pending};
    const double target = pipeline->last_release->frame_time;
    // The seek tolerance is seconds wide: the nearest key frame will do.
    playback().seek(pipeline->player, target, false);
    playback().play(pipeline->player, static_cast<float>(pipeline->rate));
    pipeline->last_release.reset();
    return {ResumeProbe::Kind::Seeked, target};
  }
  return {ResumeProbe::Kind::Sample,
          0,
          {playback().time_control(pipeline->player) == 2, display_ready,
           playback().current_time(pipeline->player)}};
}

// Rebuild figures copied out of the pipeline, so the watchdog can print them off the main thread;
// -1 stands for no value.
struct ResumeFinish {
  double item_ms = -1;
  double looper_ms = -1;
  double item_reused = -1;
};

std::optional<ResumeFinish> resume_finish_job(const std::string& key, os::PipelineId player,
                                              std::uint64_t epoch) {
  Pipeline* pipeline = find_pipeline(key, player);
  // The epoch is compared again because the main thread may have run other work between the last
  // probe and this job.
  if (pipeline == nullptr || pipeline->epoch != epoch) return std::nullopt;
  pipeline->resumed.reset();
  const ResumeFinish finish{pipeline->rebuild_item_ms, pipeline->rebuild_looper_ms,
                            pipeline->rebuild_item_reused};
  for (PlayerWindowState* window : windows_of(key)) {
    if (!window->freeze) continue;
    window->freeze.reset();
    playback().set_freeze(window->sink, nullptr, contents_gravity(window->fit));
  }
  return finish;
}

struct SnapshotSource {
  std::string path;
  double time = 0;
  double max_width = 0;
  double max_height = 0;
};

std::optional<SnapshotSource> snapshot_source_job(const std::string& key, os::PipelineId player,
                                                  std::uint64_t epoch) {
  // The largest width and height are taken separately: windows of 2560x1440 and 1080x1920 give
  // 2560x1920.
  double max_width = 0, max_height = 0;
  for (const PlayerWindowState* window : windows_of(key)) {
    max_width = std::max(max_width, window->pixel_width);
    max_height = std::max(max_height, window->pixel_height);
  }
  Pipeline* pipeline = find_pipeline(key, player);
  if (pipeline == nullptr || pipeline->epoch != epoch || pipeline->released) return std::nullopt;
  // A last_release still present means the seek back has not happened yet, so the kept frame's
  // time is used instead of the player's clock.
  const double time = pipeline->last_release ? pipeline->last_release->frame_time
                                             : playback().current_time(pipeline->player);
  return SnapshotSource{pipeline->label, time, max_width, max_height};
}

void release_decoder_job(const std::string& key, os::PipelineId player,
                         std::shared_ptr<const os::Picture> image, std::uint64_t epoch,
                         double time) {
  Pipeline* pipeline = find_pipeline(key, player);
  // The still was decoded between two jobs, so the state is checked afresh; a pipeline already
  // released is left alone.
  if (pipeline == nullptr || pipeline->epoch != epoch || pipeline->released) return;
  pipeline->looper = false;
  playback().release_decoder(pipeline->player);
  pipeline->last_release.reset();
  pipeline->released = DecoderRelease{time};
  for (PlayerWindowState* window : windows_of(key)) {
    window->freeze = image;
    playback().set_freeze(window->sink, image, contents_gravity(window->fit));
    // Without a binding the window no longer counts as ready for display, however many pictures
    // its sink has shown.
    window->bound_at.reset();
  }
  print_line("kestarad: paused wallpaper released its decoder (frame kept on every screen)");
}

}  // namespace

// Returns false, without running the body, once a stop was requested or when the system cannot
// start a thread.
bool spawn_watch_thread(std::function<void()> body) {
  WatchThreads& t = watch_threads();
  {
    std::lock_guard lock(t.mutex);
    if (t.stopping) return false;
    // Counted under the same lock as the flag check and before the thread exists, so a stop cannot
    // see zero while a thread is about to start.
    ++t.running;
  }
  auto finished = [&t] {
    std::lock_guard lock(t.mutex);
    --t.running;
    t.changed.notify_all();
  };
  try {
    std::thread([body = std::move(body), finished] {
      body();
      finished();
    }).detach();
  } catch (const std::system_error&) {
    // No thread will run to lower the count, so it is taken back here; otherwise a stop would wait
    // out its whole limit.
    finished();
    return false;
  }
  return true;
}

// True after the full wait, false as soon as a stop is requested, even one made before the call.
// Other threads finishing do not cut the sleep short.
bool watch_sleep(std::chrono::milliseconds wait) {
  WatchThreads& t = watch_threads();
  std::unique_lock lock(t.mutex);
  return !t.changed.wait_for(lock, wait, [&] { return t.stopping; });
}

// The flag stays set afterwards, so no new watch thread starts. False means threads were still
// running when the limit ran out.
bool stop_watch_threads(std::chrono::milliseconds limit) {
  WatchThreads& t = watch_threads();
  std::unique_lock lock(t.mutex);
  t.stopping = true;
  t.changed.notify_all();
  return t.changed.wait_for(lock, limit, [&] { return t.running == 0; });
}

Result<os::Picture> frame_image_at(const std::string& path, double seconds, double max_width,
                                   double max_height) {
  return os::backend().frames->frame_at(path, seconds, static_cast<int>(std::lround(max_width)),
                                        static_cast<int>(std::lround(max_height)), stopping);
}

// Polls through main-thread jobs until motion, a stop, a changed pipeline or the time limit.
// Motion counts only while the player is playing and every window is ready. Each stage time is
// kept from the first poll that reached it.
void resume_watchdog(WatchdogStart start, AvWaits waits) {
  std::optional<double> ready_ms, playing_ms, display_ms, baseline, seek_target;
  std::optional<double> motion_time;
  while (!motion_time) {
    if (stopping()) return;
    auto probe =
        main_thread::run_on_main([key = start.key, player = start.player, epoch = start.epoch] {
          return resume_probe_job(key, player, epoch);
        });
    if (!probe) return;
    switch (probe->kind) {
      case ResumeProbe::Kind::Superseded:
      case ResumeProbe::Kind::Gone:
        return;
      case ResumeProbe::Kind::Pending:
        break;
      case ResumeProbe::Kind::Seeked:
        seek_target = probe->seeked_to;
        // After a seek any media time above 0.001 counts as motion, so a landing before the target
        // is accepted too.
        baseline = 0.0;
        if (!ready_ms) ready_ms = elapsed_ms(start.start);
        break;
      case ResumeProbe::Kind::Sample: {
        const Sample& s = probe->sample;
        if (!s.playing) break;
        if (!playing_ms) playing_ms = elapsed_ms(start.start);
        if (!s.display_ready) break;
        if (!display_ms) display_ms = elapsed_ms(start.start);
        if (!baseline) {
          // The first usable sample only sets the mark: from 12.000, a later 12.002 is motion and
          // 12.001 is not.
          baseline = s.time;
          break;
        }
        // Behind by more than half a second without a rebuild: the loop wrapped, which moves.
        if (s.time > *baseline + 0.001 || (!start.rebuilt && *baseline > s.time + 0.5))
          motion_time = s.time;
        break;
      }
    }
    // Tested before the time limit, so motion found by the last poll still counts.
    if (motion_time) break;
    if (std::chrono::steady_clock::now() - start.start >= waits.watchdog) {
      print_line("kestarad: AVPlayer resume did not show motion within 5 s");
      return;
    }
    if (!watch_sleep(waits.probe_poll)) return;
  }
  auto finish =
      main_thread::run_on_main([key = start.key, player = start.player, epoch = start.epoch] {
        return resume_finish_job(key, player, epoch);
      });
  // The outer result is empty when the job gave no answer, the inner one when the pipeline is gone
  // or has a new epoch.
  if (!finish || !*finish) return;
  const double presented = elapsed_ms(start.start);
  print_line(fmt::format("KESTARA_SLO resume_presented_ms {:.3f} ({})", presented,
                         start.rebuilt ? "rebuilt" : "live"));
  // A live resume built nothing, so it has no stages to list and no new decoders to claim.
  if (!start.rebuilt) return;
  const ResumeFinish& f = **finish;
  log_stage_times("resume",
                  {{"item_create", f.item_ms},
                   {"looper_create", f.looper_ms},
                   {"ready", ready_ms.value_or(-1)},
                   {"playing", playing_ms.value_or(-1)},
                   {"display", display_ms.value_or(-1)},
                   {"motion", presented},
                   {"seek_land_delta", seek_target ? std::abs(*motion_time - *seek_target) : -1},
                   {"prebuilt", f.item_reused}});
  proc_stats::claim_new_decoders(start.decoders_before);
}

// Changes the pipeline only in its last step, so leaving earlier keeps the decoder as it was.
void paused_frame_snapshot(std::string key, os::PipelineId player, std::uint64_t epoch,
                           AvWaits waits) {
  if (!watch_sleep(waits.snapshot_delay)) return;
  auto source = main_thread::run_on_main(
      [key, player, epoch] { return snapshot_source_job(key, player, epoch); });
  if (!source || !*source) return;
  const SnapshotSource& s = **source;
  // Decoding runs on this thread, between the two jobs, so it does not hold up the main thread.
  auto image = frame_image_at(s.path, s.time, s.max_width, s.max_height);
  if (!image) {
    print_line(
        fmt::format("kestarad: paused-frame snapshot failed ({}); keeping decoder", image.error()));
    return;
  }
  if (stopping()) return;
  // Every window on the pipeline shares this one picture instead of holding a copy.
  auto shared = std::make_shared<const os::Picture>(std::move(*image));
  (void)main_thread::run_on_main([key, player, shared, epoch, time = s.time] {
    // Passes on the time the still was decoded at, so the recorded release matches the picture
    // shown.
    release_decoder_job(key, player, shared, epoch, time);
  });
}

}  // namespace avplayer
