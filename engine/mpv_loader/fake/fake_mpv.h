#pragma once
// The fake libmpv's script and control functions. The fake is a shared library named
// libmpv.so.2 that exports the sixteen libmpv functions the engine calls, with behaviour set by a
// script; tests built into fake-mpv/bin reach it through the loader's first search step and drive
// it with the control functions below (see fake_mpv_control.h).

#include <mpv/client.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct FakeMpvScript {
  unsigned long client_api_version = MPV_CLIENT_API_VERSION;
  // Options mpv_set_option refuses, with the code it returns.
  std::map<std::string, int> refused_options;
  int initialize_result = 0;
  // Properties mpv_set_property refuses, with the code it returns.
  std::map<std::string, int> refused_properties;
  int loadfile_result = 0;

  // What mpv_wait_event reports after a loadfile that was accepted.
  enum class AfterLoad { FileLoaded, EndFile, Nothing };
  AfterLoad after_load = AfterLoad::FileLoaded;
  int end_file_reason = MPV_END_FILE_REASON_ERROR;
  int end_file_error = 0;

  int render_context_result = 0;
  bool render_context_stalls = false;  // blocks until released, then returns the result
  // Returned by mpv_render_context_update one by one; 0 once they are used up.
  std::vector<std::uint64_t> update_flags;
  int render_result = 0;
  bool render_stalls = false;
};

// One logged call: the calling thread's name and the call with its arguments, e.g.
// "mpv_set_option vo=libmpv".
struct FakeMpvCall {
  std::string thread;
  std::string call;
  bool operator==(const FakeMpvCall&) const = default;
};

extern "C" {
// Replaces the script, clears the call log and closes the stall gate.
void kestara_fake_mpv_load_script(const FakeMpvScript* script);
// A copy of the call log so far.
void kestara_fake_mpv_call_log(std::vector<FakeMpvCall>* out);
// Lets every stalled call (and later ones) go on.
void kestara_fake_mpv_release_stall();
// Calls the registered update callback, as mpv does when a frame may be due.
void kestara_fake_mpv_notify_update();
// Appends `flags` to the script's update flags, then calls the update callback.
void kestara_fake_mpv_push_update(std::uint64_t flags);
}
