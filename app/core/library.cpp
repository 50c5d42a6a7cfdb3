/*
 * Copies a picked file into a managed folder and passes checked web links to the desktop's opener.
 * An import builds a stamped, cleaned file name, opens its target exclusively, trying numbered
 * names while one is taken, and then moves the bytes across in blocks, removing the partial target
 * when the copy breaks off. Opening a link starts a process only after the checks have answered
 * the trimmed text. Names and links both go through lossy UTF-8 decoding first, because the
 * character walk they share relies on well-formed input.
 */
#include "app/core/library.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "app/core/ui_log.h"
#include "common/fs/paths.h"
#include "common/process/process.h"
#include "common/text/unicode.h"
#include "common/text/utf8.h"
#include "common/user_dirs.h"

namespace app {

namespace {

// The code points of `s` (valid UTF-8) one by one.
template <class F>
void for_each_char(std::string_view s, F f) {
  // The lead byte alone gives the length, and the bytes after it are read unchecked, so malformed
  // or cut-off text would read past the end. For the bytes C3 A9 the length is 2 and the value is
  // (0x03 << 6) | 0x29 = 0xE9.
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k)
      c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    f(c, s.substr(i, len));
    i += len;
  }
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

Result<std::string> import_dir() {
  if (const char* v = std::getenv("KESTARA_IMPORT_DIR")) return std::string(v);
  if (auto cache = user_dirs::cache_home()) return paths::join(*cache, "kestara/media-import");
  return Err("no HOME: no managed imports dir");
}

// Replacement comes before trimming, so a trailing tab ends up as "_" while a trailing space is
// dropped. With stamp 12, "a/b:c.png" becomes "12-a_b_c.png".
Result<std::string> import_file_name(std::string_view base, std::uint64_t stamp_ms) {
  std::string cleaned;
  for_each_char(text::decode_lossy(base), [&](char32_t c, std::string_view bytes) {
    if (is_control(c) || c == '/' || c == ':' || c == '\\')
      cleaned.push_back('_');
    else
      cleaned.append(bytes);
  });
  const std::string_view name = unicode::trim_ws(cleaned);
  if (name.empty() || name == "." || name == "..") return Err("copy failed: unnamed file");
  return fmt::format("{}-{}", stamp_ms, name);
}

// The number goes before the last dot: "5-clip.mp4" with 2 gives "5-clip-2.mp4". A name without a
// dot, or with nothing after its last one, gets the number at the end.
std::string numbered_name(std::string_view name, unsigned n) {
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos && dot + 1 < name.size())
    return fmt::format("{}-{}.{}", name.substr(0, dot), n, name.substr(dot + 1));
  return fmt::format("{}-{}", name, n);
}

Result<std::string> import_to_library(const std::string& src, const std::string& dir,
                                      std::uint64_t stamp_ms) {
  // stat follows symbolic links, so a link to a regular file is accepted, while folders, pipes and
  // devices are refused.
  struct stat st;
  if (::stat(src.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return Err(fmt::format("not a file: {}", src));
  const auto base = paths::file_name(src);
  if (!base) return Err("copy failed: unnamed file");
  auto name = import_file_name(*base, stamp_ms);
  if (!name) return Err(name.error());
  std::string error;
  if (!make_dirs(dir, &error)) return Err("copy failed: " + error);
  const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Err("copy failed: " + system_error_text(errno));
  std::string target = paths::join(dir, *name);
  int out;
  // The plain name is tried first, then "-1", "-2" and so on. Only EEXIST leads to another try;
  // other errors end the loop with `out` negative. O_EXCL makes the check and the creation one
  // step, so a file that is already there is never overwritten.
  for (unsigned n = 1;; ++n) {
    out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
    if (out >= 0 || errno != EEXIST) break;
    target = paths::join(dir, numbered_name(*name, n));
  }
  if (out < 0) {
    // errno is saved before close, which may overwrite it.
    const int e = errno;
    ::close(in);
    return Err("copy failed: " + system_error_text(e));
  }
  char buf[1 << 16];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    // A failed write leaves the loop at once, so errno still holds its cause when it is saved
    // below.
    if (!write_all(out, std::string_view(buf, static_cast<std::size_t>(n)))) {
      ok = false;
      break;
    }
  }
  const int e = errno;
  ::close(in);
  ::close(out);
  if (!ok) {
    ::unlink(target.c_str());
    return Err("copy failed: " + system_error_text(e));
  }
  if (!text::is_utf8(target)) return Err("managed path is not valid UTF-8");
  return target;
}

Result<std::string> check_external_url(std::string_view url) {
  const std::string decoded = text::decode_lossy(url);
  const std::string trimmed(unicode::trim_ws(decoded));
  // The limit counts bytes after trimming, so 2048 is accepted and 2049 refused.
  if (trimmed.empty() || trimmed.size() > 2048) return Err("invalid url length");
  bool bad = false;
  for_each_char(trimmed, [&](char32_t c, std::string_view) {
    if (is_control(c) || unicode::is_white_space(c)) bad = true;
  });
  if (bad) return Err("invalid url characters");
  std::string lower = trimmed.substr(0, 8);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower != "https://" || trimmed.size() <= 8) return Err("only https:// urls are allowed");
  return trimmed;
}

Result<void> open_external_url(std::string_view url) {
  auto checked = check_external_url(url);
  if (!checked) return Err(checked.error());
  auto child = process::spawn(process::Spec({"xdg-open", *checked}, process::Stdio::null()));
  if (!child) return Err("failed to open url: " + child.error());
  return {};  // the reaper collects it
}

}  // namespace app
