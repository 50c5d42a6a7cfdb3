/*
 * Builds the world the tests run in: a log kept in memory, a folder that lives as long as its
 * object, config text from the engine's writer, and an environment whose functions read state the
 * test still holds. A test changes that state through the shared pointers in FakeEnv, and an
 * extension already started sees the change at its next call.
 */
#include "extension/testing/fixtures.h"

#include <stdlib.h>

#include <filesystem>

#include "engine/stills/native/lock_screen/extension_config.h"
#include "extension/platform/files.h"
#include "extension/platform/objc/ca_context.h"

namespace ext::testing {

void CaptureLog::write(LogLevel level, std::string_view message) {
  std::lock_guard lock(mutex_);
  lines_.push_back(std::string(level == LogLevel::Error ? "error: " : "default: ") +
                   std::string(message));
}

std::vector<std::string> CaptureLog::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

int CaptureLog::count(std::string_view line) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  // Only a whole line counts, with its "error: " or "default: " prefix; each match adds 1.
  for (const auto& l : lines_) n += l == line;
  return n;
}

TempDir::TempDir() {
  // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "corvane-ext-XXXXXX").string();
  path_ = mkdtemp(pattern.data());
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& text) const {
  const std::string full = path_ + "/" + name;
  // For "media/a.mp4" this creates the "media" folder; the slash added above means rfind finds
  // one.
  files::create_directories(full.substr(0, full.rfind('/')));
  files::write_atomically(full, text);
  return full;
}

std::string engine_config_text(const ExtensionConfig& c) {
  // The engine's own writer; its record always carries version, generation and pauseWhenUnlocked.
  lock_screen::ExtensionConfig e;
  e.version = static_cast<std::uint32_t>(c.version.value_or(1));
  e.generation = c.generation.value_or(0);
  e.pause_when_unlocked = c.pause_when_unlocked.value_or(true);
  e.default_video = c.default_video;
  e.default_fit = c.default_fit;
  for (const auto& [key, screen] : c.screens.value_or(std::map<std::string, ScreenConfig>{}))
    e.screens[key] = {screen.video, screen.fit};
  // The values are matched by position, so their order must follow the fields of the engine's
  // struct.
  if (const auto& o = c.overlay)
    e.overlay = lock_screen::ExtensionOverlayConfig{
        o->style,           o->ring_color_hex, o->dim,
        o->mode_label,      o->phase_label,    o->phase_total_secs,
        o->remaining_secs,  o->ends_at_unix,   o->paused,
        o->focus_completed, o->long_every,     o->is_study,
        o->target_screens};
  return lock_screen::extension_config_text(e).value();
}

ExtensionEnv FakeEnv::env() const {
  ExtensionEnv e;
  e.main = main;
  e.queues = queues;
  // Timers and time come from one fake clock, so a single advance moves both.
  e.timers = clock;
  e.clock = clock;
  e.media = media;
  e.contexts = contexts;
  e.fonts = std::make_shared<PangoFontProvider>();
  e.log = log;
  e.documents = [dir = documents]() -> std::optional<std::string> {
    if (dir->empty()) return std::nullopt;
    return *dir;
  };
  // The display id is copied here, so changing main_display later does not reach this environment.
  e.main_display = [id = main_display] { return id; };
  e.display_bounds = [b = bounds](std::uint32_t id) {
    const auto it = b->find(id);
    return it == b->end() ? Rect{} : it->second;
  };
  e.session_locked = [l = session_locked] { return *l; };
  e.make_surface = [fail = surfaces_fail](int w, int h) {
    return *fail ? nullptr : objc::make_surface(w, h);
  };
  return e;
}

}  // namespace ext::testing
