/*
 * Splits, compares and rebuilds paths purely as text. Splitting returns views into the caller's
 * string, and the comparison and file-name rules rest on that one split, so repeated slashes and
 * "." parts are treated alike in them. The caller's string must outlive the views.
 */
#include "common/fs/paths.h"

#include <algorithm>

namespace paths {

std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  if (!p.empty() && p.front() == '/') out.emplace_back("/");
  std::size_t start = 0;
  // The bound includes p.size(), where the part is empty and is dropped. For "a//b" the parts are
  // "a", "" and "b", and start then becomes 5, which ends the loop.
  while (start <= p.size()) {
    const std::size_t end = std::min(p.find('/', start), p.size());
    const std::string_view part = p.substr(start, end - start);
    if (!part.empty() && part != ".") out.push_back(part);
    start = end + 1;
  }
  return out;
}

bool same_path(std::string_view a, std::string_view b) { return components(a) == components(b); }

std::optional<std::string_view> file_name(std::string_view p) {
  const auto parts = components(p);
  if (parts.empty() || parts.back() == "/" || parts.back() == "..") return std::nullopt;
  return parts.back();
}

std::optional<std::string_view> extension(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == file_name.size()) return std::nullopt;
  return file_name.substr(dot + 1);
}

std::string join(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  std::string out(dir);
  out += '/';
  out += name;
  return out;
}

std::string with_file_name(std::string_view p, std::string_view name) {
  if (!file_name(p)) return join(p, name);
  // The file name is the last component, so everything before its first byte is its directory.
  const std::string_view last = components(p).back();
  // The pointer difference is valid because the component is a view into p. For "d/f.json/" it is
  // 2, so dir is "d/".
  const std::string_view dir = p.substr(0, static_cast<std::size_t>(last.data() - p.data()));
  return join(dir, name);
}

}  // namespace paths
