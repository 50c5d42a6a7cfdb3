#pragma once
// Every service the extension uses, in one place: the real ones from `production()`, fakes in
// testing/.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "extension/platform/clock.h"
#include "extension/platform/layers.h"
#include "extension/platform/log.h"
#include "extension/platform/media.h"
#include "extension/platform/objc/runtime.h"
#include "extension/platform/threads.h"

namespace ext {

struct ExtensionEnv {
  std::shared_ptr<MainQueue> main;
  std::shared_ptr<QueueFactory> queues;
  std::shared_ptr<TimerFactory> timers;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<MediaFactory> media;
  std::shared_ptr<RemoteContextFactory> contexts;
  std::shared_ptr<FontProvider> fonts;
  std::shared_ptr<Log> log;
  // The Documents directory, asked on every call; none when there is none.
  std::function<std::optional<std::string>()> documents;
  // The main display's id.
  std::function<std::uint32_t()> main_display;
  // A display's bounds in points; empty for an unknown id.
  std::function<Rect(std::uint32_t)> display_bounds;
  // Whether the login session reports a locked screen.
  std::function<bool()> session_locked;
  // A BGRA surface of that size, rows rounded up to 64 bytes; none when it cannot be made.
  std::function<std::shared_ptr<objc::Surface>(int width, int height)> make_surface;

  // The real services; the main queue is the process main thread's loop.
  static ExtensionEnv production();
};

}  // namespace ext
