#pragma once
// Crash reports the programs write of themselves, in the ".crash" text form the web UI offers to
// send: $XDG_STATE_HOME/kestara/crash-reports/<program>-<YYYY-MM-DD-HHMMSS>.crash (UTC).
//
// `install` runs once at start: it formats the fixed header and installs a handler for the fatal
// signals (SEGV, BUS, FPE, ILL, ABRT) that uses only async-signal-safe calls. `write_panic` is
// called by a program's own fatal path (a panic or an escaped exception) before it exits.

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/version.h"

namespace crash_report {

inline constexpr std::string_view kVersion = version::kVersion;

// $XDG_STATE_HOME/kestara/crash-reports (else ~/.local/state/...); none without HOME.
std::optional<std::string> reports_dir();

// The folder, created with mode 0700 when missing.
Result<std::string> ensure_reports_dir();

// "<PRETTY_NAME of os-release> <kernel release>", or whichever is known, or "unknown".
std::string os_version();

// The report's file name for `program` at `unix_seconds` (UTC).
std::string file_name(std::string_view program, long long unix_seconds);

// Formats the header and installs the fatal-signal handlers for `program`. Calling it again
// replaces the program name.
void install(std::string_view program);

// Writes a PANIC report for `thread` and `message` with the calling thread's frames; answers the
// report's path. Not for signal handlers.
Result<std::string> write_panic(std::string_view thread, std::string_view message);

}  // namespace crash_report
