#pragma once
// The session bus: where it is, and a connection of one's own to it.

#include <optional>
#include <string>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GCancellable GCancellable;

namespace os::linux_bus {

// The session bus's address, none when there is none to connect to. GLib would otherwise
// autolaunch a bus daemon of the engine's own, which no desktop service listens on.
std::optional<std::string> session_bus_address();

// A new connection to the bus at `address`, or null when it cannot be made. Blocks until it is
// made; `cancel` (may be null) stops the attempt.
GDBusConnection* connect(const std::string& address, GCancellable* cancel);

}  // namespace os::linux_bus
