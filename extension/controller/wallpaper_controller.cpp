/*
 * Keeps one looping renderer per wallpaper key and steers them from the agent's calls and from
 * lock, screen-saver and config notifications. Shared state changes under `lock_`, and helpers
 * ending in `_locked` expect the caller to hold it; playback, overlay and stop calls go to copied
 * pointers after it is released. Adding or removing a renderer also draws a sequence number,
 * written out with the new count, and re-evaluates the overlay timer. Objects must come from
 * `create`, because the callbacks need a shared owner to refer to weakly.
 */
#include "extension/controller/wallpaper_controller.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "common/fs/paths.h"
#include "extension/platform/files.h"
#include "extension/xpc/reply_objects.h"
#include "extension/xpc/request_decoding.h"

namespace ext {

// Ids that carry no UUID fall back to their description, and a null id becomes `nil`, so all null
// ids share one entry in the map.
std::string wallpaper_key(const objc::Ref& id) {
  if (auto text = extract_wallpaper_uuid(id)) return std::move(*text);
  return id ? "Optional(" + id->description() + ")" : "nil";
}

WallpaperController::WallpaperController(ExtensionEnv env, const objc::Runtime& runtime)
    : env_(std::move(env)), runtime_(runtime), runtime_state_(env_.documents) {}

std::shared_ptr<WallpaperController> WallpaperController::create(ExtensionEnv env,
                                                                 const objc::Runtime& runtime) {
  auto c = std::make_shared<WallpaperController>(std::move(env), runtime);
  // The notifications report only changes, so a session that is already locked has to be read
  // here.
  c->screen_locked_ = c->env_.session_locked();
  c->config_ = load_extension_config(c->env_.documents);
  c->runtime_state_.write(0, 0);
  return c;
}

// The tasks hold the controller weakly: they do not keep it alive, and one that runs after its end
// does nothing. While one runs, the locked pointer keeps the controller in place.
std::map<std::string, Task> WallpaperController::observers() {
  const std::weak_ptr<WallpaperController> weak = weak_from_this();
  const auto with = [weak](auto f) {
    return [weak, f] {
      if (const auto self = weak.lock()) f(*self);
    };
  };
  return {
      {kScreenLocked, with([](WallpaperController& c) { c.handle_lock_change(true); })},
      {kScreenUnlocked, with([](WallpaperController& c) { c.handle_lock_change(false); })},
      {kScreenSaverStarted,
       with([](WallpaperController& c) { c.handle_screen_saver_change(true); })},
      {kScreenSaverStopped,
       with([](WallpaperController& c) { c.handle_screen_saver_change(false); })},
      {kConfigChangedNotification, with([](WallpaperController& c) { c.reload_config(); })},
  };
}

bool WallpaperController::lock_session_active_locked() const {
  // The two flags follow notifications, while the environment is asked anew whenever both are
  // false. A locked session therefore counts even if its notification has not been handled yet.
  return screen_locked_ || screen_saver_active_ || env_.session_locked();
}

bool WallpaperController::should_play_global_locked() const {
  // Only an explicit false for `pause_when_unlocked` plays all the time. A missing config, a
  // missing value and true all limit playback to a locked session or running screen saver.
  if (config_ && config_->pause_when_unlocked && !*config_->pause_when_unlocked) return true;
  return lock_session_active_locked();
}

std::vector<std::shared_ptr<LoopingSampleRenderer>> WallpaperController::renderer_list_locked()
    const {
  // The copied pointers keep each renderer alive after the lock is released, even if another
  // thread takes it out of the map meanwhile.
  std::vector<std::shared_ptr<LoopingSampleRenderer>> list;
  for (const auto& [key, r] : renderers_) list.push_back(r);
  return list;
}

std::optional<ExtensionOverlayConfig> WallpaperController::overlay_locked() const {
  return config_ ? config_->overlay : std::nullopt;
}

// Two tests must pass. The renderer must be on view in a lock session, in a lock or idle
// presentation or as a preview; and its display must be among the targets, where a missing or
// empty list means every display.
bool WallpaperController::shows_overlay(const LoopingSampleRenderer& r, bool lock_session,
                                        const ExtensionOverlayConfig& o) const {
  if (!lock_session && !r.is_lock_or_idle_presentation() && !r.is_preview()) return false;
  if (!o.target_screens || o.target_screens->empty()) return true;
  // Targets are decimal text, so display 3 matches "3". A renderer without a display counts as
  // being on the main one.
  const std::string id = std::to_string(r.display_id().value_or(env_.main_display()));
  return std::find(o.target_screens->begin(), o.target_screens->end(), id) !=
         o.target_screens->end();
}

// Keeps the timer in existence exactly while some renderer shows an overlay that is not paused. It
// must be called again after any change to the flags, the config, the set of renderers or their
// presentation.
void WallpaperController::update_overlay_timer_locked() {
  const bool lock_session = lock_session_active_locked();
  const auto overlay = overlay_locked();
  bool wanted = overlay && !overlay->paused &&
                std::any_of(renderers_.begin(), renderers_.end(), [&](const auto& entry) {
                  return shows_overlay(*entry.second, lock_session, *overlay);
                });
  if (!wanted) {
    if (overlay_timer_) overlay_timer_->cancel();
    overlay_timer_.reset();
    return;
  }
  if (overlay_timer_) return;  // a running timer keeps its phase
  overlay_timer_ = env_.timers->make_timer();
  overlay_timer_->schedule(1.0, 1.0, 0.05);
  // A weak pointer, because the controller owns the timer: a strong one would form a cycle and
  // neither would be freed.
  overlay_timer_->set_handler([weak = weak_from_this()] {
    if (const auto self = weak.lock()) self->tick_overlays();
  });
  overlay_timer_->resume();
}

void WallpaperController::tick_overlays() {
  std::optional<ExtensionOverlayConfig> overlay;
  bool lock_session;
  std::vector<std::shared_ptr<LoopingSampleRenderer>> list;
  {
    std::lock_guard lock(lock_);
    overlay = overlay_locked();
    lock_session = lock_session_active_locked();
    list = renderer_list_locked();
  }
  // Tested again because the config may have changed between the timer's firing and this read.
  if (!overlay || overlay->paused) return;
  for (const auto& r : list)
    if (shows_overlay(*r, lock_session, *overlay)) r->tick_overlay();
}

// Gathers in one locked step what the renderers must be told, so play state, overlay and list all
// belong to the same moment.
WallpaperController::Reaction WallpaperController::react_locked() {
  Reaction out{should_play_global_locked(), lock_session_active_locked(), overlay_locked(),
               renderer_list_locked()};
  update_overlay_timer_locked();
  return out;
}

// `flag` refers to a member guarded by `lock_`, so it may be written only inside the block.
// `value` need not equal the play state: after an unlock, a running screen saver still keeps
// playback on.
void WallpaperController::handle_flag_change(bool& flag, bool value, bool log_lock) {
  Reaction r;
  {
    std::lock_guard lock(lock_);
    flag = value;
    r = react_locked();
  }
  if (log_lock) env_.log->info("Lock state changed locked={} play={}", value, r.play);
  for (const auto& renderer : r.renderers) {
    renderer->set_play_state(r.play);
    renderer->sync_overlay(r.overlay, r.lock_session);
  }
}

void WallpaperController::handle_lock_change(bool locked) {
  handle_flag_change(screen_locked_, locked, true);
}

void WallpaperController::handle_screen_saver_change(bool active) {
  handle_flag_change(screen_saver_active_, active, false);
}

void WallpaperController::reload_config() {
  // A reload from the agent's thread and one from main apply in the order they loaded.
  std::lock_guard reload(reload_mutex_);
  const auto fresh = load_extension_config(env_.documents);
  Reaction reaction;
  {
    std::lock_guard lock(lock_);
    // Replaces the config even when loading failed, unlike `acquire` and `snapshot`, which keep
    // the old one. Without a config there is no overlay, and playback is limited to lock sessions.
    config_ = fresh;
    reaction = react_locked();
  }
  env_.log->info("Reloaded config.json gen={} active={}", fresh ? fresh->generation.value_or(0) : 0,
                 reaction.renderers.size());
  for (const auto& r : reaction.renderers) {
    // Resolved per renderer, since the choice can depend on the display. No choice passes on no
    // path, with Fill as the fit.
    const auto choice = resolve_video_choice(env_.documents, fresh, r->display_id());
    r->update_media(choice ? std::optional(choice->path) : std::nullopt,
                    choice ? choice->fit : FitMode::Fill, reaction.play);
    r->sync_overlay(reaction.overlay, reaction.lock_session);
  }
}

objc::Ref WallpaperController::acquire(const objc::Ref& id, const objc::Ref& request) {
  // Nothing shared is touched until the context, its id and its type have been checked, so the
  // early null returns leave existing renderers running.
  const std::string key = wallpaper_key(id);
  const ParsedRequest p = parse_request(request);
  // The reply class is looked up with the context class, so a missing one changes nothing.
  const auto context_class = runtime_.get_class("CAContext");
  if (!context_class || !runtime_.get_class(kRemoteContextClass)) return nullptr;
  const auto context = context_class->perform("remoteContextWithOptions:", nullptr);
  if (!context) return nullptr;
  std::uint32_t context_id = 0;
  // A missing or non-numeric value leaves the id at 0, which is refused below.
  if (const auto value =
          context->perform("valueForKey:", std::make_shared<objc::String>("contextId")))
    if (const auto* number = dynamic_cast<const objc::Number*>(value.get()))
      context_id = number->unsigned_int_value();
  // Id 0 names no context: the agent could show nothing.
  if (context_id == 0) return nullptr;
  const auto remote = std::dynamic_pointer_cast<RemoteContext>(context);
  if (!remote) return nullptr;

  // The requested size wins, then the display's bounds if both sides are positive, then 1920x1080.
  // A display that reports 0x0 therefore gets the default.
  Size size{1920, 1080};
  if (p.size) {
    size = *p.size;
  } else if (p.display_id) {
    const Rect bounds = env_.display_bounds(*p.display_id);
    if (bounds.width > 0 && bounds.height > 0) size = {bounds.width, bounds.height};
  }

  std::optional<ExtensionConfig> config;
  bool play = false, lock_session = false;
  std::optional<VideoChoice> choice;
  // Declared outside the job so that the old renderer can be stopped, and the new one used, after
  // the lock is released.
  std::shared_ptr<LoopingSampleRenderer> replaced, made;
  std::size_t count = 0;
  std::uint64_t seq = 0;
  // The critical section runs on main: the renderer's layer set-up needs main, and main takes the
  // lock, so waiting for main while holding the lock would deadlock.
  env_.main->post_sync([&] {
    std::lock_guard lock(lock_);
    // A failed load keeps the config already in use.
    if (auto fresh = load_extension_config(env_.documents)) config_ = std::move(fresh);
    config = config_;
    play = should_play_global_locked();
    lock_session = lock_session_active_locked();
    choice = resolve_video_choice(env_.documents, config, p.display_id);
    // A second acquire for the same key takes over its place: the old renderer leaves the map here
    // and is stopped later, and the count stays the same.
    if (const auto it = renderers_.find(key); it != renderers_.end()) {
      replaced = it->second;
      renderers_.erase(it);
    }
    made = LoopingSampleRenderer::create(
        env_, {key, p.display_id, remote, choice ? std::optional(choice->path) : std::nullopt,
               choice ? choice->fit : FitMode::Fill, size, p.is_preview,
               p.is_lock_or_idle_presentation, play});
    renderers_[key] = made;
    count = renderers_.size();
    // Drawn under the same lock as the count. The writes happen outside it and may change places
    // between threads, but the higher number still marks the later count.
    seq = ++runtime_seq_;
    update_overlay_timer_locked();
  });
  runtime_state_.write(seq, static_cast<std::int64_t>(count));
  if (replaced) replaced->stop();
  made->sync_overlay(config ? config->overlay : std::nullopt, lock_session);
  env_.log->info(
      "acquire key={} cid={} {} play={} video={}", key, context_id, p.raw_summary, play,
      choice ? std::string(paths::file_name(choice->path).value_or(choice->path)) : "nil");
  auto reply = make_remote_context_xpc(runtime_, context_id);
  if (reply) return reply;
  // No reply means the agent shows nothing and will not invalidate: the renderer must not count.
  {
    std::lock_guard lock(lock_);
    const auto it = renderers_.find(key);
    // The lock was free in between, so another call may have removed or replaced this entry. That
    // call then also stops the renderer, and erasing by key alone could drop its successor.
    if (it == renderers_.end() || it->second != made) return nullptr;
    renderers_.erase(it);
    count = renderers_.size();
    seq = ++runtime_seq_;
    update_overlay_timer_locked();
  }
  runtime_state_.write(seq, static_cast<std::int64_t>(count));
  made->stop();
  return nullptr;
}

// An unknown id is no error: nothing is stopped, but a new sequence number is still written with
// the unchanged count.
void WallpaperController::invalidate(const objc::Ref& id) {
  const std::string key = wallpaper_key(id);
  std::shared_ptr<LoopingSampleRenderer> removed;
  std::size_t count;
  std::uint64_t seq;
  {
    std::lock_guard lock(lock_);
    if (const auto it = renderers_.find(key); it != renderers_.end()) {
      removed = it->second;
      renderers_.erase(it);
    }
    count = renderers_.size();
    seq = ++runtime_seq_;
    update_overlay_timer_locked();
  }
  runtime_state_.write(seq, static_cast<std::int64_t>(count));
  // Stopped after the lock is released; the local pointer keeps the renderer alive although the
  // map no longer does.
  if (removed) removed->stop();
}

namespace {

// One frame request, bounded by its own deadline so an abandoned one stops decoding.
std::optional<Image> frame_request(const ExtensionEnv& env,
                                   const std::shared_ptr<ImageGenerator>& generator,
                                   double seconds) {
  struct Slot {
    std::mutex mutex;
    std::optional<Image> image;
  };
  // Shared with the thread, which may outlive this call: after a timeout it still has valid memory
  // to write to and a semaphore to signal.
  const auto slot = std::make_shared<Slot>();
  const auto done = env.queues->make_semaphore();
  std::thread([generator, slot, done, seconds] {
    auto image = generator->image_at(seconds, 1920, 1080, 2.0);
    {
      std::lock_guard lock(slot->mutex);
      slot->image = std::move(image);
    }
    done->signal();
  }).detach();
  // The outcome of the wait is not needed, because an empty slot stands for both a timeout and a
  // failed decode.
  done->wait_for(2.0);
  std::lock_guard lock(slot->mutex);
  return slot->image;
}

}  // namespace

objc::Ref WallpaperController::snapshot(const objc::Ref& id) {
  const std::string key = wallpaper_key(id);
  std::optional<ExtensionConfig> config;
  std::optional<std::uint32_t> display;
  {
    std::lock_guard lock(lock_);
    if (auto fresh = load_extension_config(env_.documents)) config_ = std::move(fresh);
    config = config_;
    // An id without a renderer leaves the display empty, and a video is still looked up without
    // one.
    if (const auto it = renderers_.find(key); it != renderers_.end())
      display = it->second->display_id();
  }
  const auto choice = resolve_video_choice(env_.documents, config, display);
  std::optional<Image> frame;
  if (choice && files::exists(choice->path)) {
    std::shared_ptr<ImageGenerator> generator =
        env_.media->make_image_generator(env_.media->open_asset(choice->path));
    if (generator) {
      frame = frame_request(env_, generator, 1.0);
      // The start of the video is tried when one second in yields nothing, as in a clip of half a
      // second. Each try waits up to 2 seconds, so the two waits can add up to about 4; `lock_` is
      // not held meanwhile.
      if (!frame) frame = frame_request(env_, generator, 0.0);
    }
  }
  // Without a frame the answer is a 64x64 black picture, so a missing video still gives a
  // snapshot.
  const int width = frame ? std::max(frame->width, 1) : 64;
  const int height = frame ? std::max(frame->height, 1) : 64;
  auto surface = env_.make_surface(width, height);
  if (!surface) return nullptr;
  for (int y = 0; y < height; ++y) {
    // Rows are copied one by one because the two strides can differ. A row 100 pixels wide holds
    // 400 bytes of picture, while either side may pad it to more.
    unsigned char* row =
        surface->bytes.data() + static_cast<std::ptrdiff_t>(y) * surface->bytes_per_row;
    if (frame) {
      std::memcpy(row, frame->bgra.data() + static_cast<std::ptrdiff_t>(y) * frame->stride,
                  static_cast<std::size_t>(width) * 4);
      continue;
    }
    for (int x = 0; x < width; ++x) {
      // The order is blue, green, red, alpha; the last byte makes the pixel opaque.
      const unsigned char black[4] = {0, 0, 0, 0xFF};
      std::memcpy(row + x * 4, black, 4);
    }
  }
  return make_surface_snapshot_xpc(runtime_, std::move(surface));
}

void WallpaperController::update(const objc::Ref& id, const objc::Ref& request) {
  const std::string key = wallpaper_key(id);
  const ParsedRequest p = parse_request(request);
  std::shared_ptr<LoopingSampleRenderer> r;
  bool play;
  {
    std::lock_guard lock(lock_);
    if (const auto it = renderers_.find(key); it != renderers_.end()) r = it->second;
    play = should_play_global_locked();
  }
  env_.log->info("update key={} {} play={}", key, p.raw_summary, play);
  // Called between two locked blocks, not inside one. It changes the presentation that
  // `shows_overlay` reads, so the overlay and timer are worked out afterwards. An unknown id has
  // no renderer to change, but is logged and still refreshes the timer.
  if (r) r->update_presentation(p.is_preview, p.is_lock_or_idle_presentation, p.size, play);
  std::optional<ExtensionOverlayConfig> overlay;
  bool lock_session;
  {
    std::lock_guard lock(lock_);
    overlay = overlay_locked();
    lock_session = lock_session_active_locked();
    update_overlay_timer_locked();
  }
  if (r) r->sync_overlay(overlay, lock_session);
}

void WallpaperController::stop_all() {
  std::vector<std::shared_ptr<LoopingSampleRenderer>> list;
  {
    std::lock_guard lock(lock_);
    // The renderers are stopped from a copy and stay in the map, so `renderer_count` does not
    // drop. The timer goes first, under the lock, so no new tick is scheduled for them.
    list = renderer_list_locked();
    if (overlay_timer_) overlay_timer_->cancel();
    overlay_timer_.reset();
  }
  for (const auto& r : list) r->stop();
}

std::shared_ptr<LoopingSampleRenderer> WallpaperController::renderer(const std::string& key) const {
  std::lock_guard lock(lock_);
  const auto it = renderers_.find(key);
  // The shared pointer stays usable after a later `invalidate`, though the renderer may be stopped
  // by then.
  return it == renderers_.end() ? nullptr : it->second;
}

std::size_t WallpaperController::renderer_count() const {
  std::lock_guard lock(lock_);
  return renderers_.size();
}

bool WallpaperController::overlay_timer_running() const {
  std::lock_guard lock(lock_);
  return overlay_timer_ != nullptr;
}

std::optional<ExtensionConfig> WallpaperController::config() const {
  std::lock_guard lock(lock_);
  // Returns a copy made under the lock, so a later reload does not change what the caller holds.
  return config_;
}

}  // namespace ext
