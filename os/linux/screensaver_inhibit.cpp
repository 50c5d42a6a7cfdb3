/*
 * Keeps at most one cookie, on a connection opened just for it. bus_ doubles as the held flag:
 * hold() sets it only once the cookie has been read, so a failed attempt leaves nothing behind and
 * a later call tries again.
 */
#include "os/linux/screensaver_inhibit.h"

#include <gio/gio.h>

namespace os::linux_bus {
namespace {

constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kPath = "/org/freedesktop/ScreenSaver";
constexpr int kCallTimeoutMs = 1000;  // a hung service must not hold up the caller for long

// Takes over the floating `parameters`; the caller must unref the reply, which is null on an error
// or timeout. The bus is told not to start an absent service.
GVariant* call(GDBusConnection* bus, const char* method, GVariant* parameters,
               const GVariantType* reply_type) {
  return g_dbus_connection_call_sync(bus, kService, kPath, kService, method, parameters, reply_type,
                                     G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr,
                                     nullptr);
}

}  // namespace

void ScreenSaverInhibit::hold(const std::string& reason) {
  if (bus_ || !address_) return;
  GDBusConnection* bus = connect(*address_, nullptr);
  if (!bus) return;
  GVariant* reply =
      call(bus, "Inhibit", g_variant_new("(ss)", kInhibitingApplication, reason.c_str()),
           G_VARIANT_TYPE("(u)"));
  if (!reply) {
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return;
  }
  g_variant_get(reply, "(u)", &cookie_);
  g_variant_unref(reply);
  bus_ = bus;
}

void ScreenSaverInhibit::release() {
  if (!bus_) return;
  // A null reply type accepts whatever the service returns.
  GVariant* reply = call(bus_, "UnInhibit", g_variant_new("(u)", cookie_), nullptr);
  if (reply) g_variant_unref(reply);
  // Closing drops the cookie too, should the service not have answered.
  g_dbus_connection_close_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
  bus_ = nullptr;
}

}  // namespace os::linux_bus
