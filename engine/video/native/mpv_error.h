#pragma once
// The error of one libmpv call and its text.

#include <string>

namespace video_window {

struct MpvCallError {
  enum class Kind { VersionMismatch, InvalidUtf8, Null, Raw };
  Kind kind = Kind::Raw;
  long long value = 0;  // Raw: the code; VersionMismatch: the loaded version

  static MpvCallError raw(int code) { return {Kind::Raw, code}; }
  static MpvCallError null() { return {Kind::Null, 0}; }
  static MpvCallError version_mismatch(unsigned long loaded) {
    return {Kind::VersionMismatch, static_cast<long long>(loaded)};
  }
};

// The client API version the engine is written against.
inline constexpr unsigned long kClientApiVersion = 0x20002;

// "VersionMismatch { linked: 131074, loaded: N }", "InvalidUtf8", "Null" or "Raw(N)".
std::string debug_text(const MpvCallError& error);
// For a Raw error: mpv's description, then the debug text in parentheses; else the debug text.
std::string mpv_error_text(const MpvCallError& error);

}  // namespace video_window
