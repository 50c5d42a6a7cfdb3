// The audio probe before Xlib, whose None macro would break it.
// clang-format off
#include "engine/process/native/audio_probe.h"
#include "engine/panel/native/tray_panel.h"
// clang-format on

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <memory>
#include <string_view>

#include "common/autostart/autostart.h"
#include "engine/panel/native/main_timer.h"
#include "engine/panel/native/panel_painter.h"
#include "engine/panel/native/panel_window.h"
#include "engine/panel/native/picture_loader.h"
#include "engine/panel/native/scene_menu_window.h"
#include "engine/panel/native/tray_icon.h"
#include "engine/panel/panel_host.h"
#include "engine/panel/panel_layout.h"
#include "engine/panel/panel_target.h"
#include "engine/process/native/main_thread.h"
#include "engine/process/native/panic.h"
#include "engine/process/native/proc_stats.h"
#include "engine/process/panel_actions.h"
#include "engine/session/diagnostics.h"
#include "os/linux/gst_playback.h"
#include "os/linux/x11_backend.h"

namespace panel::native {
namespace {

using session::stderr_line;

// Without an entry path the answer is false, so the login row shows its off state.
bool login_item_enabled() {
  const auto path = autostart::entry_path();
  return path && autostart::is_on(*path);
}

// time() returns -1 on failure; the clamp turns that into 0 where a plain cast to unsigned would
// give a huge number.
std::uint64_t now_unix() {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, std::time(nullptr)));
}

// Everything the tray owns on the main thread, made by the first install.
struct Tray {
  // The callbacks capture `this` and read `hooks` when they run, not now: `hooks` is still empty
  // while the members are made and is filled in the body below.
  explicit Tray(os::linux_x11::X11Backend& backend)
      : thumbnails(load_thumbnail, file_modified_time),
        icon(backend, [this] { perform(Action::TogglePanel, std::nullopt, hooks); }),
        window(backend, PanelWindow::Hooks{
                            [this](const HitArea& hit) { perform(hit.action, hit.tag, hooks); },
                            [] { close_panel(); },
                            [this] { tick_timer.stop(); },
                            [this] { return icon.bounds(); },
                        }),
        host(window, HostSources{
                         [] {
                           // The decoding flag is overwritten in the copy at each read, so the
                           // status line is built from the state at that moment.
                           PanelModel model = published_model().snapshot();
                           model.hardware_decoding = os::linux_gst::hardware_decoding();
                           return model;
                         },
                         login_item_enabled,
                         [this](const PanelModel& model, bool login) {
                           return build_panel(model, login, layout_sources());
                         },
                         [this] {
                           // A missing sample leaves the CPU figure empty, which stats_line prints
                           // as "…"; the memory figure is given either way.
                           const auto sample = sampler.sample();
                           return StatsSample{
                               sample ? std::optional(sample->cpu_pct) : std::nullopt,
                               sampler.memory_mb()};
                         },
                         now_unix,
                         overlay::process_environment(),
                     }),
        tick_timer(backend),
        scene_menu(backend, measurer,
                   SceneMenuWindow::Hooks{
                       [this](int tag) { perform(Action::ChooseScene, tag, hooks); },
                       [this] { return icon.bounds(); },
                   }) {
    hooks = TargetHooks{
        [] { return published_model().snapshot(); },
        [](process::PanelAction action) { process::PANEL_ACTION_SINK(std::move(action)); },
        [this] { toggle(); },
        [] { close_panel(); },
        [this] { host.tick(); },
        [this] { host.reinstall_content(); },
        [this] { open_scene_menu(); },
    };
  }

  LayoutSources layout_sources() {
    return LayoutSources{
        measurer,
        picture_source,
        [this](const std::string& path, int w, int h) { return thumbnails.get(path, w, h); },
        audio_verdict,
        overlay::process_environment(),
        now_unix,
    };
  }

  // No control of the panel opens the menu; the self-test does, anchored at the icon.
  void open_scene_menu() { scene_menu.open(scene_menu_items()); }
  void refresh_scene_menu() {
    // A hidden menu needs no update, because open_scene_menu builds its items afresh.
    if (scene_menu.shown()) scene_menu.update(scene_menu_items());
  }
  static std::vector<SceneMenuItem> scene_menu_items() {
    return panel::scene_menu(published_model().snapshot(), overlay::process_environment());
  }

  void toggle() {
    // Read once, so the log line and the choice between closing and opening agree.
    const bool shown = window.shown();
    stderr_line(fmt::format("kestarad: tray panel toggle (shown={})", shown));
    if (shown)
      close_panel();
    else
      open_panel();
  }

  // The tooltip follows the pause reasons as a set; the same set changes nothing.
  void set_icon(const std::optional<PauseReasons>& reasons) {
    // The outer optional is empty until the first call. That is why the first set_icon(nullopt)
    // still sets the tooltip, while a second one compares equal and returns.
    if (last_shown && *last_shown == reasons) return;
    last_shown = reasons;
    icon.set_tooltip(reasons ? "Corvane — ⏸" : "Corvane — ▶");
  }

  // Members are made in this order: the scene menu takes `measurer` and the host takes `window`,
  // so those two must stay declared before their users.
  PangoMeasurer measurer;
  ThumbnailCache thumbnails;
  proc_stats::Sampler sampler;
  TargetHooks hooks;
  TrayIcon icon;
  PanelWindow window;
  PanelHost host;
  MainTimer tick_timer;
  SceneMenuWindow scene_menu;
  std::optional<std::optional<PauseReasons>> last_shown;
};

// Null until install_tray succeeds; the functions below test it before use, and the TrayPanel
// tasks do so inside the main-thread lambda.
Tray* tray = nullptr;  // main thread only; lives until the process ends

// KESTARA_TRAY_SELFTEST=scenes opens the scene menu, any other value the panel.
void selftest_thread(bool scenes) {
  // An interrupted nanosleep writes the time still to wait into `left`, so a signal resumes the
  // two seconds and does not restart them.
  timespec left{2, 0};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
  (void)main_thread::run_on_main([scenes] {
    if (scenes)
      open_scenes_for_selftest();
    else
      open_for_selftest();
  });
}

}  // namespace

Result<void> install_tray(os::linux_x11::X11Backend& backend) {
  if (tray) return {};
  // Tested before the Tray is made, so a failure leaves `tray` null and a later call can try
  // again.
  if (backend.display() == nullptr) return Err(std::string("no X display"));
  tray = new Tray(backend);
  // No pause reasons means playing: the icon has a tooltip before the first playback_changed
  // arrives.
  tray->set_icon(std::nullopt);
  stderr_line("kestarad: tray installed (button wired to panel)");
  // A new audio verdict changes the sound row but is not among the values the host compares, hence
  // the forced refresh.
  audio_probe::set_panel_refresh([] { TrayPanel().refresh_panel(); });
  if (const char* selftest = std::getenv("KESTARA_TRAY_SELFTEST")) {
    const bool scenes = std::string_view(selftest) == "scenes";
    process::spawn_named("kestarad-tray-selftest", [scenes] { selftest_thread(scenes); }).detach();
  }
  return {};
}

// The content is rebuilt before the window opens, so the panel appears with current data and the
// right height. Resetting the ticks makes the closing tick an even one, which samples the stats at
// once.
void open_panel() {
  if (!tray) return;
  tray->host.rebuild_if_changed();
  tray->host.reset_ticks();
  const auto bounds = tray->icon.bounds();
  stderr_line(fmt::format(
      "kestarad: tray panel open: button in window={} bounds={} content={{400x{}}}",
      tray->icon.docked(),
      bounds ? fmt::format("{{{},{},{},{}}}", bounds->x, bounds->y, bounds->w, bounds->h)
             : std::string("{0,0,0,0}"),
      tray->window.height()));
  // Has to come before the tick below: a tick on a hidden view stops the timer and leaves the
  // labels as they are.
  tray->window.open();
  // A timer that already runs is kept. A new one first fires after a second, which is why tick()
  // is also called directly.
  if (!tray->tick_timer.running())
    tray->tick_timer.start(std::chrono::seconds(1), std::chrono::seconds(1),
                           [] { tray->host.tick(); });
  tray->host.tick();
}

void close_panel() {
  if (!tray) return;
  tray->window.close();
  tray->tick_timer.stop();
}

void open_for_selftest() {
  open_panel();
  stderr_line(fmt::format("kestarad: tray panel selftest: shown={}", tray && tray->window.shown()));
}

void open_scenes_for_selftest() {
  // Takes the same route as a user's action, through perform and the hooks, so the self-test
  // covers that path too.
  if (tray) perform(Action::PickScene, std::nullopt, tray->hooks);
  stderr_line(fmt::format("kestarad: tray scene menu selftest: shown={}",
                          tray && tray->scene_menu.shown()));
}

// Stores the model on the calling thread and redraws nothing; the content follows with the next
// refresh or open.
void TrayPanel::replace_model(const session::PanelState& state) {
  published_model().replace(model_from_state(state));
}

void TrayPanel::playback_changed(const std::optional<PauseReasons>& paused) {
  (void)main_thread::run_on_main([paused] {
    // `tray` belongs to the main thread, so it is tested here and not before the hop.
    if (!tray) return;
    tray->set_icon(paused);
    tray->host.refresh();
    tray->refresh_scene_menu();
  });
}

void TrayPanel::refresh_panel() {
  (void)main_thread::run_on_main([] {
    if (tray) tray->host.refresh_force();
  });
}

}  // namespace panel::native
