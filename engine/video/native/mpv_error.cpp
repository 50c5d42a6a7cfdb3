/*
 * Turns a failed libmpv call into text for error messages. Only a Raw error holds an mpv code, so
 * only that kind asks libmpv for a description.
 */
#include "engine/video/native/mpv_error.h"

#include <fmt/format.h>

#include "common/text/utf8.h"
#include "engine/mpv_loader/mpv_loader.h"

namespace video_window {

std::string debug_text(const MpvCallError& error) {
  switch (error.kind) {
    case MpvCallError::Kind::VersionMismatch:
      return fmt::format("VersionMismatch {{ linked: {}, loaded: {} }}", kClientApiVersion,
                         error.value);
    case MpvCallError::Kind::InvalidUtf8:
      return "InvalidUtf8";
    case MpvCallError::Kind::Null:
      return "Null";
    case MpvCallError::Kind::Raw:
      break;
  }
  return fmt::format("Raw({})", error.value);
}

std::string mpv_error_text(const MpvCallError& error) {
  // A Raw -5 gives mpv's description followed by " (Raw(-5))"; the other kinds leave this null and
  // fall back to the debug text alone.
  const char* described = error.kind == MpvCallError::Kind::Raw
                              ? mpv_error_string(static_cast<int>(error.value))
                              : nullptr;
  if (described == nullptr) return debug_text(error);
  return text::decode_lossy(described) + " (" + debug_text(error) + ")";
}

}  // namespace video_window
