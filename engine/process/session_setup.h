#pragma once
// The one place where the engine wires its session: the loaded settings over the real platform,
// screens and clock, and the renderers (stand-ins where their backends have not come yet).

#include <memory>
#include <optional>
#include <string>

#include "engine/core/config.h"
#include "engine/engine_choice.h"
#include "engine/session/session.h"

namespace process {

std::shared_ptr<session::Session> build_session(DaemonConfig config,
                                                std::optional<std::string> data_dir,
                                                EngineChoice engine);

}  // namespace process
