/* realpath and readlink are POSIX, not ISO C. */
#define _DEFAULT_SOURCE

#include "engine/mpv_loader/mpv_loader.h"

#include <dlfcn.h>
#include <limits.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { PATH_CAPACITY = 1024, REASON_CAPACITY = 512 };

static const char BUNDLE_MARK[] = ".app/Contents/";
static const char BESIDE_EXECUTABLE[] = "/../lib/libmpv.so.2";
static const char ORIGIN_RELATIVE[] = "$ORIGIN/../lib/libmpv.so.2";
static const char* const SYSTEM_PLACES[] = {
    "/usr/lib/x86_64-linux-gnu/libmpv.so.2",
    "/usr/local/lib/libmpv.so.2",
    "libmpv.so.2",
};

/* These are written only during the single run of load_libmpv_once, so later readers need no lock.
   The handle is never closed, which keeps every address taken from it valid. */
static void* handle;
static bool available;
static char reason[REASON_CAPACITY] = "libmpv not loaded";
static pthread_once_t load_once = PTHREAD_ONCE_INIT;

static void set_reason(const char* text) { snprintf(reason, sizeof reason, "%s", text); }

static void try_load_libmpv(const char* path) {
  /* Once a library is held, further attempts do nothing, so the first one that loads wins. */
  if (path == NULL || path[0] == '\0' || handle != NULL) return;
  /* Clears any older error, so the text read after a failed dlopen belongs to that dlopen. */
  dlerror();
  /* RTLD_LOCAL keeps the library's symbols out of the global scope, where they would share names
     with the forwarders below. They are reached through the handle instead. */
  void* opened = dlopen(path, RTLD_LAZY | RTLD_LOCAL);
  if (opened == NULL) {
    const char* error = dlerror();
    set_reason(error != NULL && error[0] != '\0' ? error : "unknown dlopen error");
    return;
  }
  /* A library that opens but has no mpv_create is closed again and counts as a failed attempt, so
     the search can go on. */
  if (dlsym(opened, "mpv_create") == NULL) {
    dlclose(opened);
    set_reason("mpv_create symbol missing in libmpv");
    return;
  }
  handle = opened;
  available = true;
  reason[0] = '\0';
}

/* Fills `path` with the executable's real path (the unresolved one when realpath fails); false
 * when the system does not say where the executable is. */
static bool executable_path(char path[PATH_CAPACITY]) {
  char link[PATH_CAPACITY];
  /* readlink does not terminate what it writes; one byte is held back for the terminator added
     below. */
  ssize_t length = readlink("/proc/self/exe", link, sizeof link - 1);
  if (length <= 0) return false;
  link[length] = '\0';
  char resolved[PATH_MAX];
  const char* chosen = realpath(link, resolved) != NULL ? resolved : link;
  size_t length_kept = strnlen(chosen, PATH_CAPACITY - 1);
  memcpy(path, chosen, length_kept);
  path[length_kept] = '\0';
  return true;
}

static void load_libmpv_once(void) {
  char path[PATH_CAPACITY];
  bool in_bundle = false;
  if (executable_path(path)) {
    /* Tested before the file name is cut off. For "/X.app/Contents/engine" the cut leaves
       "/X.app/Contents", which no longer holds the mark with its closing slash. */
    in_bundle = strstr(path, BUNDLE_MARK) != NULL;
    char* slash = strrchr(path, '/');
    if (slash != NULL) {
      *slash = '\0';
      char candidate[PATH_CAPACITY];
      /* For "/opt/demo/bin/engine" the candidate is "/opt/demo/bin/../lib/libmpv.so.2". snprintf
         returns the length it needed, so a result of PATH_CAPACITY or more means the path was cut
         short and is not tried. */
      int length = snprintf(candidate, sizeof candidate, "%s%s", path, BESIDE_EXECUTABLE);
      if (length > 0 && length < PATH_CAPACITY && access(candidate, R_OK) == 0) {
        try_load_libmpv(candidate);
        /* In a bundle a readable copy that fails to load ends the search, and the reason keeps
           that copy's error. */
        if (in_bundle || available) return;
      }
    }
  }
  try_load_libmpv(ORIGIN_RELATIVE);
  if (available || in_bundle) return;
  for (size_t i = 0; i < sizeof SYSTEM_PLACES / sizeof SYSTEM_PLACES[0] && !available; ++i) {
    const char* place = SYSTEM_PLACES[i];
    /* A full path is tried only when readable, so a missing file does not replace the reason left
       by an earlier attempt. The bare name has no path to test and goes straight to the dynamic
       loader's own search. */
    if (strchr(place, '/') == NULL || access(place, R_OK) == 0) try_load_libmpv(place);
  }
}

/* Threads that arrive during the first search wait until it has finished. A failed search is not
   repeated. */
static void load(void) { pthread_once(&load_once, load_libmpv_once); }

int kestara_mpv_available(void) {
  load();
  return available ? 1 : 0;
}

const char* kestara_mpv_unavailable_reason(void) {
  load();
  return reason;
}

/* One forwarder's cached address. Two first callers may look it up at once; both find the same
 * address, and the flag is published after the address. */
typedef struct {
  const char* symbol;
  _Atomic(void*) address;
  atomic_bool looked_up;
} symbol_slot;

static void* resolve(symbol_slot* slot) {
  /* The acquire load pairs with the release store below: a thread that sees the flag set also sees
     the address, so the address itself can be read relaxed. */
  if (atomic_load_explicit(&slot->looked_up, memory_order_acquire))
    return atomic_load_explicit(&slot->address, memory_order_relaxed);
  load();
  /* A null result is cached as well, so a missing library or symbol is looked up only once per
     forwarder. */
  void* address = handle != NULL ? dlsym(handle, slot->symbol) : NULL;
  atomic_store_explicit(&slot->address, address, memory_order_relaxed);
  atomic_store_explicit(&slot->looked_up, true, memory_order_release);
  return address;
}

/* `function` is the library's `name`, or null. ISO C has no cast from an object pointer to a
 * function pointer; POSIX guarantees they share a representation, so the address is copied. */
#define LOOK_UP(name)                          \
  static symbol_slot slot = {.symbol = #name}; \
  void* address = resolve(&slot);              \
  __typeof__(name)* function;                  \
  memcpy(&function, &address, sizeof function)

/* Both args and params come with their own parentheses, so "function args" expands to a call such
   as function(ctx). The static slot sits inside the generated function, which gives each forwarder
   its own cache. */
#define FORWARD(result, name, params, args, missing)     \
  result name params {                                   \
    LOOK_UP(name);                                       \
    return function != NULL ? function args : (missing); \
  }

#define FORWARD_VOID(name, params, args) \
  void name params {                     \
    LOOK_UP(name);                       \
    if (function != NULL) function args; \
  }

/* The last argument is the answer when the function was not found: a version of 0, a null handle,
   or -1 as the error code. */
FORWARD(unsigned long, mpv_client_api_version, (void), (), 0)
FORWARD(const char*, mpv_error_string, (int error), (error), "libmpv unavailable")
FORWARD(mpv_handle*, mpv_create, (void), (), NULL)
FORWARD(int, mpv_initialize, (mpv_handle * ctx), (ctx), -1)
FORWARD_VOID(mpv_destroy, (mpv_handle * ctx), (ctx))
FORWARD_VOID(mpv_terminate_destroy, (mpv_handle * ctx), (ctx))
FORWARD(int, mpv_set_option, (mpv_handle * ctx, const char* name, mpv_format format, void* data),
        (ctx, name, format, data), -1)
FORWARD(int, mpv_command, (mpv_handle * ctx, const char** args), (ctx, args), -1)
FORWARD(int, mpv_set_property, (mpv_handle * ctx, const char* name, mpv_format format, void* data),
        (ctx, name, format, data), -1)
FORWARD(mpv_event*, mpv_wait_event, (mpv_handle * ctx, double timeout), (ctx, timeout), NULL)
FORWARD(int, mpv_render_context_create,
        (mpv_render_context * *res, mpv_handle* mpv, mpv_render_param* params), (res, mpv, params),
        -1)
FORWARD_VOID(mpv_render_context_set_update_callback,
             (mpv_render_context * ctx, mpv_render_update_fn callback, void* callback_ctx),
             (ctx, callback, callback_ctx))
FORWARD(uint64_t, mpv_render_context_update, (mpv_render_context * ctx), (ctx), 0)
FORWARD(int, mpv_render_context_render, (mpv_render_context * ctx, mpv_render_param* params),
        (ctx, params), -1)
FORWARD_VOID(mpv_render_context_report_swap, (mpv_render_context * ctx), (ctx))
FORWARD_VOID(mpv_render_context_free, (mpv_render_context * ctx), (ctx))
