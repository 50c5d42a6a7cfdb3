/*
 * Runs the libmpv probe once, keeps the answer and prints one notice to stderr when the probe
 * gives a reason.
 */
#include "engine/video/libmpv_check.h"

#include <cstdio>

#include "common/text/utf8.h"
#include "engine/mpv_loader/mpv_loader.h"

namespace video_renderer {

bool LibmpvCheck::usable() {
  // Concurrent callers wait here until the first has finished, so `usable_` is settled when it is
  // read below.
  std::call_once(once_, [this] {
    const auto reason = probe_();
    usable_ = !reason;
    if (usable_) return;
    const std::string line = "kestarad: libmpv is not available (" + text::decode_lossy(*reason) +
                             "); fallback engine (WebM, MKV…) is off, AVPlayer still plays "
                             "MP4/MOV\n";
    std::fputs(line.c_str(), stderr);
  });
  return usable_;
}

LibmpvCheck& libmpv_check() {
  static LibmpvCheck check([]() -> std::optional<std::string> {
    if (kestara_mpv_available() != 0) return std::nullopt;
    return std::string(kestara_mpv_unavailable_reason());
  });
  return check;
}

}  // namespace video_renderer
