/*
 * Runs a private dbus-daemon and a fake settings portal on it, so that a test can decide which
 * colour scheme a client reads and when it hears of a change. The bus is made first and its
 * address passed to the portal, whose constructor waits for its thread to finish setting up or
 * fail; serves() tells which. From then on that thread answers reads while the test calls
 * change(), the two sharing the scheme through an atomic.
 */
#pragma once
// A session bus of a test's own (dbus-daemon, without service activation) and a stand-in desktop
// portal that serves its Settings on it, on a thread of its own.

#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;

namespace portal_testing {

using namespace std::chrono_literals;

// A session bus of the test's own, without service activation.
class PrivateBus {
 public:
  // Returns once the daemon's socket exists, the wait has run out or the spawn has failed. In the
  // last case pid_ is 0 and address() names a socket nobody listens on, so the portal's serves()
  // is false.
  PrivateBus() {
    char dir[] = "/tmp/kestara-bus-XXXXXX";
    dir_ = ::mkdtemp(dir);
    const std::string socket = dir_ + "/bus";
    const std::string config = dir_ + "/bus.conf";
    // Written by a temporary stream that closes with this statement, so the daemon finds the file
    // complete. Owning names is open to clients because the portal has to take its well-known
    // name.
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:path=" << socket
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                             "</busconfig>\n";
    const std::string config_arg = "--config-file=" + config;
    // Without --nofork the daemon could go on in another process than the one pid_ names.
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--nofork"),
                    const_cast<char*>(config_arg.c_str()), nullptr};
    if (::posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv, environ) != 0) pid_ = 0;
    // Gives the socket about two seconds, 200 times 10 ms, to appear.
    for (int i = 0; i < 200 && pid_ && !std::filesystem::exists(socket); ++i)
      std::this_thread::sleep_for(10ms);
    address_ = "unix:path=" + socket;
  }
  ~PrivateBus() {
    // Skipped for a pid_ of 0, which kill takes as the caller's whole process group. The daemon is
    // reaped before its directory is removed.
    if (pid_) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }
  const std::string& address() const { return address_; }

 private:
  std::string dir_;
  std::string address_;
  pid_t pid_ = 0;
};

inline constexpr const char* kSettingsXml =
    "<node><interface name='org.freedesktop.portal.Settings'>"
    "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
    "</interface></node>";

// The desktop portal's settings, answering the colour scheme it holds, on a thread of its own.
class StandInPortal {
 public:
  // The thread starts here in the body, after the member initialisers, because run() uses the
  // context, the loop and the scheme. It gets its own copy of the address.
  StandInPortal(const std::string& address, std::uint32_t scheme, bool has_read_one)
      : scheme_(scheme), has_read_one_(has_read_one) {
    thread_ = std::thread([this, address] { run(address); });
    while (!ready_) std::this_thread::sleep_for(5ms);
  }
  bool serves() const { return bus_ != nullptr; }
  // The quit is sent through the context so that it reaches the thread running the loop; if the
  // connection failed, it runs directly in this thread. run() still needs the context after the
  // loop ends, so the join comes before the unrefs.
  ~StandInPortal() {
    g_main_context_invoke(
        context_,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // Call it when serves() is true, as it uses the connection. Storing first means a client that
  // reads again on the signal gets the new value, and the flush returns after the signal has been
  // written out.
  void change(std::uint32_t scheme) {
    scheme_ = scheme;
    g_dbus_connection_emit_signal(
        bus_, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
        "SettingChanged",
        g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                      g_variant_new_uint32(scheme)),
        nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

 private:
  // Runs on the portal's thread, with the registered object passed as data. Namespace and key are
  // ignored. For a scheme of 2, ReadOne gives (<uint32 2>,) and Read gives (<<uint32 2>>,); with
  // has_read_one_ false, ReadOne gets the error instead.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto* self = static_cast<StandInPortal*>(data);
    GVariant* scheme = g_variant_new_uint32(self->scheme_);
    if (g_str_equal(method, "ReadOne") && self->has_read_one_) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", scheme));
    } else if (g_str_equal(method, "Read")) {
      // The older portals wrap the value once more.
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(v)", g_variant_new_variant(scheme)));
    } else {
      // The value is still floating because no reply took it; sinking and releasing it frees it.
      g_variant_unref(g_variant_ref_sink(scheme));
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no such method");
    }
  }

  void run(const std::string& address) {
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus_) {
      // Also set on failure, as the constructor waits for nothing else.
      ready_ = true;
      return;
    }
    g_main_context_push_thread_default(context_);  // method calls are served on this thread
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kSettingsXml, nullptr);
    static const GDBusInterfaceVTable vtable{&StandInPortal::on_call, nullptr, nullptr, {}};
    // Registered after the push, which decides where calls are delivered, and before the name is
    // requested, so that the object is there when the name appears.
    const guint object = g_dbus_connection_register_object(
        bus_, "/org/freedesktop/portal/desktop", node->interfaces[0], &vtable, this, nullptr,
        nullptr);
    GVariant* owned = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 0u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (owned) g_variant_unref(owned);
    ready_ = true;
    g_main_loop_run(loop_);
    // Undone on the thread that set it up: a thread-default context has to be popped by the thread
    // that pushed it.
    g_dbus_connection_unregister_object(bus_, object);
    g_dbus_node_info_unref(node);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    g_main_context_pop_thread_default(context_);
  }

  std::atomic<std::uint32_t> scheme_;
  bool has_read_one_;
  GMainContext* context_ = g_main_context_new();
  GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
  // A plain pointer, written before ready_ is set; the constructor returns after seeing ready_, so
  // its caller reads the final value.
  GDBusConnection* bus_ = nullptr;
  std::atomic<bool> ready_{false};
  std::thread thread_;
};

}  // namespace portal_testing
