#include "engine/downloads/transfer.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <vector>

#include "common/fs/paths.h"

namespace download {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kReadBuffer = 256 * 1024;
constexpr std::size_t kWriteBuffer = 512 * 1024;
constexpr auto kPublishEvery = std::chrono::milliseconds(250);
// The free space is read again after each MiB received, not per read.
constexpr std::uint64_t kSpaceCheckEvery = 1024 * 1024;

std::string system_error() { return std::strerror(errno); }

Failed retryable(std::string message) { return {{std::move(message), false}}; }
Failed permanent(std::string message) { return {{std::move(message), true}}; }

std::optional<std::uint64_t> file_size(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

// The refusal of a download that would leave less than the cache's free margin on its file
// system, `received` bytes of it being on disk: with a known total the bytes still to come count
// as taken already; without one only what has come counts. Unreadable free space refuses nothing.
std::optional<Failed> short_of_space(const MediaCache& cache, std::uint64_t received,
                                     std::optional<std::uint64_t> total) {
  const auto available = cache.free_bytes();
  if (!available) return std::nullopt;
  const std::uint64_t margin = cache.free_margin_bytes;
  const std::uint64_t coming = total ? *total - std::min(*total, received) : 0;
  if (*available >= margin && *available - margin >= coming) return std::nullopt;
  if (total)
    return permanent(fmt::format(
        "not enough disk space: the download needs {} more bytes, {} bytes are free and {} must "
        "stay free",
        coming, *available, margin));
  return permanent(fmt::format(
      "not enough disk space: {} bytes received, {} bytes are free and {} must stay free", received,
      *available, margin));
}

// The partial file, appended through a write buffer or spliced onto.
class PartialFile {
 public:
  // A transfer that failed keeps what it received for the resume; errors are ignored.
  ~PartialFile() {
    if (fd_ < 0) return;
    flush();
    ::close(fd_);
  }

  // Opened at its end without O_APPEND, which splicing refuses; this transfer is its only writer.
  bool open(const std::string& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) return false;
    buffer_.reserve(kWriteBuffer);
    return ::lseek(fd_, 0, SEEK_END) >= 0;
  }

  // Moves the body's next bytes, at most as many as `buffer` holds, into the file: straight from
  // the source when the response splices, else read into `buffer` and appended. 0 at the end of
  // the body.
  asio::awaitable<Result<std::size_t, Failed>> take(http::HttpResponse& response,
                                                    std::span<char> buffer) {
    if (response.splices()) {
      auto n = co_await http::splice_body(response, fd_, buffer.size());
      if (!n) co_return Err(retryable(n.error().display()));
      co_return *n;
    }
    auto n = co_await http::read_body(response, buffer);
    if (!n) co_return Err(retryable(n.error().display()));
    if (!append({buffer.data(), *n})) co_return Err(retryable("write partial: " + system_error()));
    co_return *n;
  }

  // Writes out the buffer and closes the file.
  bool close() {
    const bool flushed = flush();
    const bool closed = ::close(std::exchange(fd_, -1)) == 0;
    return flushed && closed;
  }

 private:
  bool append(std::span<const char> bytes) {
    if (buffer_.size() + bytes.size() > kWriteBuffer && !flush()) return false;
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return true;
  }

  bool flush() {
    for (std::size_t done = 0; done < buffer_.size();) {
      const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      done += static_cast<std::size_t>(n);
    }
    buffer_.clear();
    return true;
  }

  int fd_ = -1;
  std::vector<char> buffer_;
};

// The media address from the resolve answer: a JSON object whose "url" is an http(s) address.
asio::awaitable<Result<std::string, Failed>> resolve(const http::HttpClient& client,
                                                     const std::string& url) {
  auto answer = co_await http::request(client, url, {});
  if (!answer) {
    auto error = http::FetchErr::from_http(answer.error());
    error.message = "resolve: " + error.message;
    co_return Err(Failed{std::move(error)});
  }
  const json::Value& value = *answer;
  if (!value.is_object() || !value.contains("url") || !value["url"].is_string())
    co_return Err(retryable("resolve: resolve answer carried no url"));
  const std::string media = value["url"].get<std::string>();
  if (!media.starts_with("http://") && !media.starts_with("https://"))
    co_return Err(retryable("resolve: resolve answered a non-http(s) url: " + media));
  co_return media;
}

// Fetches from `offset`, or from 0 when the server does not continue where the partial stops.
// Answers the response and the offset it starts at; a reset deletes the partial first.
asio::awaitable<Result<std::pair<http::HttpResponse, std::uint64_t>, Failed>> fetch_resumed(
    const http::HttpClient& client, const std::string& url, const std::string& partial,
    std::uint64_t offset) {
  auto response = co_await fetch_range(client, url, offset);
  // A leftover as long as the file (or longer) can never be continued: 416 starts afresh.
  const bool unsatisfiable = !response && offset > 0 &&
                             response.error().kind() == http::HttpError::Kind::Status &&
                             response.error().status_code() == 416;
  if (!response && !unsatisfiable)
    co_return Err(Failed{http::FetchErr::from_http(response.error())});
  const bool continues = response && response->status() == 206 && response->content_range() &&
                         response->content_range()->start == offset;
  if (offset == 0 || continues) co_return std::pair{std::move(*response), offset};
  if (::unlink(partial.c_str()) != 0 && errno != ENOENT)
    co_return Err(retryable("reset partial: " + system_error()));
  auto fresh = co_await fetch_range(client, url, 0);
  if (!fresh) co_return Err(Failed{http::FetchErr::from_http(fresh.error())});
  co_return std::pair{std::move(*fresh), std::uint64_t{0}};
}

}  // namespace

std::string final_path(const MediaCache& cache, const DownloadJob& job) {
  return paths::join(cache.dir, job.id + std::string(cache_extension(job.url)));
}

std::string partial_path(const MediaCache& cache, std::string_view id) {
  return paths::join(cache.dir, ".part-" + std::string(id));
}

asio::awaitable<Result<http::HttpResponse, http::HttpError>> fetch_range(
    const http::HttpClient& client, const std::string& url, std::uint64_t offset) {
  http::Headers headers;
  if (offset > 0) headers.emplace_back("Range", fmt::format("bytes={}-", offset));
  co_return co_await http::exchange(client, url, headers);
}

asio::awaitable<Outcome> transfer(const Attempt& attempt, const MediaCache& cache,
                                  const http::HttpClient& client, const TransferHooks& hooks,
                                  const store::LineSink& log) {
  const DownloadJob& job = attempt.job;
  const std::string partial = partial_path(cache, job.id);
  const std::string final = final_path(cache, job);

  std::error_code dir_error;
  std::filesystem::create_directories(cache.dir, dir_error);
  if (dir_error) co_return retryable("cache dir: " + dir_error.message());

  auto media = co_await resolve(client, job.url);
  if (!media) co_return media.error();
  auto fetched = co_await fetch_resumed(client, *media, partial, file_size(partial).value_or(0));
  if (!fetched) co_return fetched.error();
  auto& [response, offset] = *fetched;

  std::optional<std::uint64_t> total = response.content_range()
                                           ? std::optional(response.content_range()->total)
                                           : response.content_length();
  if (auto refused = short_of_space(cache, offset, total)) co_return *refused;

  PartialFile file;
  if (!file.open(partial)) co_return retryable("open partial: " + system_error());
  co_await hooks.progress(offset, total, false);

  std::vector<char> buffer(kReadBuffer);
  std::uint64_t written = 0;
  std::uint64_t next_space_check = kSpaceCheckEvery;
  auto last_publication = SteadyClock::now();
  for (;;) {
    if (!attempt.still_wanted()) {
      file.close();
      ::unlink(partial.c_str());
      co_return Cancelled{};
    }
    auto n = co_await file.take(response, buffer);
    if (!n) co_return n.error();
    if (*n == 0) break;
    written += *n;
    if (written >= next_space_check) {
      if (auto refused = short_of_space(cache, offset + written, total)) co_return *refused;
      next_space_check = written + kSpaceCheckEvery;
    }
    if (SteadyClock::now() - last_publication >= kPublishEvery) {
      co_await hooks.progress(offset + written, total, true);
      last_publication = SteadyClock::now();
    }
  }
  if (!file.close()) co_return retryable("flush partial: " + system_error());

  const std::uint64_t size = file_size(partial).value_or(0);
  if (total && size != *total) {
    ::unlink(partial.c_str());
    co_return retryable(
        fmt::format("size mismatch: {} bytes on disk, server said {}", size, *total));
  }
  if (::rename(partial.c_str(), final.c_str()) != 0)
    co_return retryable("finalize: " + system_error());
  const std::vector<std::string> spared = co_await hooks.spared();
  co_return Finished{size, cache.adopt(final, spared, log)};
}

}  // namespace download
