#include "extension/platform/log.h"

#include <unistd.h>

namespace ext {

std::string log_line(LogLevel level, std::string_view message) {
  return fmt::format("app.corvane.ui.wallpaper-extension[extension] {}: {}\n",
                     level == LogLevel::Error ? "error" : "default", message);
}

void StderrLog::write(LogLevel level, std::string_view message) {
  // One write per line, so lines from several threads never interleave.
  const std::string line = log_line(level, message);
  [[maybe_unused]] const auto n = ::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace ext
