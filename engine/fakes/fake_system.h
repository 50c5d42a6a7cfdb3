#pragma once
// Every fake, wired to one call log, to the platform's screens and to one delay of the
// main-thread work: what the tests and the simulator run the session over.

#include <memory>

#include "engine/fakes/call_log.h"
#include "engine/fakes/fake_platform.h"
#include "engine/fakes/fake_stills.h"
#include "engine/fakes/fake_video_host.h"
#include "engine/fakes/main_delay.h"

namespace fakes {

struct FakeSystem {
  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
  std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>(log);
  std::shared_ptr<MainDelay> main_delay = std::make_shared<MainDelay>();
  std::shared_ptr<FakeVideoHost> avplayer =  // the primary video host
      std::make_shared<FakeVideoHost>("avplayer", log, platform, main_delay);
  std::shared_ptr<FakeVideoHost> mpv =  // the libmpv fallback
      std::make_shared<FakeVideoHost>("mpv", log, platform, main_delay);
  std::shared_ptr<StillScreens> still_screens = std::make_shared<StillScreens>();
  std::shared_ptr<FakeStillRenderer> stills =
      std::make_shared<FakeStillRenderer>(log, platform, still_screens, main_delay);
  std::shared_ptr<FakeStillWindows> still_windows =
      std::make_shared<FakeStillWindows>(log, still_screens, main_delay);
  std::shared_ptr<FakeOverlayPool> overlay_pool =
      std::make_shared<FakeOverlayPool>(log, platform, main_delay);
  std::shared_ptr<FakeWorkspace> workspace =
      std::make_shared<FakeWorkspace>(log, platform, main_delay);
};

}  // namespace fakes
