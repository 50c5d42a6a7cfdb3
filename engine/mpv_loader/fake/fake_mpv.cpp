// A scripted libmpv for tests: the sixteen functions the engine calls, logging each call with the
// calling thread's name. Never loaded by anything but test binaries in fake-mpv/bin.

#include "engine/mpv_loader/fake/fake_mpv.h"

#include <mpv/render.h>
#include <mpv/render_gl.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <sstream>

#define EXPORT extern "C" __attribute__((visibility("default")))

// The mutex guards the queue, and changed wakes a waiter when events are added. end_file lives
// here because a queued end-of-file event carries only a pointer to it, so it must last as long as
// the handle; a later loadfile that ends the same way overwrites it.
struct mpv_handle {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<mpv_event> events;
  mpv_event_end_file end_file{};
  mpv_event current{};  // what the last mpv_wait_event returned; valid until the next call
};

struct mpv_render_context {
  mpv_render_update_fn callback = nullptr;
  void* callback_data = nullptr;
};

namespace {

// The one state that all handles and contexts share, guarded by mutex. next_flag is the index of
// the first update flag not yet handed out, stall_released is the gate that stalled calls wait at,
// and context is the render context created last, or null once that one is freed.
struct State {
  std::mutex mutex;
  std::condition_variable released;
  FakeMpvScript script;
  std::vector<FakeMpvCall> log;
  std::size_t next_flag = 0;
  bool stall_released = false;
  mpv_render_context* context = nullptr;
};

State& state() {
  static State s;
  return s;
}

std::string thread_name() {
  // Linux limits a thread name to 16 bytes including the terminator, so the buffer holds any name
  // whole.
  char name[16] = "";
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Takes the state mutex itself, as script() does, so neither may be called with that mutex held:
// it is not recursive and the thread would block on itself.
void log(std::string call) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.log.push_back({thread_name(), std::move(call)});
}

// Returns a copy, so the caller can go on to stall or push events without holding the lock and
// still work from one consistent script.
FakeMpvScript script() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.script;
}

void wait_for_release() {
  State& s = state();
  std::unique_lock lock(s.mutex);
  // The wait gives up the mutex while it sleeps, so other threads can still log and open the gate.
  // A release that came first is not lost: the flag stays set until the next script is loaded, and
  // the wait then returns at once.
  s.released.wait(lock, [&] { return s.stall_released; });
}

std::string value_text(mpv_format format, void* data) {
  std::ostringstream out;
  switch (format) {
    case MPV_FORMAT_STRING:
      // For a string, libmpv passes the address of a char pointer, not the characters, hence the
      // extra dereference.
      out << *static_cast<const char**>(data);
      break;
    case MPV_FORMAT_FLAG:
      out << *static_cast<int*>(data);
      break;
    case MPV_FORMAT_DOUBLE:
      out << *static_cast<double*>(data);
      break;
    default:
      out << "<format " << format << ">";
      break;
  }
  return out.str();
}

mpv_event event(mpv_event_id id, void* data = nullptr) {
  mpv_event e{};
  e.event_id = id;
  e.data = data;
  return e;
}

// An accepted load queues the start event first, then at most one more. With Nothing the start
// event is alone, and a reader that has taken it finds the queue empty.
void push_events(mpv_handle* ctx, const FakeMpvScript& script) {
  std::lock_guard lock(ctx->mutex);
  ctx->events.push_back(event(MPV_EVENT_START_FILE));
  switch (script.after_load) {
    case FakeMpvScript::AfterLoad::FileLoaded:
      ctx->events.push_back(event(MPV_EVENT_FILE_LOADED));
      break;
    case FakeMpvScript::AfterLoad::EndFile:
      ctx->end_file = {};
      ctx->end_file.reason = static_cast<mpv_end_file_reason>(script.end_file_reason);
      ctx->end_file.error = script.end_file_error;
      // The event points at the handle's own end_file, which is filled in before the event is
      // queued.
      ctx->events.push_back(event(MPV_EVENT_END_FILE, &ctx->end_file));
      break;
    case FakeMpvScript::AfterLoad::Nothing:
      break;
  }
  ctx->changed.notify_all();
}

}  // namespace

// Resets everything but the registered render context, so a context that is still alive keeps
// receiving update callbacks under the new script.
EXPORT void kestara_fake_mpv_load_script(const FakeMpvScript* script) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.script = *script;
  s.log.clear();
  s.next_flag = 0;
  s.stall_released = false;
}

EXPORT void kestara_fake_mpv_call_log(std::vector<FakeMpvCall>* out) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  *out = s.log;
}

EXPORT void kestara_fake_mpv_release_stall() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.stall_released = true;
  s.released.notify_all();
}

EXPORT void kestara_fake_mpv_notify_update() {
  State& s = state();
  mpv_render_context* context;
  {
    // Only the pointer is read under the lock. The callback runs after it is let go, since a
    // callback that asked for the update flags would need the same mutex. The context must stay
    // alive until the callback returns.
    std::lock_guard lock(s.mutex);
    context = s.context;
  }
  if (context != nullptr && context->callback != nullptr) context->callback(context->callback_data);
}

EXPORT void kestara_fake_mpv_push_update(std::uint64_t flags) {
  {
    // The inner scope ends the lock before the notify call, which takes the same mutex. With the
    // flags {1, 0} both handed out, next_flag is 2, so a pushed 1 lands at index 2 and is what the
    // next update returns.
    std::lock_guard lock(state().mutex);
    state().script.update_flags.push_back(flags);
  }
  kestara_fake_mpv_notify_update();
}

EXPORT unsigned long mpv_client_api_version() {
  log("mpv_client_api_version");
  return script().client_api_version;
}

EXPORT const char* mpv_error_string(int error) {
  switch (error) {
    case MPV_ERROR_SUCCESS:
      return "success";
    case MPV_ERROR_OPTION_ERROR:
      return "error setting option";
    case MPV_ERROR_LOADING_FAILED:
      return "loading failed";
    case MPV_ERROR_UNKNOWN_FORMAT:
      return "unrecognized file format";
    default:
      return "unknown error";
  }
}

EXPORT mpv_handle* mpv_create() {
  log("mpv_create");
  return new mpv_handle;
}

EXPORT int mpv_initialize(mpv_handle*) {
  log("mpv_initialize");
  return script().initialize_result;
}

EXPORT void mpv_destroy(mpv_handle* ctx) {
  log("mpv_destroy");
  delete ctx;
}

EXPORT void mpv_terminate_destroy(mpv_handle* ctx) {
  log("mpv_terminate_destroy");
  delete ctx;
}

EXPORT int mpv_set_option(mpv_handle*, const char* name, mpv_format format, void* data) {
  // Logged before the refusal is looked up, so refused options show in the log too. A name absent
  // from the map is accepted with 0.
  log(std::string("mpv_set_option ") + name + "=" + value_text(format, data));
  auto refused = script().refused_options;
  auto it = refused.find(name);
  return it == refused.end() ? 0 : it->second;
}

EXPORT int mpv_set_property(mpv_handle*, const char* name, mpv_format format, void* data) {
  log(std::string("mpv_set_property ") + name + "=" + value_text(format, data));
  auto refused = script().refused_properties;
  auto it = refused.find(name);
  return it == refused.end() ? 0 : it->second;
}

EXPORT int mpv_command(mpv_handle* ctx, const char** args) {
  std::string call = "mpv_command";
  // The argument list ends with a null pointer, as in libmpv, so {"loadfile", "a.webm", nullptr}
  // logs "mpv_command loadfile a.webm".
  for (const char** arg = args; *arg != nullptr; ++arg) call += std::string(" ") + *arg;
  log(call);
  FakeMpvScript s = script();
  // Any other command succeeds and queues nothing. A refused loadfile queues nothing either, not
  // even the start event.
  if (std::strcmp(args[0], "loadfile") != 0) return 0;
  if (s.loadfile_result < 0) return s.loadfile_result;
  push_events(ctx, s);
  return 0;
}

EXPORT mpv_event* mpv_wait_event(mpv_handle* ctx, double timeout) {
  // Polls and waits are logged under different texts, so a test can tell them apart.
  log(timeout == 0 ? "mpv_wait_event 0" : "mpv_wait_event");
  std::unique_lock lock(ctx->mutex);
  if (timeout > 0)
    ctx->changed.wait_for(lock, std::chrono::duration<double>(timeout),
                          [&] { return !ctx->events.empty(); });
  // An empty queue, at once or after the timeout, gives the none event rather than null. The
  // result is stored in the handle, so the next call overwrites it.
  ctx->current = event(MPV_EVENT_NONE);
  if (!ctx->events.empty()) {
    ctx->current = ctx->events.front();
    ctx->events.pop_front();
  }
  return &ctx->current;
}

EXPORT int mpv_render_context_create(mpv_render_context** res, mpv_handle*,
                                     mpv_render_param* params) {
  std::string call = "mpv_render_context_create";
  for (mpv_render_param* p = params; p->type != MPV_RENDER_PARAM_INVALID; ++p) {
    if (p->type == MPV_RENDER_PARAM_API_TYPE)
      call += std::string(" ") + static_cast<char*>(p->data);
  }
  // Logged before the stall, so a test can see that the call has arrived while it is still
  // blocked.
  log(call);
  FakeMpvScript s = script();
  // The script was copied before the stall, so loading another one meanwhile does not change this
  // call's result. On a negative result *res is left untouched.
  if (s.render_context_stalls) wait_for_release();
  if (s.render_context_result < 0) return s.render_context_result;
  *res = new mpv_render_context;
  std::lock_guard lock(state().mutex);
  state().context = *res;
  return 0;
}

EXPORT void mpv_render_context_set_update_callback(mpv_render_context* ctx,
                                                   mpv_render_update_fn callback, void* data) {
  log("mpv_render_context_set_update_callback");
  ctx->callback = callback;
  ctx->callback_data = data;
}

EXPORT uint64_t mpv_render_context_update(mpv_render_context*) {
  log("mpv_render_context_update");
  State& s = state();
  std::lock_guard lock(s.mutex);
  // The index moves on only while flags remain, so calls past the end return 0 and a flag pushed
  // later is still the next one read.
  return s.next_flag < s.script.update_flags.size() ? s.script.update_flags[s.next_flag++] : 0;
}

EXPORT int mpv_render_context_render(mpv_render_context*, mpv_render_param* params) {
  std::ostringstream call;
  call << "mpv_render_context_render";
  for (mpv_render_param* p = params; p->type != MPV_RENDER_PARAM_INVALID; ++p) {
    if (p->type == MPV_RENDER_PARAM_OPENGL_FBO) {
      auto* fbo = static_cast<mpv_opengl_fbo*>(p->data);
      call << " fbo=" << fbo->fbo << " size=" << fbo->w << "x" << fbo->h
           << " format=" << fbo->internal_format;
    } else if (p->type == MPV_RENDER_PARAM_FLIP_Y) {
      call << " flip_y=" << *static_cast<int*>(p->data);
    }
  }
  log(call.str());
  FakeMpvScript s = script();
  if (s.render_stalls) wait_for_release();
  return s.render_result;
}

EXPORT void mpv_render_context_report_swap(mpv_render_context*) {
  log("mpv_render_context_report_swap");
}

EXPORT void mpv_render_context_free(mpv_render_context* ctx) {
  log("mpv_render_context_free");
  {
    std::lock_guard lock(state().mutex);
    // Cleared only when it is this context, so freeing an older one leaves a newer one registered.
    // This happens before the delete, so a later notify does not find the freed pointer.
    if (state().context == ctx) state().context = nullptr;
  }
  delete ctx;
}
