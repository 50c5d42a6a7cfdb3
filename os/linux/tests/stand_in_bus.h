#pragma once
// A session bus of a test's own (dbus-daemon, without service activation), stand-in services on it
// each on a thread of its own, and two of them: the desktop portal's Settings and the power
// manager's ScreenSaver.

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
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program; posix_spawnp uses it to give the daemon the test's
// environment.
extern char** environ;

namespace bus_testing {

using namespace std::chrono_literals;

// A session bus of the test's own, without service activation.
class PrivateBus {
 public:
  PrivateBus() {
    char dir[] = "/tmp/kestara-bus-XXXXXX";
    dir_ = ::mkdtemp(dir);
    const std::string socket = dir_ + "/bus";
    const std::string config = dir_ + "/bus.conf";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:path=" << socket
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                             "</busconfig>\n";
    const std::string config_arg = "--config-file=" + config;
    // With --nofork the daemon stays the direct child, so pid_ is the process the destructor
    // signals and reaps.
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--nofork"),
                    const_cast<char*>(config_arg.c_str()), nullptr};
    if (::posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv, environ) != 0) pid_ = 0;
    // At most 200 waits of 10 ms, about two seconds, since a client can't connect before the
    // socket exists.
    for (int i = 0; i < 200 && pid_ && !std::filesystem::exists(socket); ++i)
      std::this_thread::sleep_for(10ms);
    address_ = "unix:path=" + socket;
  }
  ~PrivateBus() {
    // With pid_ at 0, kill would signal the test's own process group, hence the check. Waiting
    // reaps the child and makes sure it has ended before its directory goes.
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

// GDBus checks incoming calls against this description and refuses a method missing from it before
// the handler sees the call.
inline constexpr const char* kSettingsXml =
    "<node><interface name='org.freedesktop.portal.Settings'>"
    "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
    "</interface></node>";

// A service on the bus under a well-known name: one interface (`xml`) at one path. `on_call`
// answers its method calls on the service's own thread.
class StandInService {
 public:
  using Handler = std::function<void(const gchar* method, GVariant* parameters,
                                     GDBusMethodInvocation* invocation)>;

  // Starts the thread in the body, when the members are initialised, and polls until run() sets
  // ready_. The handler can be called before the owner's own constructor has ended, so whatever it
  // uses must be initialised earlier than the service.
  StandInService(const std::string& address, const char* xml, std::string path, std::string name,
                 Handler on_call)
      : path_(std::move(path)), name_(std::move(name)), on_call_(std::move(on_call)) {
    thread_ = std::thread([this, address, xml] { run(address, xml); });
    while (!ready_) std::this_thread::sleep_for(5ms);
  }
  // Quits the loop through its context, so that the quit runs on the service thread while that
  // thread runs the loop; after a failed connection no thread owns the context and it runs right
  // here. The join precedes the unrefs because run() uses both objects up to its end.
  ~StandInService() {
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

  bool serves() const { return bus_ != nullptr; }
  GDBusConnection* bus() const { return bus_; }
  const std::string& path() const { return path_; }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer data) {
    static_cast<StandInService*>(data)->on_call_(method, parameters, invocation);
  }

  // Body of the service thread: sets up, serves until the destructor quits the loop, then undoes
  // the setup on the same thread. bus_ is written before the atomic ready_, so the constructing
  // thread sees its value once the wait is over.
  void run(const std::string& address, const char* xml) {
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus_) {
      // Set on failure too, or the constructor would wait forever.
      ready_ = true;
      return;
    }
    g_main_context_push_thread_default(context_);  // method calls are served on this thread
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable{&StandInService::on_call, nullptr, nullptr, {}};
    // GDBus delivers calls to the context that is the thread's default at registration, so the
    // push must come first. Exporting before asking for the name means that a client that sees the
    // name finds the object there.
    const guint object = g_dbus_connection_register_object(bus_, path_.c_str(), node->interfaces[0],
                                                           &vtable, this, nullptr, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name_.c_str(), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, nullptr);
    if (owned) g_variant_unref(owned);
    ready_ = true;
    g_main_loop_run(loop_);
    g_dbus_connection_unregister_object(bus_, object);
    g_dbus_node_info_unref(node);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    g_main_context_pop_thread_default(context_);
  }

  std::string path_, name_;
  Handler on_call_;
  // Initialised in declaration order: the loop is built on the context, so the context stays above
  // it.
  GMainContext* context_ = g_main_context_new();
  GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
  GDBusConnection* bus_ = nullptr;
  std::atomic<bool> ready_{false};
  std::thread thread_;
};

// The desktop portal's settings, answering the colour scheme it holds.
class StandInPortal {
 public:
  StandInPortal(const std::string& address, std::uint32_t scheme, bool has_read_one)
      : scheme_(scheme),
        has_read_one_(has_read_one),
        service_(address, kSettingsXml, "/org/freedesktop/portal/desktop",
                 "org.freedesktop.portal.Desktop",
                 [this](const gchar* method, GVariant*, GDBusMethodInvocation* invocation) {
                   answer(method, invocation);
                 }) {}
  bool serves() const { return service_.serves(); }

  // Needs serves() to be true. The value is stored before the signal goes out, so a client that
  // reads again on hearing it gets the new one; the flush then waits until the signal has been
  // written out.
  void change(std::uint32_t scheme) {
    scheme_ = scheme;
    g_dbus_connection_emit_signal(service_.bus(), nullptr, service_.path().c_str(),
                                  "org.freedesktop.portal.Settings", "SettingChanged",
                                  g_variant_new("(ssv)", "org.freedesktop.appearance",
                                                "color-scheme", g_variant_new_uint32(scheme)),
                                  nullptr);
    g_dbus_connection_flush_sync(service_.bus(), nullptr, nullptr);
  }

 private:
  // Gives the same answer whatever namespace and key are asked for. With the scheme at 1, ReadOne
  // returns (<uint32 1>,) and Read returns (<<uint32 1>>,). Without has_read_one_, ReadOne ends in
  // the UnknownMethod error.
  void answer(const gchar* method, GDBusMethodInvocation* invocation) {
    GVariant* scheme = g_variant_new_uint32(scheme_);
    if (g_str_equal(method, "ReadOne") && has_read_one_) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", scheme));
    } else if (g_str_equal(method, "Read")) {
      // The older portals wrap the value once more.
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(v)", g_variant_new_variant(scheme)));
    } else {
      // No reply has consumed the floating value on this path, so it is sunk and released by hand.
      g_variant_unref(g_variant_ref_sink(scheme));
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no such method");
    }
  }

  // Declared before service_, so both values are set before its thread can call answer(), and
  // outlive that thread, which is joined in service_'s destructor.
  std::atomic<std::uint32_t> scheme_;
  bool has_read_one_;
  StandInService service_;
};

constexpr const char* kScreenSaverXml =
    "<node><interface name='org.freedesktop.ScreenSaver'>"
    "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='UnInhibit'><arg type='u' direction='in'/></method>"
    "</interface></node>";

// The desktop power manager's org.freedesktop.ScreenSaver: hands out cookies from 41 on and
// records each call as a line ("Inhibit <application> / <reason>", "UnInhibit <cookie>"), which
// `heard` also gets.
class StandInScreenSaver {
 public:
  explicit StandInScreenSaver(const std::string& address,
                              std::function<void(const std::string&)> heard = {})
      : heard_(std::move(heard)),
        service_(
            address, kScreenSaverXml, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
            [this](const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
              answer(method, parameters, invocation);
            }) {}
  bool serves() const { return service_.serves(); }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // Holds the mutex throughout, also while heard_ runs, so that callback must not call calls(): it
  // would deadlock. The line is recorded before the reply is sent, so a caller that has its reply
  // finds its call in the record.
  void answer(const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    std::lock_guard lock(mutex_);
    if (g_str_equal(method, "Inhibit")) {
      const gchar *application = nullptr, *reason = nullptr;
      // The & borrows the strings from the parameters, so there is nothing to free.
      g_variant_get(parameters, "(&s&s)", &application, &reason);
      record(std::string("Inhibit ") + application + " / " + reason);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", next_cookie_++));
    } else {
      // The interface declares no third method, so this is UnInhibit. Its cookie is recorded as it
      // came, whether or not it was handed out.
      std::uint32_t cookie = 0;
      g_variant_get(parameters, "(u)", &cookie);
      record("UnInhibit " + std::to_string(cookie));
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  void record(std::string line) {
    if (heard_) heard_(line);
    calls_.push_back(std::move(line));
  }

  std::function<void(const std::string&)> heard_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::uint32_t next_cookie_ = 41;
  // Last, so that the mutex, the record and the callback exist before the service thread starts
  // and until it has been joined.
  StandInService service_;
};

}  // namespace bus_testing
