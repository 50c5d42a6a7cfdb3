#include "common/autostart/autostart.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/fs/atomic_file.h"
#include "common/fs/paths.h"
#include "common/text/utf8.h"
#include "common/user_dirs.h"

namespace autostart {
namespace {

std::string errno_text(int err) { return std::generic_category().message(err); }

}  // namespace

bool holds_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xa0) return true;
  }
  return false;
}

std::string exec_value(std::string_view program) {
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '\\' || c == '"' || c == '`' || c == '$') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

namespace {

std::string unescape_string(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) {
      const char n = v[++i];
      out += n == 's' ? ' ' : n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n;
    } else {
      out += v[i];
    }
  }
  return out;
}

// The first argument of an Exec command line, quotes, backslashes and %% undone.
std::string first_argument(std::string_view cmd) {
  std::string out;
  std::size_t i = 0;
  if (!cmd.empty() && cmd[0] == '"') {
    for (i = 1; i < cmd.size() && cmd[i] != '"'; ++i) {
      if (cmd[i] == '\\' && i + 1 < cmd.size()) ++i;
      out += cmd[i];
      if (cmd[i] == '%' && i + 1 < cmd.size() && cmd[i + 1] == '%') ++i;
    }
    return out;
  }
  for (; i < cmd.size() && cmd[i] != ' '; ++i) {
    out += cmd[i];
    if (cmd[i] == '%' && i + 1 < cmd.size() && cmd[i + 1] == '%') ++i;
  }
  return out;
}

}  // namespace

std::optional<std::string> entry_path() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return std::nullopt;
  auto dir = user_dirs::autostart_dir();
  if (!dir) return std::nullopt;
  return paths::join(*dir, fmt::format("{}.desktop", kLabel));
}

Result<std::string> render_entry(std::string_view program) {
  const std::string path = text::decode_lossy(program);
  if (holds_control(path)) return Err("program path holds a control character");
  return fmt::format(
      "[Desktop Entry]\nType=Application\nName=kestarad\nExec={}\nTerminal=false\n"
      "NoDisplay=true\nX-Kestara-Label={}\nX-Kestara-Bundle={}\n",
      exec_value(path), kLabel, kBundleId);
}

EntryFacts read_entry(std::string_view text) {
  EntryFacts facts;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.rfind("X-Kestara-Bundle=", 0) == 0) facts.names_bundle = true;
    if (line.rfind("Exec=", 0) == 0 && !facts.program) {
      std::string arg = first_argument(unescape_string(line.substr(5)));
      if (!arg.empty()) facts.program = std::move(arg);
    }
  }
  return facts;
}

bool is_on(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<void> write_entry(const std::string& path, std::string_view text,
                         const BeforeRename& before_rename) {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  return fs_atomic::write_file(path, text, 0666, before_rename);
}

Result<void> enable(const std::string& path, std::string_view program,
                    const BeforeRename& before_rename) {
  auto text = render_entry(program);
  if (!text) return Err(text.error());
  return write_entry(path, *text, before_rename);
}

Result<void> disable(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Err(errno_text(errno));
  return {};
}

}  // namespace autostart
