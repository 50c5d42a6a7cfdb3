#pragma once
// The app's own links ("kestara://" and "corvane://", equivalent everywhere) and what opening
// them does to the window.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// Whether `text`, trimmed of white space and with ASCII letters folded, begins with one of the
// app's two schemes.
bool is_app_url(std::string_view text);

// The app links among `args` (argv[0] excluded), trimmed, in order.
std::vector<std::string> app_url_args(const std::vector<std::string>& args);

// The first of `app_url_args`: the deep link the command line hands the web UI.
std::optional<std::string> pending_url_args(const std::vector<std::string>& args);

// The link's host: after the scheme and "//" up to the first "/", "?" or "#", trimmed and folded.
std::string app_url_host(std::string_view url);

// Whether opening these links brings the window forward: some link's host is "apply", "open" or
// "view".
bool opening_shows_window(const std::vector<std::string>& app_urls);

}  // namespace app
