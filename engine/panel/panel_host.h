#pragma once
// The panel's state on the main thread: what the shown content was built from, the last stats
// line and the tick counter. It rebuilds the content only when the model, the login state or the
// height changed, and its one-second tick rewrites the timer lines and, every second tick, the
// stats line, without a rebuild. The window that shows the content is injected.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/panel/panel_model.h"
#include "engine/panel/panel_tree.h"

namespace panel {

class PanelView {
 public:
  virtual ~PanelView() = default;
  virtual bool shown() const = 0;
  // The usable height of the screen the panel opens on; none without a screen.
  virtual std::optional<double> visible_height() = 0;
  // New content, shown `visible_height` high from its top.
  virtual void show_content(const PanelTree& tree, double visible_height) = 0;
  // Label texts of the shown content changed.
  virtual void labels_changed(const PanelTree& tree) = 0;
  virtual void stop_tick() = 0;
};

struct StatsSample {
  std::optional<double> cpu_pct;  // none on a sampler's first sample
  double ram_mb = 0;
};

// "CPU: 3.4% · RAM: 120 MB", with "…" for a missing CPU figure.
std::string stats_line(const StatsSample& sample);

struct HostSources {
  std::function<PanelModel()> snapshot;
  std::function<bool()> login;
  std::function<PanelTree(const PanelModel&, bool login)> build;
  std::function<StatsSample()> sample;
  std::function<std::uint64_t()> now_unix;
  overlay::Environment env;
};

class PanelHost {
 public:
  PanelHost(PanelView& view, HostSources sources);

  // True when it rebuilt the content.
  bool rebuild_if_changed();
  void install_content(const PanelModel& model, bool login, double max_height);
  // Rebuilds a shown panel when something changed; `refresh_force` always rebuilds a shown one.
  void refresh();
  void refresh_force();
  // New content at once with a fresh login read, whatever else changed.
  void reinstall_content();
  // On each open, before the first tick.
  void reset_ticks() { ticks_ = 0; }
  void tick();

  const PanelTree& tree() const { return tree_; }

 private:
  double max_height() { return max_panel_height(view_.visible_height()); }

  PanelView& view_;
  HostSources sources_;
  std::optional<ShownContent> shown_;
  std::optional<std::string> stats_text_;
  PanelTree tree_;
  std::uint32_t ticks_ = 0;
};

}  // namespace panel
