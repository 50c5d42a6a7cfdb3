#pragma once
// The test side of the fake libmpv: loads libmpv through the loader (which, for a binary in
// fake-mpv/bin, finds the fake beside it) and reaches the fake's control functions in that same
// loaded library.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/mpv_loader/fake/fake_mpv.h"

namespace fake_mpv {

// Ends the process with a message when the loader did not load the fake.
void load_script(const FakeMpvScript& script);
std::vector<FakeMpvCall> calls();
// The calls alone, without the thread names.
std::vector<std::string> call_names();
void release_stall();
void notify_update();
// A further update flag value (1: a frame is due), then the update callback.
void push_update(std::uint64_t flags);

}  // namespace fake_mpv
