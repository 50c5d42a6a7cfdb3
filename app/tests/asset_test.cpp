/*
 * Tests the asset handler from the range parser up to the admission limit. The file tests build a
 * temporary directory for each case and call the handler directly, without a server. The admission
 * test uses real threads and short sleeps, so its result depends on the gaps between those times.
 */
#include "app/core/asset.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "app/core/admission.h"

namespace asset = app::asset;

namespace {

using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

TEST(AssetRanges, OurRules) {
  // Each wanted pair is a start and a length, not a start and an end: "20-29" becomes {20, 10}. A
  // start past the end parses to length 0, while malformed text gives nullopt.
  const std::vector<std::tuple<std::string, std::uint64_t, std::optional<Ranges>>> cases = {
      {"bytes=0-", 5'000'000, Ranges{{0, 5'000'000}}},
      {"bytes=-500", 10'000, Ranges{{9'500, 500}}},
      {"bytes=-500", 100, Ranges{{0, 100}}},  // a suffix longer than the file: all of it
      {"bytes=0-9, 20-29", 100, Ranges{{0, 10}, {20, 10}}},
      {"bytes=90-200", 100, Ranges{{90, 10}}},  // the end clamps
      {"bytes=200-", 100, Ranges{{200, 0}}},    // starts past the end: nothing to send
      {"bytes=100-99", 1000, std::nullopt},
      {"bytes=a-b", 1000, std::nullopt},
      {"items=0-1", 1000, std::nullopt},
      {"bytes=5", 1000, std::nullopt},
  };
  for (const auto& [header, length, want] : cases)
    EXPECT_EQ(asset::parse_range(header, length), want) << header;
}

TEST(AssetRanges, BoundaryAndDecoding) {
  const std::string b = asset::random_boundary();
  EXPECT_GE(b.size(), 30u);
  EXPECT_LE(b.size(), 60u);
  EXPECT_EQ(b.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Broken escapes such as "%zz" and a lone final "%" stay as they are.
  EXPECT_EQ(asset::percent_decode("%2Ftmp%2Fa%20b%zz%"), "/tmp/a b%zz%");
  // A byte that is not valid UTF-8 comes out as the replacement character.
  EXPECT_EQ(asset::percent_decode("%FF"), "\xEF\xBF\xBD");
}

class AssetFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name into this buffer, so it must be a writable array and not a
    // literal.
    char tmpl[] = "/tmp/asset-test-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    std::string data(10'000, '\0');
    // The alphabet repeats every 26 bytes, so content shows its offset: byte 20 is "u" and byte 26
    // is "a" again.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
    std::ofstream(dir_ + "/file.txt") << data;
    // root/link.txt lies inside root but points outside it, for the scope checks in Refusals.
    std::system(("mkdir -p " + dir_ + "/root " + dir_ + "/outside && echo secret > " + dir_ +
                 "/outside/s.txt && ln -s " + dir_ + "/outside/s.txt " + dir_ + "/root/link.txt")
                    .c_str());
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  asset::Response get(const std::string& path, std::optional<std::string> range = std::nullopt,
                      const asset::Scope& scope = asset::Scope::everything(),
                      std::string method = "GET") {
    auto r =
        asset::asset_preview_handler({method, path, std::move(range)}, scope, "app://localhost");
    // Refusals such as 403 or 416 arrive as ordinary responses, so an error result here fails the
    // test.
    EXPECT_TRUE(r);
    return r ? *r : asset::Response{};
  }
  // Adds the leading slash and escapes nothing: "/tmp/x" becomes "//tmp/x".
  std::string enc(const std::string& p) { return "/" + p; }
  std::string dir_;
};

TEST_F(AssetFiles, WholeRangeHeadAndMultipart) {
  auto r = get(enc(dir_ + "/file.txt"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.size(), 10'000u);
  EXPECT_EQ(r.get("Content-Type"), "text/plain");
  EXPECT_EQ(r.get("Access-Control-Allow-Origin"), "app://localhost");

  r = get(enc(dir_ + "/file.txt"), std::nullopt, asset::Scope::everything(), "HEAD");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.get("Content-Length"), "10000");
  EXPECT_TRUE(r.body.empty());

  r = get(enc(dir_ + "/file.txt"), "bytes=-500");
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.get("Content-Range"), "bytes 9500-9999/10000");
  EXPECT_EQ(r.body.size(), 500u);
  EXPECT_EQ(r.get("Accept-Ranges"), "bytes");

  // A reversed range, a start past the end and unreadable text all give 416, though the parser
  // reports the second as an empty range.
  for (const char* bad : {"bytes=100-99", "bytes=20000-", "bytes=x"}) {
    r = get(enc(dir_ + "/file.txt"), bad);
    EXPECT_EQ(r.status, 416) << bad;
    EXPECT_EQ(r.get("Content-Range"), "bytes */10000");
    EXPECT_EQ(r.headers.size(), 1u) << "a bare 416";
  }

  r = get(enc(dir_ + "/file.txt"), "bytes=0-9,20-29");
  ASSERT_EQ(r.status, 206);
  const std::string ct = *r.get("Content-Type");
  ASSERT_TRUE(ct.starts_with("multipart/byteranges; boundary="));
  // 31 is the length of "multipart/byteranges; boundary=", which leaves the boundary alone.
  const std::string b = ct.substr(31);
  EXPECT_EQ(
      r.body,
      "\r\n--" + b +
          "\r\ncontent-type: text/plain\r\ncontent-range: bytes 0-9/10000\r\n\r\nabcdefghij" +
          "\r\n--" + b +
          "\r\ncontent-type: text/plain\r\ncontent-range: bytes 20-29/10000\r\n\r\nuvwxyzabcd" +
          "\r\n--" + b + "--\r\n");
}

TEST_F(AssetFiles, BigFilesAndOverlappingRangesAreBounded) {
  const std::string big = dir_ + "/big.bin";
  const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT, 0644);
  // Extending the file writes no data, so 200 MiB (209715200 bytes) costs almost no disk space.
  ASSERT_EQ(::ftruncate(fd, 200LL * 1024 * 1024), 0);  // sparse
  ::close(fd);
  EXPECT_EQ(get(enc(big)).status, 413);
  // An open range on a big file is cut to its first 1024000 bytes, and Content-Range tells the
  // client where to continue.
  auto r = get(enc(big), "bytes=0-");
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.get("Content-Range"), "bytes 0-1023999/209715200");
  // Makes 141 ranges that all cover the whole file; the request is refused with 413, not answered
  // in parts.
  std::string many = "bytes=0-";
  for (int i = 0; i < 140; ++i) many += ",0-";
  EXPECT_EQ(get(enc(big), many).status, 413);
}

TEST_F(AssetFiles, Refusals) {
  EXPECT_EQ(get(enc(dir_ + "/missing.txt")).status, 404);
  // The target exists and the scope allows everything, so the 403 comes from the ".." itself. The
  // next case shows that escaped dots are caught too.
  EXPECT_EQ(get(enc(dir_ + "/root/../file.txt")).status, 403);
  EXPECT_EQ(get("/" + dir_ + "/root/%2e%2e/file.txt").status, 403);
  const auto root = asset::Scope::under(dir_ + "/root");
  EXPECT_EQ(get(enc(dir_ + "/file.txt"), std::nullopt, root).status, 403);
  // The scope is judged by where the link leads, not by where it lies; the same link is served
  // when everything is in scope.
  EXPECT_EQ(get(enc(dir_ + "/root/link.txt"), std::nullopt, root).status, 403);  // leads out
  EXPECT_EQ(get(enc(dir_ + "/root/link.txt")).status, 200);
  // Root can read a file whatever its mode, so the check would fail there.
  if (::geteuid() != 0) {
    ::chmod((dir_ + "/file.txt").c_str(), 0);
    EXPECT_EQ(get(enc(dir_ + "/file.txt")).status, 403);
  }
}

// Four permits, a 300 ms limit and 900 ms jobs: four requests start and time out with 504, while
// the fifth never gets a permit and ends with 503.
TEST(AssetAdmission, FivesSlowRequests503And504AndThePermitIsKept) {
  asio::io_context io;
  // Without the guard, run() could return before the first request is posted.
  auto guard = asio::make_work_guard(io);
  std::thread io_thread([&] { io.run(); });
  asio::thread_pool pool(4);
  app::AssetAdmission admission(io, pool, 4, std::chrono::milliseconds(300));
  std::vector<std::promise<int>> statuses(6);
  auto slow = [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    return Result<asset::Response>(asset::Response{200, {}, "late"});
  };
  for (int i = 0; i < 5; ++i)
    admission.run(slow, [&, i](asset::Response r) { statuses[i].set_value(r.status); });
  std::vector<int> got;
  for (int i = 0; i < 5; ++i) got.push_back(statuses[i].get_future().get());
  // Completion order between threads is not fixed, so the statuses are compared as a sorted set.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<int>{503, 504, 504, 504, 504}));
  // The timed-out jobs still hold their permits: a quick request waits and misses too.
  admission.run(
      [] {
        return Result<asset::Response>(asset::Response{200, {}, {}});
      },
      [&](asset::Response r) { statuses[5].set_value(r.status); });
  EXPECT_EQ(statuses[5].get_future().get(), 503);
  // The pool is joined first so that the late jobs finish while the io thread still runs; dropping
  // the guard then lets run() return.
  pool.join();
  guard.reset();
  io_thread.join();
}

}  // namespace
