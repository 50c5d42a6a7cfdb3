/*
 * Puts one still picture on the chosen screens. The renderer checks the request and decodes the
 * picture, sets the system desktop picture, and then has the pool show the windows, passing along
 * the fits it remembers per screen. The pool runs the window work on the main thread through
 * `still_windows`, and its flag lets the later gravity and stop calls return early when there is
 * no window to act on.
 */
#include "engine/stills/native/static_renderer.h"

#include "engine/core/render_rules.h"
#include "engine/process/native/main_thread.h"
#include "engine/stills/native/desktop_picture.h"
#include "engine/stills/native/still_windows.h"
#include "engine/stills/native/workspace.h"
#include "os/api/backend.h"

Result<void> NativeStaticWindowPool::apply(std::shared_ptr<const os::Picture> picture,
                                           const std::vector<ScreenId>& screens,
                                           const std::map<ScreenId, FitMode>& fits) {
  // Two results are nested: the outer one tells whether the job ran on the main thread, the inner
  // one whether `show` could make its windows.
  auto answer = main_thread::run_on_main(
      [picture, screens, fits] { return still_windows::show(picture, screens, fits); });
  if (!answer) return Err(answer.error().message);
  if (!*answer) return Err(answer->error());
  has_windows_ = **answer;
  return {};
}

void NativeStaticWindowPool::set_gravity(const ScreenId& screen, FitMode fit) {
  if (!has_windows_) return;
  (void)main_thread::run_on_main([screen, fit] { still_windows::set_fit(screen, fit); });
}

void NativeStaticWindowPool::stop_screens(const std::vector<ScreenId>& screens) {
  if (screens.empty() || !has_windows_) return;
  auto answer = main_thread::run_on_main([screens] { return still_windows::close(screens); });
  if (answer) has_windows_ = *answer;
}

void NativeStaticWindowPool::stop_all() {
  if (!has_windows_) return;
  // On the main thread the windows are closed directly; from elsewhere the job is handed over, as
  // the table belongs to that thread.
  if (os::is_main_thread())
    still_windows::close_all();
  else
    (void)main_thread::run_on_main([] { still_windows::close_all(); });
  has_windows_ = false;
}

Result<void, RenderError> StaticRenderer::apply(const ApplyRequest& request) {
  auto path = static_renderer::validate(request.item);
  if (!path) return Err(path.error());
  auto ids = workspace::screen_ids();
  if (!ids) return Err(ids.error());
  auto chosen = static_renderer::select_screens(request.screens, *ids);
  if (!chosen) return Err(chosen.error());
  // Decoded once, before anything changes: a picture that does not decode leaves the desktop
  // picture and the windows as they were.
  auto decoded = os::decode_picture(*path);
  if (!decoded) return Err(RenderError::decode(decoded.error()));
  auto picture = std::make_shared<const os::Picture>(std::move(*decoded));
  if (auto set = workspace::set_desktop_image(picture, *path, *chosen, gravities_); !set)
    return Err(RenderError::decode(set.error()));
  if (auto shown = pool_->apply(picture, *chosen, gravities_); !shown)
    return Err(RenderError::decode(shown.error()));
  return {};
}

void StaticRenderer::set_gravity(const ScreenId& screen, FitMode fit) {
  // Remembered even when the screen has no window yet, so the next `apply` uses this fit.
  gravities_[screen] = fit;
  pool_->set_gravity(screen, fit);
}
