#pragma once
// The extension's one logger. Lines read
//   app.corvane.ui.wallpaper-extension[extension] <level>: <message>
// with level "default" or "error".

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

namespace ext {

enum class LogLevel { Default, Error };

class Log {
 public:
  virtual ~Log() = default;
  virtual void write(LogLevel level, std::string_view message) = 0;

  template <class... A>
  void info(fmt::format_string<A...> format, A&&... args) {
    write(LogLevel::Default, fmt::format(format, std::forward<A>(args)...));
  }
  template <class... A>
  void error(fmt::format_string<A...> format, A&&... args) {
    write(LogLevel::Error, fmt::format(format, std::forward<A>(args)...));
  }
};

// The whole line as it goes to stderr.
std::string log_line(LogLevel level, std::string_view message);

class StderrLog final : public Log {
 public:
  void write(LogLevel level, std::string_view message) override;
};

}  // namespace ext
