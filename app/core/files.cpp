#include "app/core/files.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/core/daemon.h"
#include "app/core/install.h"
#include "common/fs/paths.h"
#include "common/text/utf8.h"

namespace app::files {
namespace {

std::string system_error(int err) { return std::strerror(err); }  // NOLINT(concurrency-mt-unsafe)

double mtime_ms_of(const struct stat& st) {
  return static_cast<double>(st.st_mtim.tv_sec) * 1000.0 +
         static_cast<double>(st.st_mtim.tv_nsec / 1000000);
}

}  // namespace

Result<std::vector<Entry>> read_dir(const std::string& path) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
  if (!dir) return Err(fmt::format("read_dir failed: {}", system_error(errno)));
  std::vector<Entry> out;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (e == nullptr) {
      if (errno != 0) return Err(fmt::format("read_dir failed: {}", system_error(errno)));
      break;
    }
    const std::string name = e->d_name;
    if (name == "." || name == ".." || !text::is_utf8(name)) continue;
    const std::string full = paths::join(path, name);
    Entry entry{name};
    struct stat own {};
    if (::lstat(full.c_str(), &own) == 0) entry.is_symlink = S_ISLNK(own.st_mode);
    struct stat target {};
    if (::stat(full.c_str(), &target) == 0) {
      entry.is_file = S_ISREG(target.st_mode);
      entry.is_directory = S_ISDIR(target.st_mode);
    }
    out.push_back(std::move(entry));
  }
  return out;
}

Result<Facts> stat_path(const std::string& path) {
  struct stat own {};
  if (::lstat(path.c_str(), &own) != 0)
    return Err(fmt::format("stat failed: {}", system_error(errno)));
  Facts facts;
  facts.is_symlink = S_ISLNK(own.st_mode);
  struct stat target {};
  const struct stat& seen = ::stat(path.c_str(), &target) == 0 ? target : own;
  facts.is_file = &seen == &target && S_ISREG(target.st_mode);
  facts.is_directory = &seen == &target && S_ISDIR(target.st_mode);
  facts.size = static_cast<std::uint64_t>(seen.st_size);
  facts.mtime_ms = mtime_ms_of(seen);
  return facts;
}

std::string resource_dir() {
  if (const char* env = std::getenv("KESTARA_RESOURCE_DIR"); env != nullptr && *env != '\0')
    return env;
  const auto exe = own_executable();
  if (!exe) return {};
  if (const auto bundle = find_bundle(*exe); bundle && sits_in_bundle(*exe, *bundle))
    return paths::join(*bundle, "Contents/Resources");
  const auto parent = [](std::string_view p) { return p.substr(0, p.rfind('/')); };
  return paths::join(parent(parent(*exe)), "share/kestara");
}

Result<std::string> resolve_resource(const std::string& dir, std::string_view rel) {
  const auto missing = [&] { return Err(fmt::format("resource not found: {}", rel)); };
  if (dir.empty() || rel.empty() || rel.front() == '/') return missing();
  for (std::string_view rest = rel;;) {
    const auto slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") return missing();
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::unique_ptr<char, void (*)(void*)> root(::realpath(dir.c_str(), nullptr), std::free);
  std::unique_ptr<char, void (*)(void*)> file(
      ::realpath(paths::join(dir, std::string(rel)).c_str(), nullptr), std::free);
  if (!root || !file) return missing();
  const std::string base = root.get();
  const std::string resolved = file.get();
  if (!resolved.starts_with(base + "/")) return missing();
  struct stat st {};
  if (::stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return missing();
  return resolved;
}

std::vector<std::string> paths_from_uri_list(std::string_view list) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::string> paths;
  while (!list.empty()) {
    const auto end = list.find('\n');
    std::string_view line = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view{} : list.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    std::string_view rest;
    if (line.starts_with("file:///"))
      rest = line.substr(7);
    else if (line.starts_with("file://localhost/"))
      rest = line.substr(16);
    else
      continue;
    std::string path;
    bool ok = true;
    for (std::size_t i = 0; i < rest.size() && ok; ++i) {
      if (rest[i] != '%') {
        path += rest[i];
        continue;
      }
      const int hi = i + 2 < rest.size() ? hex(rest[i + 1]) : -1;
      const int lo = i + 2 < rest.size() ? hex(rest[i + 2]) : -1;
      ok = hi >= 0 && lo >= 0 && (hi | lo) != 0;
      path += static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (ok && text::is_utf8(path)) paths.push_back(std::move(path));
  }
  return paths;
}

}  // namespace app::files
