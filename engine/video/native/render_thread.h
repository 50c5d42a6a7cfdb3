#pragma once
// The render thread of one libmpv wallpaper window: it makes the window's OpenGL context, creates
// mpv's render context on it, reports that on the GL-init channel, then renders each frame mpv
// asks for, presents it and reports the swap. It drains mpv's events once the file has loaded and
// times the first frame after a resume. It ends when `stop` is set.

#include <mpv/client.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "os/api/windows.h"

namespace video_window {

using Instant = std::chrono::steady_clock::time_point;

// Wakes the render thread: mpv's update callback and the teardown notify it.
class RenderWake {
 public:
  void notify();
  // Returns at once when a notify is pending, else after at most `timeout`; clears the pending
  // notify either way.
  void wait(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool pending_ = false;
};

// The moment of the last resume not yet seen on screen.
class ResumeMarker {
 public:
  void mark(Instant at);
  std::optional<Instant> take();

 private:
  std::mutex mutex_;
  std::optional<Instant> resumed_;
};

// Shared by a window and its render thread; each part lives as long as its last user.
struct RenderShared {
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<RenderWake> wake = std::make_shared<RenderWake>();
  std::shared_ptr<std::atomic<bool>> loaded = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<ResumeMarker> resume_marker = std::make_shared<ResumeMarker>();
};

// The render thread's first result: empty for success, or the error text.
using GlInit = std::optional<std::string>;

struct PixelSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// The thread's body. `gl_view` is the view it makes its context for.
void render_loop(std::promise<GlInit> gl_init, mpv_handle* mpv, RenderShared shared,
                 os::ViewId gl_view, PixelSize size);

// The OpenGL resolver handed to mpv: the process's global symbol scope.
void* gl_proc_address(void* context, const char* name);

// A running render thread and the signal that it has ended.
struct RenderThread {
  std::thread thread;
  std::shared_future<void> ended;
};

// Starts "kestara-video-render" with the inputs of `render_loop`. Throws std::system_error when
// the thread cannot start.
RenderThread start_render_thread(std::promise<GlInit> gl_init, mpv_handle* mpv,
                                 const RenderShared& shared, os::ViewId gl_view, PixelSize size);

// Sets `stop`, wakes the thread and waits at most `bound` for it to end. True when it ended (and
// was joined); false when it is still running, and it is then detached.
bool stop_render_thread(const RenderShared& shared, RenderThread& render,
                        std::chrono::milliseconds bound);

}  // namespace video_window
