/*
 * Registration runs in one pass: register_handler renders the desktop entry, writes it, then reads
 * the defaults list, lets with_default_handlers add what is lacking and writes that back. The
 * entry goes first, so the list is not changed to name it when writing it failed. Both writes go
 * through write_if_changed, so a repeated run with nothing new leaves the files untouched. The two
 * text functions touch no files, and the file locations come in through Places.
 */
#include "app/core/url_handler.h"

#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <system_error>

#include "common/autostart/autostart.h"
#include "common/fs/atomic_file.h"
#include "common/fs/paths.h"
#include "common/text/utf8.h"
#include "common/user_dirs.h"

namespace app::url_handler {
namespace {

constexpr std::array<std::string_view, 2> kSchemes = {"x-scheme-handler/kestara",
                                                      "x-scheme-handler/corvane"};
constexpr std::string_view kDefaults = "[Default Applications]";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // A carriage return goes too, so a "[Default Applications]" line with a CRLF ending still equals
  // kDefaults.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Writes `text` to `path` unless the file already holds exactly that.
Result<void> write_if_changed(const std::string& path, std::string_view text) {
  // A failed read, such as a missing file, falls through to the write.
  if (auto old = fs_atomic::read_file(path); old && *old == text) return {};
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  if (ec) return Err(ec.message());
  return fs_atomic::write_file(path, text, 0644);
}

}  // namespace

Result<std::string> render_entry(std::string_view program) {
  const std::string path = text::decode_lossy(program);
  if (autostart::holds_control(path)) return Err("program path holds a control character");
  // MimeType takes its names from kSchemes, the same array the defaults are checked against, so
  // the two cannot drift apart. The launcher puts the clicked link in place of %u.
  return fmt::format(
      "[Desktop Entry]\nType=Application\nName=Corvane\nExec={} %u\nTerminal=false\n"
      "NoDisplay=true\nMimeType={};{};\n",
      autostart::exec_value(path), kSchemes[0], kSchemes[1]);
}

std::string with_default_handlers(std::string_view mimeapps) {
  // Split into lines, find the section and the schemes it already names.
  std::vector<std::string_view> lines;
  // The lines are views into `mimeapps`, not copies. A final newline yields no extra empty line.
  for (std::string_view rest = mimeapps; !rest.empty();) {
    const auto end = rest.find('\n');
    lines.push_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
  std::ptrdiff_t section_end = -1;  // index after the section's last line
  std::array<bool, kSchemes.size()> present{};
  bool inside = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto line = trim(lines[i]);
    if (line.starts_with("[")) {
      // If the section occurs twice, `present` gathers from both and section_end moves to the
      // later one.
      inside = line == kDefaults;
      if (inside) section_end = static_cast<std::ptrdiff_t>(i + 1);
      continue;
    }
    if (!inside) continue;
    // Blank and comment lines do not move the end, so new entries join the last real one. With the
    // header, "a=b", a blank line and "[Other]", section_end is 2 and the additions follow "a=b".
    if (!line.empty() && !line.starts_with("#")) section_end = static_cast<std::ptrdiff_t>(i + 1);
    const auto eq = line.find('=');
    // Only the key counts, so a scheme with whatever value is taken as already chosen.
    for (std::size_t s = 0; s < kSchemes.size(); ++s)
      if (eq != std::string_view::npos && trim(line.substr(0, eq)) == kSchemes[s])
        present[s] = true;
  }
  std::string added;
  for (std::size_t s = 0; s < kSchemes.size(); ++s)
    if (!present[s]) added += fmt::format("{}={}\n", kSchemes[s], kEntryName);
  if (added.empty()) return std::string(mimeapps);

  std::string out;
  // Without the section it is appended whole, after a blank line unless the text was empty.
  if (section_end < 0) {
    out = std::string(mimeapps);
    if (!out.empty() && out.back() != '\n') out += '\n';
    if (!out.empty()) out += '\n';
    return out + std::string(kDefaults) + "\n" + added;
  }
  // Every line gets a newline back, so an unterminated last line cannot run into the added
  // entries.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += lines[i];
    out += '\n';
    if (static_cast<std::ptrdiff_t>(i + 1) == section_end) out += added;
  }
  return out;
}

Places Places::from_env() {
  Places p;
  if (auto data = user_dirs::xdg_home("XDG_DATA_HOME", ".local/share"))
    p.applications_dir = paths::join(*data, "applications");
  if (auto config = user_dirs::xdg_home("XDG_CONFIG_HOME", ".config"))
    p.mimeapps_list = paths::join(*config, "mimeapps.list");
  return p;
}

Result<void> register_handler(const Places& places, std::string_view program) {
  if (places.applications_dir.empty() || places.mimeapps_list.empty())
    return Err("no HOME: no place for the link handler");
  auto entry = render_entry(program);
  if (!entry) return Err(entry.error());
  if (auto w = write_if_changed(paths::join(places.applications_dir, kEntryName), *entry); !w)
    return w;
  // Stays empty when there is no list yet, and the result is then just our section.
  std::string current;
  std::error_code ec;
  if (std::filesystem::exists(places.mimeapps_list, ec)) {
    // A list we cannot read is left alone rather than replaced by ours alone.
    auto old = fs_atomic::read_file(places.mimeapps_list);
    if (!old) return Err(old.error());
    current = std::move(*old);
  }
  return write_if_changed(places.mimeapps_list, with_default_handlers(current));
}

}  // namespace app::url_handler
