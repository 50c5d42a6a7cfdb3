#pragma once
// The asset preview protocol: local files for the page's pictures and videos, whole, by one byte
// range or by several (multipart). One pure handler serves both front ends (the `asset:` scheme
// and the loopback server); admission and the 8 s deadline are `AssetAdmission`'s.
//
// Range rules (ours): the header is "bytes=" and a comma-separated list of "a-b", "a-" (to the
// end) or "-n" (the last n bytes, all of a shorter file); spaces around items are allowed. An end
// past the file is clamped to its last byte; "a-b" with b < a or anything else malformed fails the
// whole header (416). Each range is cut to 1,024,000 bytes; ranges are neither merged nor
// reordered.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace app::asset {

inline constexpr std::uint64_t kMaxRange = 1'024'000;
inline constexpr std::uint64_t kMaxBody = 134'217'728;  // 128 MiB

struct Request {
  std::string method;                // "GET" or "HEAD"
  std::string path;                  // percent-encoded, with its leading "/", no query
  std::optional<std::string> range;  // the Range header
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  void set(std::string_view name, std::string value);
  std::optional<std::string> get(std::string_view name) const;
};

// The folders the protocol may read: everything ("**") or one root. A path is matched after its
// links are resolved, so a link cannot lead out of the root.
struct Scope {
  std::optional<std::string> root;  // none: every path
  static Scope everything() { return {}; }
  static Scope under(const std::string& root);
  bool allows(const std::string& path) const;
};

// "%XX" decoded to bytes, the result read as UTF-8 (invalid sequences replaced).
std::string percent_decode(std::string_view s);

// (start, length) pairs of the header against a file of `length` bytes; none when malformed.
std::optional<std::vector<std::pair<std::uint64_t, std::uint64_t>>> parse_range(
    std::string_view header, std::uint64_t length);

// 30 random bytes in lower-case hex without leading zeros.
std::string random_boundary();

// 416 with "Content-Range: bytes */<length>".
Response range_not_satisfiable(std::uint64_t length);

// The content type by leading bytes, then by extension, else "text/html".
std::string content_type(std::string_view head, std::string_view path);

// The handler: blocking; an error is an internal failure (500).
Result<Response> asset_preview_handler(const Request& request, const Scope& scope,
                                       std::string_view origin);

}  // namespace app::asset
