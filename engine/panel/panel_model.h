#pragma once
// The panel's own copy of the engine state it shows (`PanelModel`), the process-wide cell the
// engine publishes it into, and the test that decides whether shown content is still current.

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/media.h"
#include "engine/core/pause.h"
#include "engine/core/pomodoro.h"
#include "engine/panel/panel_texts.h"
#include "engine/session/process_cells.h"

namespace panel {

struct PanelModel {
  std::optional<TimerSnapshot> timer;
  std::vector<PauseReason> pause_reasons;                   // empty while playing
  std::vector<WallpaperItem> recents;                       // the panel shows the first three
  std::vector<std::pair<std::string, std::string>> scenes;  // (id, name)
  std::vector<SceneEffectView> scene_effects;               // same order as scenes
  std::vector<std::pair<std::string, std::string>> titles;  // (path, title)
  std::optional<WallpaperItem> current;
  std::optional<std::string> active_scene;
  std::optional<std::string> scene_choice;  // none: automatic
  std::optional<std::string> ui_language;
  std::set<std::string> favorites;
  double speed = 0.0;
  bool paused = false;
  bool shuffle = false;
  bool playlists_active = false;
  bool pause_on_busy = false;
  bool audio = false;
  bool hardware_decoding = false;  // what plays decodes in hardware; not from the session state
};

// The published state field by field; pause reasons in ascending value.
PanelModel model_from_state(const session::PanelState& state);

// The published model: replaced whole by the engine, copied by the panel. The lock is held only
// while copying.
class ModelCell {
 public:
  void replace(PanelModel model);
  // A copy of the published model, or the default one before the first publish.
  PanelModel snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::optional<PanelModel> model_;
};

// The engine's one cell.
ModelCell& published_model();

// What the shown content was built from.
struct ShownContent {
  PanelModel model;
  bool login = false;
  std::int64_t height_key = 0;
};

// The maximum height, to the nearest whole number (halves away from zero); NaN counts as 0.
std::int64_t height_key(double max_height);

// Whether content built from `shown` still shows `model` with that login state and height.
bool content_current(const std::optional<ShownContent>& shown, const PanelModel& model, bool login,
                     double max_height);

// The panel's maximum height for a screen whose usable height is `visible_height`; 780 with no
// screen, else that height less 20 but at least 360.
double max_panel_height(std::optional<double> visible_height);

}  // namespace panel
