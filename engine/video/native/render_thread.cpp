/*
 * Draws one mpv player's frames into an OpenGL view on a dedicated thread. The thread sets up its
 * context, answers once through the promise, then loops: ask mpv what changed, draw if there is a
 * frame, sleep until woken. The window side talks to it only through the shared stop, wake, loaded
 * and resume parts. Stopping is a bounded wait on a future, because a std::thread cannot be joined
 * with a timeout.
 */
#include "engine/video/native/render_thread.h"

#include <dlfcn.h>
#include <fmt/format.h>
#include <mpv/render_gl.h>

#include <cstdio>
#include <cstring>

#include "engine/process/native/panic.h"
#include "engine/video/native/mpv_error.h"
#include "engine/mpv_loader/mpv_loader.h"
#include "os/api/backend.h"

namespace video_window {
namespace {

using namespace std::chrono_literals;

// mpv calls this from its own threads and forbids calling its API from here, so it only wakes the
// render thread.
void on_update(void* wake) { (*static_cast<std::shared_ptr<RenderWake>*>(wake))->notify(); }

void drain_events(mpv_handle* mpv) {
  for (;;) {
    // A zero timeout never blocks; emptying the queue keeps it from filling up while frames are
    // drawn.
    const mpv_event* event = mpv_wait_event(mpv, 0);
    if (event == nullptr || event->event_id == MPV_EVENT_NONE) return;
  }
}

void report_resume(ResumeMarker& marker) {
  // Taking the mark also clears it, so each resume is reported for its first frame only.
  const auto resumed = marker.take();
  if (!resumed) return;
  const std::chrono::duration<double, std::milli> elapsed =
      std::chrono::steady_clock::now() - *resumed;
  const std::string line = fmt::format("KESTARA_SLO resume_presented_ms {:.3f}\n", elapsed.count());
  std::fputs(line.c_str(), stderr);
}

void run_frames(mpv_handle* mpv, mpv_render_context* render, os::GlContext& context,
                const RenderShared& shared, PixelSize size) {
  mpv_opengl_fbo fbo{0, size.width, size.height, 0};
  // OpenGL's default framebuffer starts at the bottom left, so the picture has to be flipped to
  // stand upright.
  int flip_y = 1;
  mpv_render_param frame[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
                              {MPV_RENDER_PARAM_FLIP_Y, &flip_y},
                              {MPV_RENDER_PARAM_INVALID, nullptr}};
  while (!*shared.stop) {
    if (*shared.loaded) drain_events(mpv);
    const std::uint64_t flags = mpv_render_context_update(render);
    if (flags >> 32 != 0) return;
    // Both waits are upper limits, since a notify ends them early: up to 1000 ms when nothing was
    // drawn, 100 ms after a frame.
    auto wait = 1000ms;
    if ((flags & MPV_RENDER_UPDATE_FRAME) != 0 && mpv_render_context_render(render, frame) == 0) {
      context.flush_buffer();
      report_resume(*shared.resume_marker);
      mpv_render_context_report_swap(render);
      wait = 100ms;
    }
    shared.wake->wait(wait);
  }
}

}  // namespace

void RenderWake::notify() {
  std::lock_guard lock(mutex_);
  // The flag remembers a notify that arrives while the thread is drawing, which the condition
  // variable alone would lose.
  pending_ = true;
  changed_.notify_all();
}

void RenderWake::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // A spurious wakeup only costs one extra pass, because the caller's loop checks everything
  // again.
  if (!pending_) changed_.wait_for(lock, timeout);
  pending_ = false;
}

void ResumeMarker::mark(Instant at) {
  std::lock_guard lock(mutex_);
  // A second resume before any frame replaces the first, so the time runs from the latest one.
  resumed_ = at;
}

std::optional<Instant> ResumeMarker::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(resumed_, std::nullopt);
}

void* gl_proc_address(void*, const char* name) { return dlsym(RTLD_DEFAULT, name); }

void render_loop(std::promise<GlInit> gl_init, mpv_handle* mpv, RenderShared shared,
                 os::ViewId gl_view, PixelSize size) {
  auto made = os::backend().gl->create_context(gl_view);
  if (!made) {
    gl_init.set_value(made.error());
    return;
  }
  std::unique_ptr<os::GlContext> context = std::move(*made);
  if (!context->make_current()) {
    gl_init.set_value(os::kNoContext);
    return;
  }
  mpv_opengl_init_params gl{gl_proc_address, nullptr};
  mpv_render_param params[] = {
      {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_OPENGL)},
      {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
      {MPV_RENDER_PARAM_INVALID, nullptr}};
  mpv_render_context* render = nullptr;
  if (const int result = mpv_render_context_create(&render, mpv, params); result < 0) {
    gl_init.set_value("mpv render context creation failed: " +
                      mpv_error_text(MpvCallError::raw(result)));
    context->clear_current();
    return;
  }
  // The callback gets a plain pointer, so a heap copy of the shared pointer keeps the wake alive
  // for as long as mpv may call back.
  auto* wake = new std::shared_ptr<RenderWake>(shared.wake);
  mpv_render_context_set_update_callback(render, on_update, wake);
  gl_init.set_value(std::nullopt);

  run_frames(mpv, render, *context, shared, size);

  context->clear_current();
  mpv_render_context_free(render);  // mpv calls the update callback no more
  delete wake;
}

RenderThread start_render_thread(std::promise<GlInit> gl_init, mpv_handle* mpv,
                                 const RenderShared& shared, os::ViewId gl_view, PixelSize size) {
  // Promises can only be moved; holding both through shared pointers keeps the lambda copyable.
  auto ended = std::make_shared<std::promise<void>>();
  RenderThread render;
  render.ended = ended->get_future().share();
  render.thread = process::spawn_named(
      "kestara-video-render", [gl_init = std::make_shared<std::promise<GlInit>>(std::move(gl_init)),
                               mpv, shared, gl_view, size, ended]() mutable {
        // Set at the very end, also when the body throws (the panic boundary reports that).
        struct Ended {
          std::shared_ptr<std::promise<void>> ended;
          // `signal` is declared before the loop runs, so this fires after the loop has released
          // what it held.
          ~Ended() { ended->set_value(); }
        } signal{std::move(ended)};
        render_loop(std::move(*gl_init), mpv, std::move(shared), gl_view, size);
      });
  return render;
}

bool stop_render_thread(const RenderShared& shared, RenderThread& render,
                        std::chrono::milliseconds bound) {
  *shared.stop = true;
  // Must follow the stop flag: woken earlier, the thread could still see false and sleep again for
  // up to a second.
  shared.wake->notify();
  if (render.ended.wait_for(bound) != std::future_status::ready) {
    // Destroying a thread that is still joinable would end the whole process.
    render.thread.detach();
    return false;
  }
  render.thread.join();
  return true;
}

}  // namespace video_window
