/*
 * Builds the session's state from the loaded settings, the native platform and workspace, the HTTP
 * client and the renderers, then wraps it in a session running on the real clock.
 */
#include "engine/process/session_setup.h"

#include "engine/downloads/cache.h"
#include "engine/process/http_json_get.h"
#include "engine/process/platform.h"
#include "engine/stills/native/overlay_windows.h"
#include "engine/stills/native/static_renderer.h"
#include "engine/stills/native/workspace.h"
#include "engine/video/native/avplayer_host.h"
#include "engine/video/native/mpv_host.h"

namespace process {

std::shared_ptr<session::Session> build_session(DaemonConfig config,
                                                std::optional<std::string> data_dir,
                                                EngineChoice engine) {
  // This one pool is handed over twice, to the still renderer and to the state itself, so that
  // both work on the same windows. Separate pools would leave each with windows the other does not
  // know.
  auto still_windows = std::make_shared<NativeStaticWindowPool>();
  session::SessionState state = session::assemble_state(
      {std::move(config),
       std::move(data_dir),
       std::make_shared<MacPlatform>(),
       std::make_shared<workspace::NativeWorkspace>(),
       std::make_shared<HttpJsonGet>(),
       {std::make_shared<avplayer::AvPlayerHost>(), std::make_shared<video_window::AppKitHost>(),
        std::make_shared<StaticRenderer>(still_windows), still_windows,
        std::make_shared<NativeOverlayWindowPool>()},
       engine});
  return std::make_shared<session::Session>(std::move(state),
                                            std::make_shared<session::RealClock>());
}

}  // namespace process
