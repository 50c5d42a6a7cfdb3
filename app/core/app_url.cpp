/*
 * Recognises the app's links and picks out the part that decides what the window does. The
 * functions trim and fold their input themselves, so callers may pass raw text. Folding touches
 * ASCII letters only, and links are handed on in their original case.
 */
#include "app/core/app_url.h"

#include <algorithm>

#include "common/text/unicode.h"
#include "common/text/utf8.h"

namespace app {

namespace {

std::string trimmed(std::string_view text) {
  return std::string(unicode::trim_ws(text::decode_lossy(text)));
}

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

bool is_app_url(std::string_view text) {
  const std::string s = ascii_lower(trimmed(text));
  return s.starts_with("kestara://") || s.starts_with("corvane://");
}

std::vector<std::string> app_url_args(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (std::size_t i = 1; i < args.size(); ++i)
    if (is_app_url(args[i])) out.push_back(trimmed(args[i]));
  return out;
}

std::optional<std::string> pending_url_args(const std::vector<std::string>& args) {
  auto urls = app_url_args(args);
  if (urls.empty()) return std::nullopt;
  return urls.front();
}

std::string app_url_host(std::string_view url) {
  const std::string s = trimmed(url);
  std::string_view rest = std::string_view(s).substr(std::min<std::size_t>(10, s.size()));
  rest = rest.substr(0, rest.find_first_of("/?#"));
  return ascii_lower(trimmed(rest));
}

bool opening_shows_window(const std::vector<std::string>& app_urls) {
  return std::any_of(app_urls.begin(), app_urls.end(), [](const std::string& u) {
    const std::string host = app_url_host(u);
    return host == "apply" || host == "open" || host == "view";
  });
}

}  // namespace app
