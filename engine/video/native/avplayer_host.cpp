/*
 * Creates and controls the desktop windows that play a video through shared pipelines. A creation
 * runs in stages: one main-thread job finds the screen's window and opens a pipeline unless the
 * key already has a leased one, the calling thread polls until the item has loaded, and a second
 * job attaches the window. Waits for the looper and the first picture follow. The controls are
 * single main-thread jobs on the window's key or id; pause and resume also start a watch thread.
 * The pipeline and window maps are used inside main-thread jobs, and the sleeping is done on the
 * calling thread.
 */
#include "engine/video/native/avplayer_host.h"

#include <fmt/format.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "common/text/utf8.h"
#include "engine/process/native/main_thread.h"
#include "engine/process/native/proc_stats.h"
#include "engine/stills/native/workspace.h"
#include "engine/video/native/avplayer_controls.h"
#include "engine/video/native/avplayer_watch.h"
#include "os/api/backend.h"
#include "os/api/threads.h"

namespace avplayer {
namespace {

using Clock = std::chrono::steady_clock;

// Atomic because windows are numbered on the calling thread, outside the main-thread jobs.
std::atomic<std::uint64_t> NEXT_WINDOW_ID{1};

// What the probe stage hands on: the desktop window, and for a fresh probe the pipeline it
// opened (or why it could not); a reused probe opened nothing.
struct Probe {
  video_window::DesktopWindow desktop;
  std::optional<Result<os::PipelineId>> opened;
};

Result<Probe> probe_job(const ScreenId& screen, const std::string& key) {
  auto desktop = video_window::desktop_window(screen);
  if (!desktop) return Err(desktop.error());
  const auto& pool = pipeline_pool();
  // A pipeline in use is joined later, so nothing is opened for it. The lease is not taken yet, so
  // the entry can still go away before attach_job runs.
  if (auto found = pool.find(key); found != pool.end() && found->second.leases >= 1)
    return Probe{*desktop, std::nullopt};
  return Probe{*desktop, playback().open(key)};
}

// Builds or joins the pipeline of `key` and shows it in the probe's view.
Result<void> attach_job(const std::string& key, const ScreenId& screen, const Probe& probe,
                        std::uint64_t id) {
  // Bounds are relative to the window, hence the zero origin; the desktop frame has its place
  // among the screens.
  const os::Rect bounds{0, 0, probe.desktop.frame.width, probe.desktop.frame.height};
  const double scale = probe.desktop.scale;
  std::optional<os::PipelineId> own;
  if (probe.opened && *probe.opened) own = **probe.opened;
  auto& pool = pipeline_pool();
  auto found = pool.find(key);
  if (found == pool.end()) {
    // The probe saw a leased pipeline and opened none, and the last lease ended between the two
    // jobs.
    if (!own) return Err("shared pipeline vanished while attaching");
    Pipeline fresh;
    fresh.label = key;
    fresh.player = *own;
    const os::StartTimes times = playback().start(*own);
    fresh.player_ms = times.player_ms;
    fresh.looper_ms = times.looper_ms;
    fresh.looper = true;
    found = pool.emplace(key, std::move(fresh)).first;
  } else if (own) {
    playback().close(*own);  // another creation built it meanwhile: join that one
  }
  Pipeline& pipeline = found->second;
  // No error return follows, so a lease counted here always has a window state with it.
  // AvPlayerWindow::drop passes the lease on to detach_window.
  ++pipeline.leases;

  std::shared_ptr<const os::Picture> kept;
  // A released pipeline has no running picture to show, so the new window borrows the freeze
  // picture of the first window with the same key. The new window is not in the map yet and cannot
  // find itself.
  if (pipeline.released) {
    if (auto siblings = windows_of(key); !siblings.empty()) kept = siblings.front()->freeze;
  }
  PlayerWindowState state;
  state.key = key;
  state.screen = screen;
  state.sink = playback().attach(pipeline.player, probe.desktop.view);
  // Later frames are told from earlier ones by this count. For a released pipeline the rebuild in
  // pause_resume_job sets it.
  if (!pipeline.released) state.bound_at = playback().frames_shown(state.sink);
  state.freeze = kept;
  state.pixel_width = bounds.width * scale;
  state.pixel_height = bounds.height * scale;
  state.bounds = bounds;
  state.scale = scale;
  if (kept) playback().set_freeze(state.sink, kept, os::Fit::Fill);
  playback().set_layout(state.sink, {0, 0, state.pixel_width, state.pixel_height}, os::Fit::Fill);
  player_windows().emplace(id, std::move(state));
  return {};
}

Result<void, RenderError> wait_looper_ready(const AvPlayerWindow& handle, const AvWaits& waits) {
  const std::string key = handle.lease_key();
  const auto deadline = Clock::now() + waits.looper;
  for (;;) {
    auto status = main_thread::run_on_main([key]() -> std::optional<os::StageStatus> {
      auto& pool = pipeline_pool();
      const auto found = pool.find(key);
      if (found == pool.end()) return std::nullopt;
      // A paused pipeline that let its decoder go loops again at its resume.
      if (found->second.released) return os::StageStatus{os::StageStatus::State::Ready, {}};
      if (!found->second.looper) return std::nullopt;
      return playback().looper_status(found->second.player);
    });
    // Three layers: the main thread was not reached, the pipeline or its looper is gone, or there
    // is a status to judge.
    if (!status) return Err(status.error());
    if (!*status) return Err(RenderError::decode("video pipeline already torn down"));
    switch ((*status)->state) {
      case os::StageStatus::State::Ready:
        return {};
      case os::StageStatus::State::Failed:
        return Err(RenderError::decode("AVPlayerLooper failed to loop the video"));
      case os::StageStatus::State::Undecided:
        break;
    }
    // Checked after the status, so even a wait of zero asks once and a looper that is ready at the
    // last poll still counts.
    if (Clock::now() >= deadline)
      return Err(RenderError::decode("AVPlayerLooper did not become ready"));
    std::this_thread::sleep_for(waits.poll);
  }
}

// Returns once the window shows a picture, or after the wait; a late picture is no failure.
void wait_first_frame(std::uint64_t id, const AvWaits& waits) {
  const auto deadline = Clock::now() + waits.first_frame;
  while (Clock::now() < deadline) {
    auto shown = main_thread::run_on_main([id] {
      auto& windows = player_windows();
      const auto found = windows.find(id);
      // A window that is gone ends the wait as well, since no picture will come for it.
      return found == windows.end() || found->second.ready_for_display();
    });
    if (!shown || *shown) return;
    std::this_thread::sleep_for(waits.poll);
  }
}

std::optional<std::pair<double, double>> pipeline_stage_times(const std::string& key) {
  auto times = main_thread::run_on_main([key]() -> std::optional<std::pair<double, double>> {
    auto& pool = pipeline_pool();
    const auto found = pool.find(key);
    if (found == pool.end()) return std::nullopt;
    return std::pair{found->second.player_ms, found->second.looper_ms};
  });
  if (!times) return std::nullopt;
  return *times;
}

// The cast is unchecked: the window must be one that this host's create returned.
AvVideoWindow& av_window(VideoWindow& window) { return static_cast<AvVideoWindow&>(window); }

}  // namespace

// Reads the next number without reserving it, so another creation may take it first.
std::uint64_t next_window_id() { return NEXT_WINDOW_ID.load(); }

std::string AvPlayerWindow::lease_key() const {
  // Callers that may hold a dropped handle have to ask holds_lease first, as set_paused does.
  if (!lease_) throw std::logic_error(kLeaseInvariant);
  return *lease_;
}

void AvPlayerWindow::drop() {
  // A second call does nothing, so an explicit drop followed by the destructor gives the lease
  // back once.
  if (dropped_) return;
  dropped_ = true;
  auto lease = std::exchange(lease_, std::nullopt);
  // run_on_main fails when called on the main thread, so the detach is called directly there;
  // otherwise it would be skipped.
  if (os::is_main_thread()) {
    detach_window(std::move(lease), id_);
    return;
  }
  (void)main_thread::run_on_main(
      [lease = std::move(lease), id = id_]() mutable { detach_window(std::move(lease), id); });
}

AvVideoWindow::~AvVideoWindow() {
  // The player is detached before the window that shows it goes away.
  window.drop();
  ns_window.reset();
}

Result<std::unique_ptr<VideoWindow>, RenderError> AvPlayerHost::create(const ScreenId& screen,
                                                                       const std::string& path,
                                                                       std::uint32_t) {
  if (!text::is_utf8(path))
    return Err(
        RenderError::decode("wallpaper path is not valid UTF-8: " + text::decode_lossy(path)));
  // Pool entry, lease and window state all go by this key, not by the path as it was given.
  const std::string key = canonical_key(path);
  const auto t0 = Clock::now();
  auto probed = main_thread::run_on_main([&] { return probe_job(screen, key); });
  // A failed open is not looked at here: the window has to be owned first, so that the error
  // return below closes it.
  if (!probed) return Err(probed.error());
  if (!*probed) return Err(RenderError::decode(probed->error()));
  const Probe probe = std::move(**probed);
  // Closes the window on every failure from here on.
  video_window::MainThreadWindow ns_window(probe.desktop.window);
  const double probe_ms = elapsed_ms(t0);

  const bool fresh = probe.opened.has_value();
  std::vector<os::Pid> before;
  auto t_item = Clock::now();
  if (fresh) {
    before = proc_stats::decoder_pids();
    // Taken again after listing the decoders, so that the listing counts neither towards the
    // deadline nor in the logged time.
    t_item = Clock::now();
    const auto deadline = t_item + waits_.item;
    const auto cannot_play = [&](const std::string& reason) {
      return Err(RenderError::decode("AVFoundation cannot play " + path + ": " + reason));
    };
    if (!*probe.opened) return cannot_play(probe.opened->error());
    const os::PipelineId opened = **probe.opened;
    // The opened pipeline is not in the pool yet, so nobody else would close it.
    const auto discard = [&] { (void)main_thread::run_on_main([=] { playback().close(opened); }); };
    for (;;) {
      auto status = main_thread::run_on_main([=] { return playback().item_status(opened); });
      if (!status) return Err(status.error());
      if (status->state == os::StageStatus::State::Ready) break;
      if (status->state == os::StageStatus::State::Failed) {
        discard();
        return cannot_play(status->error);
      }
      if (Clock::now() >= deadline) {
        discard();
        return Err(RenderError::decode("AVFoundation did not load " + path + " within 10 s"));
      }
      std::this_thread::sleep_for(waits_.poll);
    }
  }

  // Taken only after the item has loaded; a file that cannot play uses up no id.
  const std::uint64_t id = NEXT_WINDOW_ID.fetch_add(1);
  // Capturing by reference works because run_on_main blocks until the job has run.
  auto attached = main_thread::run_on_main([&] { return attach_job(key, screen, probe, id); });
  if (!attached) return Err(attached.error());
  if (!*attached) return Err(RenderError::decode(attached->error()));

  // From here the new object owns both the desktop window and the lease, so an early return gives
  // both back through its destructor.
  auto made = std::make_unique<AvVideoWindow>(key, id, std::move(ns_window));
  if (auto looped = wait_looper_ready(made->window, waits_); !looped) return Err(looped.error());
  // Covers the load, the attach and the looper wait, as it counts from `t_item`. A joined pipeline
  // has no such time and gets -1.
  const double item_ready = fresh ? elapsed_ms(t_item) : -1.0;

  const auto t_ff = Clock::now();
  wait_first_frame(id, waits_);
  const double first_frame = elapsed_ms(t_ff);

  // A joined pipeline was logged, and its decoders claimed, by the creation that opened it.
  if (fresh) {
    const auto times = pipeline_stage_times(made->window.lease_key());
    log_stage_times("create", {{"probe", probe_ms},
                               {"item_ready", item_ready},
                               {"player", times ? times->first : -1.0},
                               {"looper", times ? times->second : -1.0},
                               {"first_frame", first_frame}});
    proc_stats::claim_new_decoders(before);
  }
  return std::unique_ptr<VideoWindow>(std::move(made));
}

void AvPlayerHost::show(VideoWindow& window) {
  if (auto shown = video_window::order_front(av_window(window).ns_window); !shown)
    print_line("kestarad: showing AVPlayer wallpaper failed: " + to_string(shown.error()));
}

void AvPlayerHost::set_paused(VideoWindow& window, bool paused) {
  // Taken before the job is queued, so the watchdog's start time includes the wait for the main
  // thread.
  const auto start = Clock::now();
  AvPlayerWindow& handle = av_window(window).window;
  // A dropped window has nothing to pause, and lease_key would throw.
  if (!handle.holds_lease()) return;
  const std::string key = handle.lease_key();
  auto outcome = main_thread::run_on_main([key, paused] { return pause_resume_job(key, paused); });
  if (!outcome) {
    print_line("kestarad: pausing AVPlayer wallpaper failed: " + to_string(outcome.error()));
    return;
  }
  // The watch threads get copies of the waits, the key and the epoch, because they may outlive
  // this call and the window.
  const AvWaits waits = waits_;
  switch (outcome->kind) {
    case PauseOutcome::Kind::Paused:
      spawn_watch_thread([key, player = outcome->player, epoch = outcome->epoch, waits] {
        paused_frame_snapshot(key, player, epoch, waits);
      });
      return;
    case PauseOutcome::Kind::Resumed: {
      WatchdogStart watch{key, outcome->player, {}, start, outcome->epoch, outcome->rebuilt};
      // Listed for a rebuild only; after a plain resume the watchdog gets an empty list.
      if (outcome->rebuilt) watch.decoders_before = proc_stats::decoder_pids();
      spawn_watch_thread([watch = std::move(watch), waits]() mutable {
        resume_watchdog(std::move(watch), waits);
      });
      return;
    }
    // The resume that came first has already started its watch thread, so a second one is not
    // needed.
    case PauseOutcome::Kind::AlreadyResuming:
    case PauseOutcome::Kind::NoPipeline:
      return;
  }
}

void AvPlayerHost::set_speed(VideoWindow& window, double rate) {
  const std::string key = av_window(window).window.lease_key();
  auto answered = main_thread::run_on_main([key, rate] { return speed_job(key, rate); });
  // The outer result is empty when the main thread was not reached, the inner one is false when
  // the pipeline is gone; both print the same line.
  if (!answered || !*answered)
    print_line(fmt::format("kestarad: no live pipeline for {} — speed {}x stored by the session",
                           key, number(rate)));
}

void AvPlayerHost::set_audio(VideoWindow& window, bool on) {
  const AvPlayerWindow& handle = av_window(window).window;
  const std::string key = handle.lease_key();
  auto answered =
      main_thread::run_on_main([key, id = handle.id(), on] { return audio_job(key, id, on); });
  if (!answered || !*answered)
    print_line(fmt::format("kestarad: no live pipeline for {} — audio {} stored by the session",
                           key, on ? "on" : "off"));
}

void AvPlayerHost::set_gravity(VideoWindow& window, FitMode fit) {
  const AvPlayerWindow& handle = av_window(window).window;
  // The key serves only to find the video's size; the id decides whether the job succeeds.
  auto answered = main_thread::run_on_main(
      [key = handle.lease_key(), id = handle.id(), fit] { return gravity_job(key, id, fit); });
  if (!answered || !*answered)
    print_line(
        fmt::format("kestarad: no live window {} — fit {} stored by the session for the "
                    "next apply",
                    handle.id(), display_name(fit)));
}

void AvPlayerHost::set_overlay(VideoWindow& window, const std::optional<OverlayFrame>& overlay) {
  // The id alone is enough here, so unlike speed and sound this does not throw for a window
  // without a lease.
  const std::uint64_t id = av_window(window).window.id();
  auto answered = main_thread::run_on_main([id, overlay] { return overlay_job(id, overlay); });
  if (!answered || !*answered)
    print_line(fmt::format(
        "kestarad: no live window {} — overlay frame stored by the session for the next apply",
        id));
}

std::vector<ScreenId> AvPlayerHost::screens() {
  auto ids = workspace::screen_ids();
  // A failed read looks the same to the caller as having no screens.
  if (!ids) return {};
  return std::move(*ids);
}

}  // namespace avplayer
