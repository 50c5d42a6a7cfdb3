#pragma once
// Every fake, wired to one call log and to the platform's screens: what the tests and the
// simulator run the session over.

#include <memory>

#include "engine/fakes/call_log.h"
#include "engine/fakes/fake_platform.h"
#include "engine/fakes/fake_stills.h"
#include "engine/fakes/fake_video_host.h"

namespace fakes {

struct FakeSystem {
  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
  std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>(log);
  std::shared_ptr<FakeVideoHost> avplayer =  // the primary video host
      std::make_shared<FakeVideoHost>("avplayer", log, platform);
  std::shared_ptr<FakeVideoHost> mpv =  // the libmpv fallback
      std::make_shared<FakeVideoHost>("mpv", log, platform);
  std::shared_ptr<StillScreens> still_screens = std::make_shared<StillScreens>();
  std::shared_ptr<FakeStillRenderer> stills =
      std::make_shared<FakeStillRenderer>(log, platform, still_screens);
  std::shared_ptr<FakeStillWindows> still_windows =
      std::make_shared<FakeStillWindows>(log, still_screens);
  std::shared_ptr<FakeOverlayPool> overlay_pool = std::make_shared<FakeOverlayPool>(log, platform);
  std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>(log, platform);
};

}  // namespace fakes
