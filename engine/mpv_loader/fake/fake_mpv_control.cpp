/*
 * Drives the fake from the test binary without linking to it. Each call goes through control,
 * which makes the loader run, finds the fake among the libraries already open and looks the
 * function up by name. A failure on the way prints the reason and aborts the process.
 */
#include "engine/mpv_loader/fake/fake_mpv_control.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "engine/mpv_loader/mpv_loader.h"

namespace fake_mpv {
namespace {

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "fake libmpv: %s\n", why.c_str());
  std::abort();
}

// The fake's function `name`, looked up in the library the loader opened: RTLD_NOLOAD never
// loads a second copy.
template <class Function>
Function* control(const char* name) {
  // This question also triggers the load, which must come first: RTLD_NOLOAD finds only what is
  // already open.
  if (kestara_mpv_available() == 0)
    fail(std::string("libmpv did not load: ") + kestara_mpv_unavailable_reason());
  void* library = dlopen(KESTARA_FAKE_MPV_PATH, RTLD_LAZY | RTLD_NOLOAD);
  if (library == nullptr) fail("the loader did not open " KESTARA_FAKE_MPV_PATH);
  void* address = dlsym(library, name);
  // Gives back only the reference taken by the dlopen above. The loader keeps its own handle open,
  // so the address stays valid.
  dlclose(library);
  if (address == nullptr) fail(std::string("no control function ") + name);
  return reinterpret_cast<Function*>(address);
}

}  // namespace

void load_script(const FakeMpvScript& script) {
  control<decltype(kestara_fake_mpv_load_script)>("kestara_fake_mpv_load_script")(&script);
}

std::vector<FakeMpvCall> calls() {
  std::vector<FakeMpvCall> out;
  control<decltype(kestara_fake_mpv_call_log)>("kestara_fake_mpv_call_log")(&out);
  return out;
}

std::vector<std::string> call_names() {
  std::vector<std::string> names;
  for (const FakeMpvCall& call : calls()) names.push_back(call.call);
  return names;
}

void release_stall() {
  control<decltype(kestara_fake_mpv_release_stall)>("kestara_fake_mpv_release_stall")();
}

void notify_update() {
  control<decltype(kestara_fake_mpv_notify_update)>("kestara_fake_mpv_notify_update")();
}

void push_update(std::uint64_t flags) {
  control<decltype(kestara_fake_mpv_push_update)>("kestara_fake_mpv_push_update")(flags);
}

}  // namespace fake_mpv
