/*
 * Puts one file of the collection into the media cache, by copying a bundled file or by running
 * curl. Both ways write a uniquely named part file in the cache folder and end in the same rename,
 * so a reader of the target path sees either nothing or a whole file. A mutex per target keeps
 * threads of this process from staging the same file twice. The download half also works alone,
 * with a part path chosen by its caller.
 */
#include "app/core/staging.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "app/core/files.h"
#include "app/core/service_origin.h"
#include "app/core/ui_log.h"
#include "common/fs/paths.h"
#include "common/process/process.h"
#include "common/runtime_dir.h"
#include "common/text/unicode.h"
#include "common/text/utf8.h"
#include "common/user_dirs.h"

namespace app::duskline {

namespace {

// Empty files count as missing here, so a zero-byte target or candidate is passed over and staged
// anew.
std::optional<std::uint64_t> nonempty_file_size(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
    return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

// Used while curl is still running: a part file that does not exist yet simply reads as 0 bytes.
std::uint64_t file_size_or_zero(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// The part file lies in the cache folder itself because rename cannot cross filesystems. Process
// id and time in the name keep other processes and earlier leftovers apart.
std::string part_file_name(const std::string& cache_dir, const std::string& name) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return paths::join(cache_dir,
                     fmt::format(".part-duskline-{}-{}-{}", name, ::getpid(), ns < 0 ? 0 : ns));
}

// Entries are never removed and the map is never freed, so a returned reference stays valid for
// the rest of the process, even during static destruction. map_mu guards only the lookup; the
// caller locks the returned mutex afterwards, so work on one target does not hold up another.
std::mutex& target_lock(const std::string& target) {
  static std::mutex map_mu;
  static auto* locks = new std::map<std::string, std::unique_ptr<std::mutex>>();
  std::lock_guard lock(map_mu);
  auto& slot = (*locks)[text::decode_lossy(target)];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

// Consumes the part file: it either becomes the target or is deleted. The size check comes first
// so that an empty result never replaces anything.
Result<std::string> finalize_staged_file(const std::string& part, const std::string& target) {
  if (!nonempty_file_size(part)) {
    ::unlink(part.c_str());
    return Err("staged file is empty");
  }
  if (::rename(part.c_str(), target.c_str()) != 0) {
    // errno is saved before unlink, which may overwrite it.
    const int e = errno;
    ::unlink(part.c_str());
    return Err("failed to finalize staged wallpaper: " + system_error_text(e));
  }
  return target;
}

// Failure gives an empty or shortened text instead of an error. That suits polling a header file
// curl may not have created yet: no text means no known total.
std::string read_file(const std::string& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

// On failure a partly written `to` can remain; the caller removes it.
Result<void> copy_file(const std::string& from, const std::string& to) {
  struct stat st;
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0 || ::fstat(in, &st) != 0) {
    const int e = errno;
    if (in >= 0) ::close(in);
    return Err(system_error_text(e));
  }
  // The copy takes over the source's permission bits, less what the umask removes.
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    return Err(system_error_text(e));
  }
  char buf[1 << 16];
  int error = 0;
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    // A read interrupted by a signal has moved no data and is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    if (!write_all(out, std::string_view(buf, static_cast<std::size_t>(n)))) {
      error = errno;
      break;
    }
  }
  ::close(in);
  ::close(out);
  if (error) return Err(system_error_text(error));
  return {};
}

}  // namespace

Result<void> curl_download(const std::string& url, const std::string& part,
                           const Progress& progress) {
  // The absolute path is preferred; the bare name leaves the search to PATH.
  const std::string program = nonempty_file_size("/usr/bin/curl") ? "/usr/bin/curl" : "curl";
  // Headers go to a side file next to the part, which the polling loop reads for the total. A
  // leftover from an earlier run is deleted first, or its length would be reported for this
  // download.
  const std::string headers = part + ".headers";
  ::unlink(headers.c_str());
  // --globoff: brackets and braces in a name are no URL patterns; "--" ends the options.
  auto child = process::spawn(
      process::Spec({program, "-fsSL", "--globoff", "--connect-timeout", "15", "--max-time", "180",
                     "-D", headers, "-o", part, "--", url},
                    process::Stdio::null(), process::Stdio::null(), process::Stdio::pipe()));
  if (!child) return Err("failed to start curl: " + child.error());
  // stderr is read by a helper so a chatty curl never blocks on a full pipe.
  std::string err_text;
  // The thread writes err_text and uses child by reference, so err_text may be read only after the
  // join below.
  std::thread reader([&] { err_text = child->read_stderr(); });
  // The outer optional means nothing was reported yet, so the first poll reports even 0 bytes with
  // no total. After that only a changed size or total is reported.
  std::optional<std::pair<std::uint64_t, std::optional<std::uint64_t>>> last;
  std::optional<int> status;
  while (!(status = child->try_wait())) {
    if (progress) {
      const std::pair current{file_size_or_zero(part),
                              content_length_from_headers(read_file(headers))};
      if (current != last) {
        progress(current.first, current.second);
        last = current;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  reader.join();
  ::unlink(headers.c_str());
  if (process::exited_ok(*status)) return {};
  // Message text that is not valid UTF-8 is dropped whole, and the error then names the exit
  // status instead.
  const std::string trimmed(unicode::trim_ws(text::is_utf8(err_text) ? err_text : std::string()));
  if (!trimmed.empty()) return Err("download failed: " + trimmed);
  return Err(fmt::format("download failed ({})", process::describe_status(*status)));
}

Result<std::string> validate_rel_path(std::string_view rel) {
  const auto invalid = [&] { return Err(fmt::format("invalid duskline resource path: {}", rel)); };
  if (!rel.starts_with("duskline/")) return invalid();
  // 9 is the length of "duskline/". What follows may contain no further slash, so the name cannot
  // reach outside the cache folder: "duskline/dawn.jpg" gives "dawn.jpg", while "duskline/a/b.jpg"
  // and "duskline/../x" are refused.
  const std::string_view name = rel.substr(9);
  if (name.empty() || name[0] == '.') return invalid();
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_';
    if (!ok) return invalid();
  }
  return std::string(name);
}

// Null, blank and non-UTF-8 values all lead to the default base.
std::string base_url_from(const char* env_value) {
  if (env_value != nullptr && text::is_utf8(env_value)) {
    const auto trimmed = unicode::trim_ws(env_value);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return service_origin() + "/dl";
}

// With base "host/dl//" and rel "duskline/a.jpg" the result is "host/dl/duskline/a.jpg".
std::string download_url(std::string_view base, std::string_view rel) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return fmt::format("{}/{}", base, rel);
}

// curl follows redirects and dumps the headers of each response into one text, so later values
// replace earlier ones: a redirect with length 154 followed by a response with 5000 gives 5000.
// Malformed or zero values are skipped and leave the earlier total in place.
std::optional<std::uint64_t> content_length_from_headers(std::string_view headers) {
  std::optional<std::uint64_t> total;
  while (!headers.empty()) {
    const auto nl = headers.find('\n');
    std::string_view line = headers.substr(0, nl);
    headers = nl == std::string_view::npos ? std::string_view() : headers.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string key(unicode::trim_ws(line.substr(0, colon)));
    for (char& c : key)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (key != "content-length") continue;
    std::string_view value = unicode::trim_ws(line.substr(colon + 1));
    if (!value.empty() && value[0] == '+') value.remove_prefix(1);
    // The largest 64-bit number has 20 digits, so longer values are not parsed.
    if (value.empty() || value.size() > 20) continue;
    std::uint64_t n = 0;
    bool ok = true;
    for (char c : value) {
      // Tests before multiplying whether n * 10 + digit still fits. For 18446744073709551615 the
      // last step passes exactly; with a final 6 the limit drops by one and the value is refused.
      if (c < '0' || c > '9' || n > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) {
        ok = false;
        break;
      }
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (ok && n > 0) total = n;
  }
  return total;
}

StageInputs resolve_stage_inputs(std::string_view rel) {
  StageInputs in;
  // The first source that answers wins: the environment, the user's cache folder, then the runtime
  // directory. If none does, cache_dir stays empty.
  const char* env_cache = std::getenv("KESTARA_MEDIA_CACHE_DIR");
  if (env_cache != nullptr && *env_cache != '\0')
    in.cache_dir = env_cache;
  else if (auto cache = user_dirs::cache_home())
    in.cache_dir = paths::join(*cache, "kestara/media");
  else if (auto rt = runtime_dir::path())
    in.cache_dir = paths::join(*rt, "kestara/media");
  if (auto shipped = files::resolve_resource(files::resource_dir(), rel))
    in.resource_candidates.push_back(std::move(*shipped));
  in.base_url = base_url_from(std::getenv("CORVANE_DUSKLINE_CDN"));
  return in;
}

// A target already in the cache is answered without locking or progress reports.
Result<std::string> stage_into_cache_with_progress(const std::string& cache_dir,
                                                   std::string_view rel,
                                                   const std::vector<std::string>& candidates,
                                                   const std::string& base_url,
                                                   const Progress& progress) {
  const auto name = validate_rel_path(rel);
  if (!name) return Err(name.error());
  const std::string target = paths::join(cache_dir, "duskline-" + *name);
  if (nonempty_file_size(target)) return target;
  std::lock_guard lock(target_lock(target));
  // Another thread may have staged the file while this one waited for the lock.
  if (nonempty_file_size(target)) return target;
  std::string error;
  if (!make_dirs(cache_dir, &error)) return Err("failed to create media cache dir: " + error);
  // The first non-empty candidate decides: if copying it fails, the error is returned and no
  // download is tried.
  for (const auto& candidate : candidates) {
    if (!nonempty_file_size(candidate)) continue;
    const std::string part = part_file_name(cache_dir, *name);
    if (auto copied = copy_file(candidate, part); !copied) {
      ::unlink(part.c_str());
      return Err("failed to stage bundled wallpaper: " + copied.error());
    }
    return finalize_staged_file(part, target);
  }
  const std::string part = part_file_name(cache_dir, *name);
  if (auto downloaded = curl_download(download_url(base_url, rel), part, progress); !downloaded) {
    ::unlink(part.c_str());
    return Err(downloaded.error());
  }
  auto staged = finalize_staged_file(part, target);
  // Polling can miss the last bytes, so one closing report with equal size and total marks
  // completion.
  if (staged && progress) {
    if (const auto size = nonempty_file_size(target)) progress(*size, *size);
  }
  return staged;
}

}  // namespace app::duskline
