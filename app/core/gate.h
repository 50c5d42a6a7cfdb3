#pragma once
// The single-instance gate: the first app listens on "kestara-ui.sock" in the runtime directory;
// a later one forwards "reopen" (with its app links in a spool file beside it) and exits. The
// engine's menu-bar panel uses the same gate to bring the app forward or end it.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

enum class GateMessage { Reopen, Quit, Other };

// The meaning of the bytes one client sent: the part before the first "\n", decoded (invalid
// UTF-8 replaced), trimmed, compared exactly with "reopen" and "quit".
GateMessage read_gate_message(std::string_view bytes);

// Whether a leftover socket file modified at `mtime` belongs to an instance that is starting:
// fewer than 2 whole seconds old; a time in the future is stale.
bool gate_file_is_fresh(std::chrono::system_clock::time_point mtime,
                        std::chrono::system_clock::time_point now);

struct GateClaim {
  enum class Outcome { Taken, WithoutGate, AnotherInstance };
  Outcome outcome;
  int listener = -1;  // close-on-exec; only for Taken
};

// Claims the gate at `path`; prints the outcome's lines on stderr. When an instance is alive,
// `forward_urls` are first appended to `spool_path`, then "reopen\n" is sent.
GateClaim claim_gate(const std::string& path, const std::string& spool_path,
                     const std::vector<std::string>& forward_urls);

// Serves the gate until the process ends: one client at a time, at most 64 bytes, 2 s of
// silence ends a message. Clients of another uid are dropped unread.
void serve_gate(int listener, const std::function<void(GateMessage)>& on_message);

// Sends `message` to the gate at `path`; true when every byte went out.
bool send_to_gate(const std::string& path, std::string_view message);

// The spool of links forwarded by later instances: NUL-separated, mode 0600, under flock.
bool append_forwarded_urls(const std::string& spool_path, const std::vector<std::string>& urls);
// Takes every link out of the spool, leaving it empty.
std::vector<std::string> drain_forwarded_urls(const std::string& spool_path);

// A Unix stream socket connected to `path` (close-on-exec, peer checked to be our uid), or -1
// with errno set.
int connect_unix(const std::string& path);

}  // namespace app
