// http-probe: one request of the engine's HTTP client, for checks against real servers from the
// shell and the end-to-end tests.
//
//   http-probe [--json] [--range N] [--connect-ms N] [--io-ms N] [--drop-after N] URL
//   http-probe --transfer DIR [--limit BYTES] [--free-margin BYTES] [--spare PATH]...
//              [--cancel-at BYTES] URL
//
// Prints "status", "content-length", "content-range" and "framing" lines, then "body <bytes>
// <sha256>" or "error <text>". --json makes one JSON request and prints "json <value>".
// --drop-after drops the response after N body bytes, lets the client clean up, and prints
// "children <n>": the processes this probe still has as children, zombies included.
//
// --transfer runs one download attempt of the resolve address URL into the media cache DIR (limit
// 2 GiB and free margin 1 GiB unless given) and prints "progress <bytes> <total>" for each report,
// then "finished <size> evicted <names…>", "failed retryable|permanent <text>" or "cancelled".
// --cancel-at cancels the job once a report reaches that many bytes.

#include <dirent.h>
#include <fmt/format.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/json/writer.h"
#include "engine/downloads/http.h"
#include "engine/downloads/transfer.h"
#include "sha256.h"

namespace {

struct Options {
  bool json = false;
  std::optional<std::uint64_t> range;
  std::optional<std::uint64_t> drop_after;
  http::HttpClient client;
  std::string url;
  std::optional<std::string> transfer_dir;
  std::uint64_t limit = 2048ull * 1024 * 1024;
  std::uint64_t free_margin = download::free_margin_from(std::nullopt);
  std::vector<std::string> spared;
  std::optional<std::uint64_t> cancel_at;
};

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr,
               "http-probe: %s\nusage: http-probe [--json] [--range N] [--connect-ms N] "
               "[--io-ms N] [--drop-after N] URL\n",
               why.c_str());
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto number = [&] {
      if (i + 1 == argc) usage(arg + " needs a number");
      return std::stoull(argv[++i]);
    };
    if (arg == "--json")
      o.json = true;
    else if (arg == "--range")
      o.range = number();
    else if (arg == "--drop-after")
      o.drop_after = number();
    else if (arg == "--connect-ms")
      o.client.connect_timeout = std::chrono::milliseconds(number());
    else if (arg == "--io-ms")
      o.client.io_timeout = std::chrono::milliseconds(number());
    else if (arg == "--transfer" && i + 1 < argc)
      o.transfer_dir = argv[++i];
    else if (arg == "--limit")
      o.limit = number();
    else if (arg == "--free-margin")
      o.free_margin = number();
    else if (arg == "--spare" && i + 1 < argc)
      o.spared.emplace_back(argv[++i]);
    else if (arg == "--cancel-at")
      o.cancel_at = number();
    else if (o.url.empty())
      o.url = arg;
    else
      usage("unexpected argument " + arg);
  }
  if (o.url.empty()) usage("no URL");
  return o;
}

void say(const std::string& line) { std::printf("%s\n", line.c_str()); }

std::string or_none(const std::optional<std::uint64_t>& v) {
  return v ? std::to_string(*v) : "none";
}

// Children of every thread of this process, as the kernel lists them.
std::size_t child_count() {
  std::size_t count = 0;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  while (const dirent* task = ::readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream children(fmt::format("/proc/self/task/{}/children", task->d_name));
    for (std::string pid; children >> pid;) ++count;
  }
  ::closedir(tasks);
  return count;
}

asio::awaitable<void> transfer(const Options& o) {
  const download::MediaCache cache{*o.transfer_dir, o.limit, o.free_margin};
  download::DownloadQueue queue(1);
  queue.submit(o.url, std::nullopt, MediaKind::Video, {}, true);
  const download::Attempt attempt = *queue.take_next({});
  const auto log = [](std::string_view line) {
    std::fprintf(stderr, "%.*s\n", int(line.size()), line.data());
  };
  download::TransferHooks hooks;
  hooks.progress = [&](std::uint64_t downloaded, std::optional<std::uint64_t> total,
                       bool) -> asio::awaitable<void> {
    say(fmt::format("progress {} {}", downloaded, or_none(total)));
    if (o.cancel_at && downloaded >= *o.cancel_at) queue.cancel(attempt.job.id);
    co_return;
  };
  hooks.spared = [&]() -> asio::awaitable<std::vector<std::string>> { co_return o.spared; };
  const download::Outcome outcome =
      co_await download::transfer(attempt, cache, o.client, hooks, log);
  if (const auto* finished = std::get_if<download::Finished>(&outcome)) {
    cache.evict(finished->evict, o.spared, log);
    std::string line = fmt::format("finished {} evicted", finished->size);
    for (const std::string& name : finished->evict) line += " " + name;
    say(line);
  } else if (const auto* failed = std::get_if<download::Failed>(&outcome)) {
    say(fmt::format("failed {} {}", failed->error.permanent ? "permanent" : "retryable",
                    failed->error.message));
  } else {
    say("cancelled");
  }
}

asio::awaitable<void> probe(const Options& o) {
  if (o.transfer_dir) {
    co_await transfer(o);
    co_return;
  }
  if (o.json) {
    auto value = co_await http::request(o.client, o.url, {});
    say(value ? "json " + json::write_compact(*value).value() : "error " + value.error().display());
    co_return;
  }
  http::Headers headers;
  if (o.range) headers.emplace_back("Range", fmt::format("bytes={}-", *o.range));
  auto response = co_await http::exchange(o.client, o.url, headers);
  if (!response) {
    say("error " + response.error().display());
    co_return;
  }
  say(fmt::format("status {}", response->status()));
  say("content-length " + or_none(response->content_length()));
  const auto range = response->content_range();
  say(range ? fmt::format("content-range {} {}", range->start, range->total)
            : "content-range none");
  static constexpr const char* kFraming[] = {"until-close", "length", "chunked"};
  say(fmt::format("framing {}", kFraming[static_cast<int>(response->framing())]));
  Sha256 sha;
  std::uint64_t total = 0;
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    auto n = co_await http::read_body(*response, buffer);
    if (!n) {
      say("error " + n.error().display());
      co_return;
    }
    if (*n == 0) break;
    sha.update({buffer.data(), *n});
    total += *n;
    if (o.drop_after && total >= *o.drop_after) {
      say(fmt::format("dropped {}", total));
      co_return;
    }
  }
  say(fmt::format("body {} {}", total, sha.hex()));
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  asio::io_context io;
  asio::co_spawn(io, probe(options), asio::detached);
  io.run();  // returns once the probe and any clean-up it left behind are done
  if (options.drop_after) say(fmt::format("children {}", child_count()));
  std::fflush(stdout);
  return 0;
}
