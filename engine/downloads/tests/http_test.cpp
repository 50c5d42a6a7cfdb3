/*
 * Checks the parts of the HTTP code that need no connection: splitting a URL, reading a response
 * head, turning the head into framing and range fields, sorting errors into retryable and
 * permanent, and building curl's argument list. The tests follow the order of a fetch, where
 * parse_head yields the status and headers that response_fields then interprets. Nearly all are
 * tables, and errors are compared by their full display text, so a changed wording fails here too.
 */
#include "engine/downloads/http.h"

#include <gtest/gtest.h>

#include "engine/downloads/curl.h"

namespace {

using http::HttpError;

// Turns either result into one string, so a URL that is wrongly accepted shows up as "ok" against
// the expected message.
std::string error_of(const Result<http::HttpUrl, HttpError>& r) {
  return r ? "ok" : r.error().display();
}

TEST(ParseHttpUrl, SplitsHostPortAndPath) {
  struct Case {
    std::string url, host;
    std::uint16_t port;
    std::string path;
  };
  const Case cases[] = {
      {"http://example.com:8080/a/b?x=1&y=2", "example.com", 8080, "/a/b?x=1&y=2"},
      {"http://example.com", "example.com", 80, "/"},
      {"http://127.0.0.1:+65535/", "127.0.0.1", 65535, "/"},
      {"http://h?q", "h?q", 80, "/"},
  };
  for (const Case& c : cases) {
    auto u = http::parse_http_url(c.url);
    // This must be an ASSERT, since the lines below read the parsed value. The streamed error text
    // is evaluated only when the check fails.
    ASSERT_TRUE(u) << c.url << ": " << u.error().display();
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->path, c.path);
  }
}

TEST(ParseHttpUrl, RefusesWhatItCannotServe) {
  // The message repeats the URL byte for byte, control characters included. Text without a scheme,
  // such as example.com/x, is an invalid URL rather than an unsupported scheme. An empty host is
  // refused with or without a port, and so are an empty port and 65536.
  const std::pair<std::string, std::string> cases[] = {
      {"http://user@host/", "invalid url: http://user@host/"},
      {"http://[::1]:80/",
       "ipv6 literal hosts are not supported (use a hostname or 127.0.0.1): "
       "http://[::1]:80/"},
      {"http://host:/", "invalid url: http://host:/"},
      {"http://host:65536/", "invalid url: http://host:65536/"},
      {"http://host:-1/", "invalid url: http://host:-1/"},
      {"http://:80/", "invalid url: http://:80/"},
      {"http:///x", "invalid url: http:///x"},
      {"ftp://host/x", "unsupported url scheme (http only today): ftp://host/x"},
      {"file:///etc/passwd", "unsupported url scheme (http only today): file:///etc/passwd"},
      {"example.com/x", "invalid url: example.com/x"},
      // Bytes that would reach the request line are refused before the scheme is looked at.
      {"http://h/a b", "invalid url: http://h/a b"},
      {"http://h/a\r\nX: y", "invalid url: http://h/a\r\nX: y"},
      {"ftp://h/\x7f", "invalid url: ftp://h/\x7f"},
      {"http://h/\t", "invalid url: http://h/\t"},
  };
  for (const auto& [url, text] : cases) EXPECT_EQ(error_of(http::parse_http_url(url)), text) << url;
}

TEST(FetchErr, PermanentForGoneResourcesAndBadUrls) {
  // Permanent errors are the five statuses 401, 402, 403, 404 and 410 and the three kinds of
  // refused URL. Redirects, 416, 500, network and protocol errors stay retryable.
  const std::pair<HttpError, bool> cases[] = {
      {HttpError::status(401), true},       {HttpError::status(402), true},
      {HttpError::status(403), true},       {HttpError::status(404), true},
      {HttpError::status(410), true},       {HttpError::status(301), false},
      {HttpError::status(416), false},      {HttpError::status(500), false},
      {HttpError::network("x"), false},     {HttpError::protocol("x"), false},
      {HttpError::invalid_url("u"), true},  {HttpError::unsupported_scheme("u"), true},
      {HttpError::ipv6_literal("u"), true},
  };
  for (const auto& [error, permanent] : cases)
    EXPECT_EQ(http::FetchErr::from_http(error).permanent, permanent) << error.display();
  EXPECT_EQ(http::FetchErr::from_http(HttpError::status(404)).message, "server answered 404");
  // The limit is passed in seconds but printed in milliseconds, 5 s as 5000 ms.
  EXPECT_EQ(http::timeout_error("connect", std::chrono::seconds(5)).display(),
            "network error: connect timed out after 5000 ms");
}

TEST(ParseHead, StatusAndHeaders) {
  auto head =
      http::parse_head("HTTP/1.1 206 Partial Content\r\nContent-Length:  5 \r\n\r\nX-A: b:c");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 206);
  // The blank line does not end the parsing: X-A stands after it and is still read. Values lose
  // their surrounding blanks, and only the first colon splits, so "b:c" stays whole.
  EXPECT_EQ(head->headers, (std::vector<std::pair<std::string, std::string>>{
                               {"Content-Length", "5"}, {"X-A", "b:c"}}));
  // A status line without a reason phrase, line end or headers is a complete head.
  EXPECT_EQ(http::parse_head("HTTP/1.0 200")->status, 200);

  // The version is checked before the status. "HTTP/1" has no dot and fails as a version, while
  // "HTTP/1." passes that check and fails as a status line. Two blanks before 200 leave an empty
  // status field, and 65536 does not fit 16 bits.
  const std::pair<std::string_view, std::string_view> errors[] = {
      {"", "protocol error: empty response"},
      {"HTTP/2 200", "protocol error: unhandled response version: HTTP/2 200"},
      {"HTTP/1", "protocol error: unhandled response version: HTTP/1"},
      {"HTTP/1.", "protocol error: bad status line: HTTP/1."},
      {"HTTP/1.1 OK 200", "protocol error: bad status line: HTTP/1.1 OK 200"},
      {"HTTP/1.1  200", "protocol error: bad status line: HTTP/1.1  200"},
      {"HTTP/1.1 65536 x", "protocol error: bad status line: HTTP/1.1 65536 x"},
      {"HTTP/1.1 200 OK\r\nno colon here", "protocol error: malformed header: no colon here"},
  };
  for (const auto& [text, message] : errors) {
    auto r = http::parse_head(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().display(), message);
  }
}

TEST(ResponseFields, FramingAndStatus) {
  // The last argument tells response_fields whether to heed Transfer-Encoding; it is true unless a
  // case says otherwise.
  const auto fields = [](std::uint16_t status, std::vector<std::pair<std::string, std::string>> h,
                         bool codings = true) {
    return http::response_fields(http::Head{status, std::move(h)}, codings);
  };
  auto chunked = fields(200, {{"Content-Length", "5"}, {"Transfer-Encoding", "gzip, Chunked"}});
  // Chunked as the last coding decides the framing, in whatever case it is written. The
  // Content-Length is still reported but does not frame the body.
  EXPECT_EQ(chunked->framing, http::Framing::Chunked);
  EXPECT_EQ(chunked->content_length, 5u);
  // With codings off the header is ignored, and without a length the body runs until the
  // connection closes.
  EXPECT_EQ(fields(200, {{"Transfer-Encoding", "chunked"}}, false)->framing,
            http::Framing::UntilClose);
  // Header names match in any case, and of two lengths the later one counts.
  auto later_wins = fields(200, {{"content-length", "5"}, {"CONTENT-LENGTH", "7"}});
  EXPECT_EQ(later_wins->content_length, 7u);
  EXPECT_EQ(later_wins->framing, http::Framing::Length);
  // An unreadable length is treated like a missing one, not as an error.
  EXPECT_EQ(fields(200, {{"Content-Length", "x"}})->framing, http::Framing::UntilClose);
  // Only the start 5 and the total 10 are kept; the end 9 is dropped.
  EXPECT_EQ(fields(206, {{"Content-Range", "bytes 5-9/10"}})->content_range,
            (http::ContentRange{5, 10}));
  // A 206 must say where its bytes start, so a range of "*" is an error and not a missing value.
  EXPECT_EQ(fields(206, {{"Content-Range", "bytes */10"}}).error().display(),
            "protocol error: 206 without a parseable Content-Range");
  EXPECT_EQ(fields(301, {}).error().display(), "server answered 301");
}

TEST(ParseContentRange, StartAndTotalOnly) {
  EXPECT_EQ(http::parse_content_range("bytes 100-199/1000"), (http::ContentRange{100, 1000}));
  // The end is never parsed, so "x" passes there, and blanks and plus signs around the numbers are
  // tolerated.
  EXPECT_EQ(http::parse_content_range("bytes  +7 -x/+8"), (http::ContentRange{7, 8}));
  // Refused are an unknown total, another unit, a missing slash, a missing dash, a start that is
  // no number, a total of 2^64 and a capitalised unit.
  for (std::string_view bad : {"bytes 0-9/*", "items 0-9/10", "bytes 0-9", "bytes 09/10",
                               "bytes a-9/10", "bytes 0-9/18446744073709551616", "Bytes 0-9/10"})
    EXPECT_FALSE(http::parse_content_range(bad)) << bad;
}

TEST(BuildCurlArgs, ExactVector) {
  // Order matters: curl honours -q only as its first argument, and "--" keeps the URL from being
  // read as an option. --globoff leaves [1-2] literal instead of expanding it into two URLs.
  // Headers go to the file named after -D and the body to standard output.
  EXPECT_EQ(http::build_curl_args("https://h/a[1-2].mp4", "/run/x.hdr", 5, 30,
                                  {{"Range", "bytes=10-"}, {"X", "y"}}),
            (std::vector<std::string>{"-q",
                                      "-sS",
                                      "--http1.1",
                                      "--tcp-nodelay",
                                      "-A",
                                      "kestarad",
                                      "--connect-timeout",
                                      "5",
                                      "--speed-limit",
                                      "512",
                                      "--speed-time",
                                      "30",
                                      "-D",
                                      "/run/x.hdr",
                                      "-o",
                                      "-",
                                      "--globoff",
                                      "--suppress-connect-headers",
                                      "-H",
                                      "Range: bytes=10-",
                                      "-H",
                                      "X: y",
                                      "--",
                                      "https://h/a[1-2].mp4"}));
  const auto no_stall = http::build_curl_args("https://h/", "f", 1, 0, {});
  // Index 11 is the value of --speed-time: a stall time of 0 is raised to 1.
  EXPECT_EQ(no_stall[11], "1");
  // The 24 arguments above less the four for two headers; the speed options stay even for a stall
  // time of 0.
  EXPECT_EQ(no_stall.size(), 20u);
}

}  // namespace
