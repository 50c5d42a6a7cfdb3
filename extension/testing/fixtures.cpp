#include "extension/testing/fixtures.h"

#include <stdlib.h>

#include <filesystem>

#include "common/json/writer.h"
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
  for (const auto& l : lines_) n += l == line;
  return n;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "corvane-ext-XXXXXX").string();
  path_ = mkdtemp(pattern.data());
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& text) const {
  const std::string full = path_ + "/" + name;
  files::create_directories(full.substr(0, full.rfind('/')));
  files::write_atomically(full, text);
  return full;
}

std::string engine_config_text(const ExtensionConfig& c) {
  json::Ordered v = json::Ordered::object();
  if (c.version) v["version"] = *c.version;
  if (c.generation) v["generation"] = *c.generation;
  if (c.pause_when_unlocked) v["pauseWhenUnlocked"] = *c.pause_when_unlocked;
  if (c.default_video) v["defaultVideo"] = *c.default_video;
  if (c.default_fit) v["defaultFit"] = *c.default_fit;
  if (c.screens) {
    json::Ordered screens = json::Ordered::object();
    for (const auto& [key, s] : *c.screens) {
      json::Ordered entry = json::Ordered::object();
      entry["video"] = s.video;
      if (s.fit) entry["fit"] = *s.fit;
      screens[key] = entry;
    }
    v["screens"] = screens;
  }
  if (c.overlay) {
    const auto& o = *c.overlay;
    json::Ordered ov = json::Ordered::object();
    ov["style"] = o.style;
    ov["ringColorHex"] = o.ring_color_hex;
    ov["dim"] = o.dim;
    ov["modeLabel"] = o.mode_label;
    ov["phaseLabel"] = o.phase_label;
    ov["phaseTotalSecs"] = o.phase_total_secs;
    ov["remainingSecs"] = o.remaining_secs;
    if (o.ends_at_unix) ov["endsAtUnix"] = *o.ends_at_unix;
    ov["paused"] = o.paused;
    ov["focusCompleted"] = o.focus_completed;
    ov["longEvery"] = o.long_every;
    ov["isStudy"] = o.is_study;
    if (o.target_screens) ov["targetScreens"] = *o.target_screens;
    v["overlay"] = ov;
  }
  return json::write_pretty(v).value();
}

ExtensionEnv FakeEnv::env() const {
  ExtensionEnv e;
  e.main = main;
  e.queues = queues;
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
