/*
 * Decodes request targets and form text into the service's Request, and looks up headers and
 * parameters. split_target cuts at the first '?', decodes the path through percent_decode and
 * hands the rest to parse_form, which adds to the same multimap. One bad escape fails the whole
 * call. Request headers are matched exactly, response headers without regard to case.
 */
#include "service/http/message.h"

#include <algorithm>

namespace service::http {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  return s;
}

}  // namespace

const std::string* Request::header(const std::string& lower_name) const {
  for (const auto& [k, v] : headers)
    if (k == lower_name) return &v;
  return nullptr;
}

const std::string* Request::param(const std::string& name) const {
  // A repeated name has several entries, and find does not promise which of them it returns.
  auto it = query.find(name);
  return it == query.end() ? nullptr : &it->second;
}

void Response::set(const std::string& name, std::string value) {
  // A match keeps its place and the spelling it was first added with; just the value changes.
  for (auto& [k, v] : headers)
    if (lower(k) == lower(name)) {
      v = std::move(value);
      return;
    }
  headers.emplace_back(name, std::move(value));
}

const std::string* Response::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (lower(k) == lower(name)) return &v;
  return nullptr;
}

std::optional<std::string> percent_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Both digits must lie inside `s`: in "%4" i + 2 is 2, the size, so it fails. "%2F" gives 2
      // * 16 + 15 = 47, a slash.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool split_target(std::string_view target, Request& req) {
  auto q = target.find('?');
  std::string_view path = target.substr(0, q);
  auto decoded = percent_decode(path, false);
  if (!decoded) return false;
  req.raw_path = std::string(path);
  req.path = std::move(*decoded);
  req.query.clear();
  return q == std::string_view::npos || parse_form(target.substr(q + 1), req.query);
}

bool parse_form(std::string_view text, std::multimap<std::string, std::string>& out) {
  std::string_view rest = text;
  while (!rest.empty()) {
    // Cutting comes before decoding, so %26 and %3D inside a value stay data. "a=1&&b" gives a =
    // "1" and b = "".
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    auto key = percent_decode(pair.substr(0, eq), true);
    auto value = percent_decode(
        eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1), true);
    // Fields decoded before the bad one stay in `out`.
    if (!key || !value) return false;
    out.emplace(std::move(*key), std::move(*value));
  }
  return true;
}

}  // namespace service::http
