/*
 * Decides when the panel's tree is built again and when only its label texts change. Sources
 * supply the model, login state and stats; the tree goes to the injected view, and `shown_`
 * records what it was built from for the next comparison. The tick edits the kept tree in place
 * through the label indexes stored in it.
 */
#include "engine/panel/panel_host.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace panel {

std::string stats_line(const StatsSample& sample) {
  const std::string cpu = sample.cpu_pct ? fmt::format("{:.1f}%", *sample.cpu_pct) : "…";
  return fmt::format("CPU: {} · RAM: {:.0f} MB", cpu, sample.ram_mb);
}

PanelHost::PanelHost(PanelView& view, HostSources sources)
    : view_(view), sources_(std::move(sources)) {}

bool PanelHost::rebuild_if_changed() {
  const PanelModel model = sources_.snapshot();
  const bool login = sources_.login();
  const double max = max_height();
  if (content_current(shown_, model, login, max)) return false;
  install_content(model, login, max);
  return true;
}

void PanelHost::install_content(const PanelModel& model, bool login, double max) {
  tree_ = sources_.build(model, login);
  // A fresh tree holds only the placeholder; the last stats line is put back so a rebuild does not
  // blank it until the next sample.
  if (stats_text_ && tree_.stats_label >= 0) tree_.nodes[tree_.stats_label].text = *stats_text_;
  // A NaN height takes the full maximum; otherwise the panel is as high as its content, up to that
  // maximum.
  const double visible = std::isnan(tree_.height) ? max : std::min(max, tree_.height);
  view_.show_content(tree_, visible);
  shown_ = ShownContent{model, login, height_key(max)};
}

void PanelHost::refresh() {
  if (view_.shown() && rebuild_if_changed()) tick();
}

void PanelHost::refresh_force() {
  // Forgotten even while the view is hidden, so the next open rebuilds too.
  shown_.reset();
  refresh();
}

void PanelHost::reinstall_content() {
  install_content(sources_.snapshot(), sources_.login(), max_height());
}

void PanelHost::tick() {
  if (!view_.shown()) {
    view_.stop_tick();
    return;
  }
  bool changed = false;
  if (tree_.phase_label >= 0 && tree_.time_label >= 0) {
    const PanelModel model = sources_.snapshot();
    if (model.timer) {
      const auto& words = timer_words(panel_language(model.ui_language, sources_.env));
      auto [phase, time] = timer_lines(words, *model.timer, sources_.now_unix());
      tree_.nodes[tree_.phase_label].text = std::move(phase);
      tree_.nodes[tree_.time_label].text = std::move(time);
      changed = true;
    }
  }
  // The counter is tested first, so it advances on each tick of a shown view; counts 0, 2, 4 take
  // a sample.
  if (ticks_++ % 2 == 0 && tree_.stats_label >= 0) {
    stats_text_ = stats_line(sources_.sample());
    tree_.nodes[tree_.stats_label].text = *stats_text_;
    changed = true;
  }
  if (changed) view_.labels_changed(tree_);
}

}  // namespace panel
