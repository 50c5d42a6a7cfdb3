/*
 * Follows the desktop's light or dark preference on a thread of its own. That thread connects to
 * the bus, subscribes to changes, asks for the current value and then runs a GLib loop; replies
 * and signals both end in `answer`, which stores an atomic and calls `changed` on that thread. The
 * constructor waits a limited time for the first outcome, and `prefers_dark` just reads the
 * atomic. The destructor must stop and join the thread before the shared state goes.
 */
#include "os/linux/portal_settings.h"

#include <gio/gio.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "os/linux/session_bus.h"

namespace os::linux_portal {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColourScheme = "color-scheme";
constexpr std::uint32_t kPreferDark = 1, kPreferLight = 2;

// The scheme inside a setting's value: Read wraps it in one variant more than ReadOne.
std::optional<bool> dark_of(GVariant* value) {
  // Holds its own reference, so the caller's stays untouched. Each turn takes the inner value
  // before dropping the outer one. A ReadOne number needs no turn here, a Read number one.
  GVariant* inner = g_variant_ref(value);
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* next = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = next;
  }
  // Other numbers and other types leave this empty, which `answer` stores as 2.
  std::optional<bool> dark;
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
    const std::uint32_t scheme = g_variant_get_uint32(inner);
    if (scheme == kPreferDark) dark = true;
    if (scheme == kPreferLight) dark = false;
  }
  g_variant_unref(inner);
  return dark;
}

}  // namespace

struct PortalColourScheme::Impl {
  std::function<void()> changed;
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GCancellable* cancel = g_cancellable_new();
  GDBusConnection* bus = nullptr;
  bool read_one = true;  // ReadOne first; portals older than it have only Read
  // -1 for no answer, else the answer of `dark_of`: 0 light, 1 dark, 2 no preference.
  std::atomic<int> scheme{-1};
  std::mutex mutex;
  std::condition_variable answered_cv;
  bool answered = false;
  std::thread thread;

  // Runs after the join, as the thread uses all three until it ends. The bus is not released here
  // because `run` does that.
  ~Impl() {
    g_object_unref(cancel);
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  void answer(std::optional<bool> dark) {
    // The value is stored before `settle`, so a constructor woken by it already sees the answer.
    // `changed` runs last and without the mutex; it must be callable, and is also called for the
    // first answer and for repeated values.
    scheme = !dark ? 2 : *dark ? 1 : 0;
    settle();
    changed();
  }

  void settle() {
    std::lock_guard lock(mutex);
    answered = true;
    answered_cv.notify_all();
  }

  void read() {
    g_dbus_connection_call(bus, kPortal, kPortalPath, kSettings, read_one ? "ReadOne" : "Read",
                           g_variant_new("(ss)", kAppearance, kColourScheme),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, cancel,
                           &Impl::on_read, this);
  }

  static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
      const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      const bool unknown = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
      g_error_free(error);
      // Cancelling means the owner is being destroyed, so nothing is reported.
      if (cancelled) return;
      if (unknown && impl->read_one) {
        // Cleared before asking again, so the fallback happens once: an unknown Read ends in
        // `settle`.
        impl->read_one = false;
        impl->read();
        return;
      }
      impl->settle();  // no portal: nothing to say
      return;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    impl->answer(dark_of(value));
    g_variant_unref(value);
    g_variant_unref(reply);
  }

  static void on_setting(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer data) {
    // The format below must match the type exactly, so other shapes are dropped first. The two
    // strings borrow from `parameters`; only `value` needs an unref.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const gchar* space = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
    if (g_str_equal(space, kAppearance) && g_str_equal(key, kColourScheme))
      static_cast<Impl*>(data)->answer(dark_of(value));
    g_variant_unref(value);
  }

  void run(const std::string& address) {
    ::pthread_setname_np(::pthread_self(), "kestara-portal");
    // Must come before the connection and the calls: GLib delivers their callbacks to the context
    // that is the thread's default when they are made.
    g_main_context_push_thread_default(context);
    bus = linux_bus::connect(address, cancel);
    if (!bus) {
      // Without a bus the constructor is released at once instead of waiting out its time.
      settle();
      g_main_context_pop_thread_default(context);
      return;
    }
    // Subscribed before the first read, so a change in between is not missed.
    const guint subscription = g_dbus_connection_signal_subscribe(
        bus, kPortal, kSettings, "SettingChanged", kPortalPath, kAppearance,
        G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_setting, this, nullptr);
    read();
    g_main_loop_run(loop);
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    g_cancellable_cancel(cancel);
    // The cancelled call still reports to this context: let it, so nothing is left holding it.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    g_main_context_pop_thread_default(context);
  }
};

PortalColourScheme::PortalColourScheme(std::optional<std::string> address,
                                       std::function<void()> changed) {
  if (!address) return;
  impl_ = std::make_unique<Impl>();
  impl_->changed = std::move(changed);
  impl_->thread = std::thread([impl = impl_.get(), address = *address] { impl->run(address); });
  std::unique_lock lock(impl_->mutex);
  // The condition covers an answer that came before the wait. On timeout construction goes on with
  // no preference, and a later answer still reaches `changed`.
  impl_->answered_cv.wait_for(lock, kFirstAnswer, [this] { return impl_->answered; });
}

PortalColourScheme::~PortalColourScheme() {
  if (!impl_) return;
  // Quits the loop once it runs; a connection still being made is cancelled instead.
  g_cancellable_cancel(impl_->cancel);
  // The quit is queued in the thread's context, so one posted before the loop starts is kept and
  // handled on its first turn.
  g_main_context_invoke(
      impl_->context,
      [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      impl_->loop);
  impl_->thread.join();
}

std::optional<bool> PortalColourScheme::prefers_dark() const {
  if (!impl_) return std::nullopt;
  // Loaded once, so both tests see the same value. No answer (-1) and no preference (2) look alike
  // to the caller.
  const int scheme = impl_->scheme;
  if (scheme < 0 || scheme > 1) return std::nullopt;
  return scheme == 1;
}

}  // namespace os::linux_portal
