/*
 * Plays a video file in an endless loop by opening it again for each pass and shifting timestamps
 * so that they keep rising. The feeding queue owns the pass state: the display renderer calls the
 * feed when it wants samples, and near the end of a pass the feed has the next one opened on a
 * second queue, which hands the result back. With no pass ready the feeding stops, and the arrival
 * of one starts it again. Posted tasks hold the renderer weakly, and layer changes go to main.
 */
#include "extension/render/looping_renderer.h"

#include <utility>

#include "common/fs/paths.h"
#include "extension/platform/files.h"

namespace ext {

// Center has no gravity of its own here and is shown like Fill: scaled until the layer is covered,
// with the overhang cut.
VideoGravity gravity_of(FitMode fit) {
  switch (fit) {
    case FitMode::Fit:
      return VideoGravity::ResizeAspect;
    case FitMode::Stretch:
      return VideoGravity::Resize;
    case FitMode::Fill:
    case FitMode::Center:
      break;
  }
  return VideoGravity::ResizeAspectFill;
}

namespace {

std::string last_component(const std::string& path) {
  return std::string(paths::file_name(path).value_or(path));
}

// How long before a pass runs out the next one is opened: opening a 4K file and decoding its first
// frame takes up to a second on a busy two-core machine, far longer than the display holds frames.
constexpr double kOpenAheadSeconds = 1.5;

}  // namespace

LoopingSampleRenderer::LoopingSampleRenderer(const ExtensionEnv& env, Options& o)
    : env_(env),
      key_(std::move(o.key)),
      display_id_(o.display_id),
      context_(std::move(o.context)),
      root_layer_(std::make_shared<Layer>()),
      display_layer_(std::make_shared<DisplayLayer>(env.media->make_renderer())),
      overlay_(std::make_shared<LockOverlayRenderer>(o.size, env.fonts, env.clock)),
      queue_(env.queues->make_serial_queue("app.corvane.wallpaper-extension.decode")),
      open_queue_(env.queues->make_serial_queue("app.corvane.wallpaper-extension.open")),
      video_path_(std::move(o.video_path)),
      fit_mode_(o.fit),
      is_preview_(o.is_preview),
      is_lock_(o.is_lock_or_idle_presentation) {}

// Feeding starts here and not in the constructor, where weak_from_this() would still be empty. The
// constructor moves the key, context and path out of `o`; the size, fit and flags stay readable
// afterwards.
std::shared_ptr<LoopingSampleRenderer> LoopingSampleRenderer::create(const ExtensionEnv& env,
                                                                     Options o) {
  auto self = std::make_shared<LoopingSampleRenderer>(env, o);
  auto timebase = env.media->make_timebase();
  const Size size = o.size;
  env.main->post_sync([&] {
    self->root_layer_->frame = self->display_layer_->frame = {0, 0, size.width, size.height};
    self->display_layer_->gravity = gravity_of(self->fit_mode_);
    self->display_layer_->background = Color{0, 0, 0, 1};
    self->overlay_->host_layer->frame = {0, 0, size.width, size.height};
    self->root_layer_->add_sublayer(self->display_layer_);
    self->root_layer_->add_sublayer(self->overlay_->host_layer);
    // Without a timebase `timebase_` stays null, and each later rate or time change is skipped.
    // With one, the clock runs from zero even for a renderer created paused; the feed stops it
    // once the first frame is queued.
    if (timebase) {
      timebase->set_time(MediaTime::zero());
      timebase->set_rate(1.0);
      self->display_layer_->set_control_timebase(timebase);
      self->timebase_ = timebase;
    }
    Transaction::begin();
    Transaction::set_disable_actions(true);
    self->context_->set_layer(self->root_layer_);
    Transaction::commit();
    Transaction::flush();
  });
  self->paused_ = !(o.should_play_now || o.is_preview || o.is_lock_or_idle_presentation);
  if (self->video_path_) self->start_feeding();
  return self;
}

void LoopingSampleRenderer::start_feeding() {
  queue_->post([weak = weak_from_this()] {
    if (const auto self = weak.lock()) self->ensure_feeding();
  });
}

// `feeding_` tells whether a request is outstanding, so repeated calls do not register a second
// callback. The callback holds the renderer weakly, because the renderer owns the layer whose
// renderer receives it.
void LoopingSampleRenderer::ensure_feeding() {
  if (stopped_ || feeding_) return;
  feeding_ = true;
  display_layer_->renderer()->request_media_data_when_ready(queue_, [weak = weak_from_this()] {
    if (const auto self = weak.lock()) self->feed_ready_samples();
  });
}

// Blocks the open queue while the tracks load, and uses no member, so the renderer can go away
// meanwhile. Each failure gives a Pass without a reader; a reader with an empty `first` means the
// file opened but gave no sample.
LoopingSampleRenderer::Pass LoopingSampleRenderer::open_pass(const ExtensionEnv& env,
                                                             const std::string& path) {
  if (!files::exists(path)) return {};
  const auto asset = env.media->open_asset(path);
  // Shared with the completion, which may come after the wait has given up.
  struct Holder {
    std::mutex mutex;
    std::optional<Track> track;
  };
  const auto holder = std::make_shared<Holder>();
  const auto done = env.queues->make_semaphore();
  if (asset)
    asset->load_video_tracks([holder, done](std::vector<Track> tracks) {
      {
        std::lock_guard lock(holder->mutex);
        if (!tracks.empty()) holder->track = tracks.front();
      }
      done->signal();
    });
  done->wait_for(2.0);
  std::optional<Track> track;
  {
    std::lock_guard lock(holder->mutex);
    track = holder->track;
  }
  const std::string name = last_component(path);
  if (!track) {
    env.log->error("Failed to create AVAssetReader for {}", name);
    return {};
  }
  auto reader = env.media->make_reader(asset, *track);
  if (!reader) {
    env.log->error("Failed to create AVAssetReader for {}", name);
    return {};
  }
  if (!reader->can_add_output() || !reader->start_reading()) return {};
  Sample first = reader->copy_next_sample();
  return {std::move(reader), std::move(first), track->duration};
}

void LoopingSampleRenderer::close(std::optional<Pass>& pass) {
  if (pass && pass->reader) pass->reader->cancel_reading();
  pass.reset();
}

void LoopingSampleRenderer::open_next_pass() {
  if (next_ || opening_next_ || !video_path_) return;
  opening_next_ = true;
  // The generation is taken now and compared when the pass comes back; a file change in between
  // makes the two differ.
  open_queue_->post([env = env_, path = *video_path_, queue = queue_, weak = weak_from_this(),
                     generation = generation_] {
    const auto pass = std::make_shared<Pass>(open_pass(env, path));
    queue->post([weak, generation, pass] {
      if (const auto self = weak.lock()) self->next_pass_opened(generation, std::move(*pass));
    });
  });
}

void LoopingSampleRenderer::next_pass_opened(std::uint64_t generation, Pass pass) {
  std::optional<Pass> opened(std::move(pass));
  // A stale pass leaves `opening_next_` alone, since after a file change that flag belongs to the
  // open for the new file.
  if (stopped_ || generation != generation_) {
    close(opened);
    return;
  }
  opening_next_ = false;
  next_ = std::move(opened);
  // A failed open also gets here and is stored without a reader. If the feed was waiting, it is
  // restarted and finds out in start_next_pass().
  if (!awaiting_next_) return;
  awaiting_next_ = false;
  ensure_feeding();
}

// Moves on to the next pass once it is open; until then has it opened and answers false.
bool LoopingSampleRenderer::start_next_pass() {
  if (!next_) {
    open_next_pass();
    awaiting_next_ = opening_next_;
    return false;
  }
  pass_ = std::move(next_);
  next_.reset();
  if (!pass_->reader) {  // the open failed and said so: the feeding stops until it is resumed
    pass_.reset();
    return false;
  }
  enqueued_since_open_ = 0;
  return true;
}

// With a 10 s track this turns true once the latest sample ends at 8.5 s or later. For a track
// under 1.5 s the limit is negative, so the first sample already triggers the next open. An
// invalid duration gives false, and the next open waits until this pass has run out.
bool LoopingSampleRenderer::nears_end() const {
  const MediaTime& d = pass_->duration;
  return d.valid() && last_pts_.seconds() >= d.seconds() - kOpenAheadSeconds;
}

// Shifts a sample onto the endless timeline and records in `last_pts_` where it ends in the file's
// own time. For 60 frames of 1/30 s the last starts at 59/30 s, so `last_pts_` ends at 2 s; the
// feed adds that to `pts_offset_`, and the second pass begins at 2 s, the third at 4 s.
Sample LoopingSampleRenderer::retime(const Sample& sample) {
  MediaTime d = sample->duration();
  if (!d.valid() || !(d.seconds() > 0)) d = MediaTime::make(1, 30);
  MediaTime p = sample->pts();
  if (!p.valid()) p = MediaTime::zero();
  last_pts_ = MediaTime::add(p, d);
  const MediaTime o = pts_offset_;
  if (sample->timing.empty()) return sample;
  std::vector<SampleTiming> timing = sample->timing;
  for (auto& entry : timing) {
    if (entry.pts.valid()) entry.pts = MediaTime::add(entry.pts, o);
    if (entry.dts.valid()) entry.dts = MediaTime::add(entry.dts, o);
  }
  return SampleBuffer::copy_with_new_timing(*sample, std::move(timing));
}

// Runs on the feeding queue and loops until the renderer has enough, a pause takes hold or there
// is nothing to feed. While paused it still lets one sample through if none was queued yet, so a
// paused wallpaper shows its first frame instead of nothing.
void LoopingSampleRenderer::feed_ready_samples() {
  if (stopped_) return;
  const auto& r = display_layer_->renderer();
  if (r->status() == SampleBufferRenderer::Failed) reset_after_failure();
  while (r->is_ready_for_more_media_data()) {
    if (stopped_) return;
    if (paused_ && initial_frame_queued_) {
      if (timebase_) timebase_->set_rate(0);
      stop_requesting();
      return;
    }
    if (!pass_ && !start_next_pass()) {
      stop_requesting();
      return;
    }
    const Sample sample =
        pass_->first ? std::exchange(pass_->first, nullptr) : pass_->reader->copy_next_sample();
    if (!sample) {
      if (enqueued_since_open_ == 0) {
        // A file with a track but no usable sample would end and reopen at once, for ever.
        close(pass_);
        stop_requesting();
        if (!reported_no_samples_)
          env_.log->error("No samples in {}; feeding stopped",
                          last_component(video_path_.value_or("")));
        reported_no_samples_ = true;
        return;
      }
      // The pass is used up. The offset must grow before the next pass is retimed, or its frames
      // would carry times the clock has already gone through.
      pts_offset_ = MediaTime::add(pts_offset_, last_pts_);
      close(pass_);
      continue;
    }
    const Sample retimed = retime(sample);
    if (!retimed) continue;
    r->enqueue(retimed);
    ++enqueued_since_open_;
    initial_frame_queued_ = true;
    if (nears_end()) open_next_pass();
    if (paused_) {
      if (timebase_) timebase_->set_rate(0);
      stop_requesting();
      return;
    }
  }
}

void LoopingSampleRenderer::stop_requesting() {
  if (!feeding_) return;
  feeding_ = false;
  display_layer_->renderer()->stop_requesting();
}

// Takes clock and offset back to zero together: with the clock at 0 and an offset left at 40 s,
// the next frame would not be due for 40 s.
void LoopingSampleRenderer::reset_after_failure() {
  display_layer_->renderer()->flush();
  if (timebase_) timebase_->set_time(MediaTime::zero());
  pts_offset_ = last_pts_ = MediaTime::zero();
  close(pass_);  // the next pass, if open, starts the file again as the timeline does
}

void LoopingSampleRenderer::set_play_state(bool should_play) {
  queue_->post([weak = weak_from_this(), should_play] {
    const auto self = weak.lock();
    if (!self || self->stopped_) return;
    const bool play = should_play || self->is_preview_ || self->is_lock_;
    if (play) {
      if (!self->paused_) return;
      self->paused_ = false;
      self->resume();
      return;
    }
    if (self->paused_) return;
    self->paused_ = true;
    // Before the first frame is queued the feed is left running; it sees `paused_` and stops the
    // clock itself after that frame.
    if (self->initial_frame_queued_) {
      if (self->timebase_) self->timebase_->set_rate(0);
      self->stop_requesting();
    }
  });
}

void LoopingSampleRenderer::resume() {
  if (display_layer_->renderer()->status() == SampleBufferRenderer::Failed) reset_after_failure();
  if (timebase_) timebase_->set_rate(1.0);
  if (video_path_) ensure_feeding();
}

void LoopingSampleRenderer::update_media(std::optional<std::string> path, FitMode fit,
                                         bool should_play_global) {
  queue_->post([weak = weak_from_this(), path = std::move(path), fit, should_play_global] {
    const auto self = weak.lock();
    if (!self || self->stopped_) return;
    const bool same = path == self->video_path_;
    const FitMode old_fit = self->fit_mode_;
    self->video_path_ = path;
    self->fit_mode_ = fit;
    if (fit != old_fit)
      self->env_.main->post([weak, fit] {
        const auto me = weak.lock();
        if (!me) return;
        Transaction::begin();
        Transaction::set_disable_actions(true);
        me->display_layer_->gravity = gravity_of(fit);
        Transaction::commit();
      });
    if (!same) {
      close(self->pass_);
      close(self->next_);
      self->opening_next_ = self->awaiting_next_ = false;
      ++self->generation_;
      self->pts_offset_ = self->last_pts_ = MediaTime::zero();
      self->initial_frame_queued_ = false;
      self->reported_no_samples_ = false;
      // Drops the queued samples of the old file but leaves the picture on screen until the new
      // file's first frame arrives.
      self->display_layer_->renderer()->flush_keep_image();
      if (self->timebase_) {
        self->timebase_->set_time(MediaTime::zero());
        self->timebase_->set_rate(1.0);
      }
    }
    const bool play = should_play_global || self->is_preview_ || self->is_lock_;
    self->paused_ = !play;
    if (!self->video_path_) {
      self->stop_requesting();
      return;
    }
    if (!same || play) self->ensure_feeding();
  });
}

void LoopingSampleRenderer::update_presentation(bool is_preview, bool is_lock,
                                                std::optional<Size> size, bool should_play_global) {
  is_preview_ = is_preview;
  is_lock_ = is_lock;
  if (size)
    env_.main->post([weak = weak_from_this(), size = *size] {
      if (const auto self = weak.lock()) self->relayout(size);
    });
  set_play_state(should_play_global || is_preview || is_lock);
}

void LoopingSampleRenderer::relayout(Size size) {
  Transaction::begin();
  Transaction::set_disable_actions(true);
  root_layer_->frame = display_layer_->frame = {0, 0, size.width, size.height};
  auto& overlay = *overlay_;
  // An empty or unchanged size leaves the overlay as it is. A hidden overlay gets the new size and
  // frame but is not redrawn.
  if (size.width > 0 && size.height > 0 && size != overlay.current_size) {
    overlay.current_size = size;
    Transaction::begin();
    Transaction::set_disable_actions(true);
    overlay.host_layer->frame = {0, 0, size.width, size.height};
    Transaction::commit();
    if (overlay.visible && overlay.current_config) overlay.rebuild(*overlay.current_config, size);
  }
  Transaction::commit();
}

// The overlay shows during a lock session, on a lock or idle presentation, or in a preview. A
// non-empty target list narrows this to displays whose id it holds as decimal text: display 2
// needs "2". A renderer without an id counts as the main display.
void LoopingSampleRenderer::sync_overlay(const std::optional<ExtensionOverlayConfig>& config,
                                         bool lock_session_active) {
  bool show = false;
  if (config && (lock_session_active || is_lock_ || is_preview_)) {
    show = true;
    if (config->target_screens && !config->target_screens->empty()) {
      const std::string id = std::to_string(display_id_.value_or(env_.main_display()));
      const auto& targets = *config->target_screens;
      show = std::find(targets.begin(), targets.end(), id) != targets.end();
    }
  }
  if (env_.main->is_main()) {
    overlay_->sync(config, show);
    return;
  }
  env_.main->post([weak = weak_from_this(), config, show] {
    if (const auto self = weak.lock()) self->overlay_->sync(config, show);
  });
}

void LoopingSampleRenderer::tick_overlay() {
  if (env_.main->is_main()) {
    overlay_->tick();
    return;
  }
  env_.main->post([weak = weak_from_this()] {
    if (const auto self = weak.lock()) self->overlay_->tick();
  });
}

// The flag is set on the caller's thread, so a feed loop in progress leaves at its next check. The
// readers are closed on the feeding queue, where they are used; a pass still being opened is
// closed by next_pass_opened().
void LoopingSampleRenderer::stop() {
  stopped_ = true;
  queue_->post([weak = weak_from_this()] {
    if (const auto self = weak.lock()) {
      self->stop_requesting();
      close(self->pass_);
      close(self->next_);
    }
  });
}

}  // namespace ext
