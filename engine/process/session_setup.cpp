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
  session::SessionState state;
  state.config = std::move(config);
  state.data_dir = std::move(data_dir);
  state.platform = std::make_shared<MacPlatform>();
  state.workspace = std::make_shared<workspace::NativeWorkspace>();
  state.downloads = download::DownloadQueue(download::max_attempts_from_env());
  state.http = std::make_shared<HttpJsonGet>();
  auto still_windows = std::make_shared<NativeStaticWindowPool>();
  state.video = session::VideoRenderer(
      {std::make_shared<avplayer::AvPlayerHost>(), std::make_shared<video_window::AppKitHost>(),
       std::make_shared<StaticRenderer>(still_windows), still_windows,
       std::make_shared<NativeOverlayWindowPool>()},
      engine, state.config.fps_cap, state.log);
  return std::make_shared<session::Session>(std::move(state),
                                            std::make_shared<session::RealClock>());
}

}  // namespace process
