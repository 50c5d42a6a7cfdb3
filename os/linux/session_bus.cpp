/*
 * Finds the session bus through GLib and opens private connections to it, reporting failure as an
 * empty result without the GLib error.
 */
#include "os/linux/session_bus.h"

#include <gio/gio.h>

namespace os::linux_bus {

std::optional<std::string> session_bus_address() {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return std::nullopt;
  std::optional<std::string> found;
  // An "autolaunch:" address names no running bus, so it counts as none.
  if (!g_str_has_prefix(address, "autolaunch:")) found = address;
  g_free(address);
  return found;
}

// The caller owns the returned reference and, as the connection is unshared, may close it without
// disturbing other users.
GDBusConnection* connect(const std::string& address, GCancellable* cancel) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancel, nullptr);
}

}  // namespace os::linux_bus
