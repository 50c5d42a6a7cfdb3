/*
 * Answers a request for a local file with its bytes, whole or in ranges, or with an HTTP error
 * status. The handler decodes the path, checks it against the scope, opens the file and works from
 * that one descriptor for size, type and content. The type comes from the first 8 KiB, which also
 * serve as the body of a smaller file. Ranges pass through `parse_range` as (start, length) pairs,
 * become inclusive bounds, and are then checked and cut before anything is read for them. Ordinary
 * refusals are responses; an `Err` means an unexpected system or read failure.
 */
#include "app/core/asset.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>

#include "app/core/ui_log.h"
#include "common/fs/paths.h"
#include "common/text/utf8.h"

namespace app::asset {

namespace {

// Refuses control characters, among them the CR and LF that would end a header line. The unsigned
// loop variable makes bytes from 0x80 up compare above 0x7E, so they are refused too.
bool is_header_value(std::string_view v, bool allow_tab) {
  for (unsigned char c : v)
    if ((c < 0x20 && !(allow_tab && c == '\t')) || c > 0x7E) return false;
  return true;
}

std::optional<std::uint64_t> number(std::string_view s) {
  // Nineteen digits reach at most 9,999,999,999,999,999,999, which fits in 64 bits, so the sum
  // below cannot overflow.
  if (s.empty() || s.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Reads `n` bytes at `offset`; false on a read failure or a file that shrank.
bool read_at(int fd, std::uint64_t offset, std::uint64_t n, std::string& out) {
  // Appends after what `out` already holds, which lets multipart bodies grow part by part. On
  // failure `out` keeps its enlarged size, so callers must discard it.
  const std::size_t base = out.size();
  out.resize(base + n);
  std::uint64_t done = 0;
  while (done < n) {
    const ssize_t r =
        ::pread(fd, out.data() + base + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += static_cast<std::uint64_t>(r);
  }
  return true;
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// Names match without regard to case and the first spelling stays. A second call replaces the
// value, as when the multipart type takes the place of the file's own.
void Response::set(std::string_view name, std::string value) {
  for (auto& [k, v] : headers)
    if (lower(k) == lower(name)) {
      v = std::move(value);
      return;
    }
  headers.emplace_back(std::string(name), std::move(value));
}

std::optional<std::string> Response::get(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (lower(k) == lower(name)) return v;
  return std::nullopt;
}

Scope Scope::under(const std::string& root) {
  char buf[PATH_MAX];
  // A root that cannot be resolved is kept as written.
  return {::realpath(root.c_str(), buf) ? std::string(buf) : root};
}

bool Scope::allows(const std::string& path) const {
  char buf[PATH_MAX];
  std::string canonical = path;
  if (::realpath(path.c_str(), buf) != nullptr) {
    canonical = buf;
  } else if (errno != ENOENT) {
    return false;  // cannot be examined
  } else if (root) {
    return false;  // a missing path cannot be shown to lie inside the root
  }
  // With no root, a missing path is allowed too, so that opening it can give 404 rather than 403.
  if (!root) return true;
  // The added "/" makes the match end at a folder boundary: root "/a/b" admits "/a/b/c" but not
  // "/a/bc".
  return canonical == *root || canonical.starts_with(*root + "/");
}

std::string percent_decode(std::string_view s) {
  std::string out;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both hex digits must be present, otherwise the "%" is copied as it stands. Output is not
    // decoded again: "%2541" becomes "%41".
    if (s[i] == '%' && i + 2 < s.size() + 0 && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return text::decode_lossy(out);
}

std::optional<std::vector<std::pair<std::uint64_t, std::uint64_t>>> parse_range(
    std::string_view header, std::uint64_t length) {
  header = trim_spaces(header);
  if (!header.starts_with("bytes=")) return std::nullopt;
  header.remove_prefix(6);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  while (true) {
    const auto comma = header.find(',');
    const std::string_view item = trim_spaces(header.substr(0, comma));
    const auto dash = item.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view a = item.substr(0, dash), b = item.substr(dash + 1);
    if (a.empty()) {
      const auto n = number(b);
      if (!n) return std::nullopt;
      // For "-500" on a 200-byte file this takes 200 and yields (0, 200).
      const std::uint64_t take = std::min(*n, length);
      out.emplace_back(length - take, take);
    } else {
      const auto start = number(a);
      if (!start) return std::nullopt;
      std::uint64_t end;
      if (b.empty()) {
        if (*start >= length) {
          // An open range that starts at or past the end is well formed but empty. Its zero length
          // makes the handler drop it instead of failing the whole header.
          out.emplace_back(*start, 0);
          goto next;
        }
        end = length - 1;
      } else {
        const auto e = number(b);
        if (!e || *e < *start) return std::nullopt;
        // On a 1000-byte file "0-9999" ends at 999 and yields (0, 1000). A start past the end is
        // left unclamped, for the handler to judge unsatisfiable.
        end = *start < length ? std::min(*e, length - 1) : *e;
      }
      out.emplace_back(*start, end - *start + 1);
    }
  next:
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return out;
}

std::string random_boundary() {
  unsigned char bytes[30];
  std::string out;
  if (::getrandom(bytes, sizeof bytes, 0) == static_cast<ssize_t>(sizeof bytes)) {
    // Bytes below 16 give a single digit, so the boundary is 30 to 60 characters long.
    for (unsigned char b : bytes) out += fmt::format("{:x}", b);
    return out;
  }
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return fmt::format("kestaraboundary{:x}", ns);
}

Response range_not_satisfiable(std::uint64_t length) {
  Response r;
  r.status = 416;
  r.set("Content-Range", fmt::format("bytes */{}", length));
  return r;
}

// Leading bytes win over the extension, so a PNG named "a.jpg" is still "image/png". Formats
// without a signature here, such as SVG or CSS, depend on the extension.
std::string content_type(std::string_view head, std::string_view path) {
  auto starts = [&](std::string_view magic, std::size_t at = 0) {
    return head.size() >= at + magic.size() && head.substr(at, magic.size()) == magic;
  };
  const auto ext = lower(paths::extension(paths::file_name(path).value_or("")).value_or(""));
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("\xFF\xD8\xFF")) return "image/jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  if (starts("RIFF") && starts("WEBP", 8)) return "image/webp";
  // WebM and Matroska files share this signature, so the extension has to decide.
  if (starts("\x1A\x45\xDF\xA3")) return ext == "mkv" ? "video/x-matroska" : "video/webm";
  // Must come before the plain "ftyp" test, which would match QuickTime files as well.
  if (starts("ftypqt", 4)) return "video/quicktime";
  if (starts("ftyp", 4)) return "video/mp4";
  if (starts("%PDF-")) return "application/pdf";
  static const std::pair<std::string_view, std::string_view> by_ext[] = {
      {"png", "image/png"},        {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},        {"webp", "image/webp"},     {"bmp", "image/bmp"},
      {"svg", "image/svg+xml"},    {"heic", "image/heic"},     {"mp4", "video/mp4"},
      {"m4v", "video/mp4"},        {"mov", "video/quicktime"}, {"webm", "video/webm"},
      {"mkv", "video/x-matroska"}, {"txt", "text/plain"},      {"json", "application/json"},
      {"css", "text/css"},         {"js", "text/javascript"},  {"html", "text/html"},
  };
  for (const auto& [e, type] : by_ext)
    if (ext == e) return std::string(type);
  return "text/html";
}

Result<Response> asset_preview_handler(const Request& request, const Scope& scope,
                                       std::string_view origin) {
  // Only one leading "/" is removed, so "/%2Fhome%2Fa.png" decodes to the absolute path
  // "/home/a.png".
  const std::string path =
      percent_decode(request.path.substr(request.path.starts_with("/") ? 1 : 0));
  Response r;
  // Set before the checks, so that the 403, 404 and 413 answers carry it as well.
  if (is_header_value(origin, true)) r.set("Access-Control-Allow-Origin", std::string(origin));
  const auto forbidden = [&] {
    r.status = 403;
    return r;
  };
  for (auto c : paths::components(path))
    if (c == "..") return forbidden();  // before the file system is touched
  if (!scope.allows(path)) return forbidden();
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      r.status = 404;
      return r;
    }
    if (errno == EACCES || errno == EPERM) return forbidden();
    return Err(system_error_text(errno));
  }
  struct stat st;
  // Asking the descriptor rather than the path describes the very file that will be read.
  if (::fstat(file.fd, &st) != 0) return Err(system_error_text(errno));
  if (!S_ISREG(st.st_mode)) {
    r.status = 404;
    return r;
  }
  const auto length = static_cast<std::uint64_t>(st.st_size);
  std::string head;
  if (!read_at(file.fd, 0, std::min<std::uint64_t>(length, 8192), head)) return Err("read failed");
  const std::string type = content_type(head, path);
  r.set("Content-Type", type);

  // A Range header with unusable characters is ignored and the whole file is served; one that is
  // readable but malformed gets 416.
  const bool usable_range = request.range && is_header_value(*request.range, true);
  if (!usable_range) {
    // HEAD reports the full length even above `kMaxBody`, because no body is read.
    if (request.method == "HEAD") {
      r.set("Content-Length", std::to_string(length));
      return r;
    }
    if (length > kMaxBody) {
      r.status = 413;
      return r;
    }
    if (length < 8192)
      r.body = std::move(head);
    else if (!read_at(file.fd, 0, length, r.body))
      return Err("read failed");
    r.set("Content-Length", std::to_string(r.body.size()));
    return r;
  }
  r.set("Accept-Ranges", "bytes");
  r.set("Access-Control-Expose-Headers", "content-range");
  const auto parsed = parse_range(*request.range, length);
  if (!parsed) return range_not_satisfiable(length);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;  // inclusive
  for (const auto& [start, len] : *parsed) {
    // Besides empty ranges this drops those whose last byte would pass the 64-bit maximum, so the
    // addition below cannot wrap.
    if (len == 0 || start > UINT64_MAX - (len - 1)) continue;
    ranges.emplace_back(start, start + len - 1);
  }
  const auto satisfiable = [&](const std::pair<std::uint64_t, std::uint64_t>& g) {
    return g.first < length && g.second < length && g.second >= g.first;
  };
  const auto cut = [](std::pair<std::uint64_t, std::uint64_t> g) {
    // A request for bytes 0-4999999 is cut to 0-1023999, which is 1,024,000 bytes; Content-Range
    // tells the client where the piece ended.
    g.second = g.first + std::min(g.second - g.first, kMaxRange - 1);
    return g;
  };
  if (ranges.empty()) return range_not_satisfiable(length);
  // Counted after empty ranges are dropped: "bytes=0-0,5000-" on a 1000-byte file is answered as
  // the single range 0-0. A lone unsatisfiable range gives 416, while among several it is just
  // left out.
  if (ranges.size() == 1) {
    if (!satisfiable(ranges[0])) return range_not_satisfiable(length);
    const auto [start, end] = cut(ranges[0]);
    if (request.method != "HEAD" && !read_at(file.fd, start, end - start + 1, r.body))
      return Err("read failed");
    r.set("Content-Range", fmt::format("bytes {}-{}/{}", start, end, length));
    r.set("Content-Length", std::to_string(end - start + 1));
    r.status = 206;
    return r;
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> kept;
  std::uint64_t total = 0;
  for (const auto& g : ranges)
    if (satisfiable(g)) {
      kept.push_back(cut(g));
      total += kept.back().second - kept.back().first + 1;
    }
  if (kept.empty()) return range_not_satisfiable(length);
  // Overlapping ranges are sent as often as asked; their sum is bounded like a whole file.
  if (total > kMaxBody) {
    r.status = 413;
    return r;
  }
  const std::string boundary = random_boundary();
  r.set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  for (const auto& [start, end] : kept) {
    r.body += fmt::format("\r\n--{}\r\ncontent-type: {}\r\ncontent-range: bytes {}-{}/{}\r\n\r\n",
                          boundary, type, start, end, length);
    if (!read_at(file.fd, start, end - start + 1, r.body)) return Err("read failed");
  }
  r.body += fmt::format("\r\n--{}--\r\n", boundary);
  r.set("Content-Length", std::to_string(r.body.size()));
  r.status = 206;
  // The body is built for HEAD too, since Content-Length must count the part headers and
  // boundaries; only then is it emptied.
  if (request.method == "HEAD") r.body.clear();
  return r;
}

}  // namespace app::asset
