#pragma once
// The engine's small HTTP client: one GET per connection, HTTP/1.1 with "Connection: close",
// answers 200 and 206 only, bodies framed by length, by chunks or by the close, and every wait
// bounded. "http://" URLs go over plain TCP; "https://" URLs go to a curl child (curl.h), which
// yields the same response and the same errors. Redirects are not followed.
//
//   auto response = co_await http::exchange(client, url, {});
//   while (auto n = co_await http::read_body(*response, buffer)) { if (!*n) break; ... }
//
// The time-outs run on the real steady clock: they bound real input and output.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "common/json/value.h"
#include "common/result.h"

namespace http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpClient {
  std::chrono::milliseconds connect_timeout{5000};  // the whole connection set-up
  std::chrono::milliseconds io_timeout{30000};      // each wait for the peer
};

class HttpError {
 public:
  enum class Kind { UnsupportedScheme, InvalidUrl, Ipv6Literal, Network, Protocol, Status };

  HttpError() = default;  // for Result<void, HttpError>; every real error comes from a maker

  static HttpError unsupported_scheme(std::string url) {
    return {Kind::UnsupportedScheme, std::move(url)};
  }
  static HttpError invalid_url(std::string url) { return {Kind::InvalidUrl, std::move(url)}; }
  static HttpError ipv6_literal(std::string url) { return {Kind::Ipv6Literal, std::move(url)}; }
  static HttpError network(std::string text) { return {Kind::Network, std::move(text)}; }
  static HttpError protocol(std::string text) { return {Kind::Protocol, std::move(text)}; }
  static HttpError status(std::uint16_t code) { return {Kind::Status, {}, code}; }

  Kind kind() const { return kind_; }
  std::uint16_t status_code() const { return status_; }
  // "network error: …", "protocol error: …", "server answered 404", "invalid url: …", …
  std::string display() const;

 private:
  HttpError(Kind kind, std::string detail, std::uint16_t status = 0)
      : kind_(kind), detail_(std::move(detail)), status_(status) {}

  Kind kind_ = Kind::Network;
  std::string detail_;
  std::uint16_t status_ = 0;
};

// What the download worker keeps of an error: its text, and whether a retry cannot help.
struct FetchErr {
  std::string message;
  bool permanent = false;  // 401, 402, 403, 404, 410 and the URL errors

  static FetchErr from_http(const HttpError& error);
};

struct HttpUrl {
  std::string host;
  std::uint16_t port = 80;
  std::string path;  // from the first "/" after the authority, query included; "/" when none
};

struct ContentRange {
  std::uint64_t start = 0;
  std::uint64_t total = 0;
  bool operator==(const ContentRange&) const = default;
};

struct Head {
  std::uint16_t status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
};

enum class Framing { UntilClose, Length, Chunked };

// Where a response's body comes from: the TCP stream or curl's output.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // One read of at most `out.size()` bytes; end of stream is 0 bytes without an error.
  virtual asio::awaitable<std::tuple<std::error_code, std::size_t>> read_some(
      std::span<char> out) = 0;
  // Called at the end of the stream, before the framing judges it.
  virtual asio::awaitable<Result<void, HttpError>> at_end() = 0;
  // The plain road holds a slow peer to at least 512 bytes per `io_timeout`; curl has its own rule.
  virtual bool checks_rate() const = 0;
  // Whether `splice_some` works: the source is a pipe that carries the body bytes only.
  virtual bool splices() const { return false; }
  // One move of at most `max` bytes onto the file `fd` at its offset, never through this process's
  // memory; end of stream is 0 bytes without an error.
  virtual asio::awaitable<std::tuple<std::error_code, std::size_t>> splice_some(int fd,
                                                                                std::size_t max);
};

// An open response whose body has not been read yet.
class HttpResponse {
 public:
  HttpResponse(std::uint16_t status, std::optional<std::uint64_t> content_length,
               std::optional<ContentRange> content_range, Framing framing,
               std::unique_ptr<BodySource> source, std::string early_body,
               std::chrono::milliseconds io_timeout);
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();

  std::uint16_t status() const { return status_; }
  std::optional<std::uint64_t> content_length() const { return content_length_; }
  std::optional<ContentRange> content_range() const { return content_range_; }
  Framing framing() const { return framing_; }
  // Whether the body can go to a file through `splice_body`.
  bool splices() const;

  struct State;  // the reading position; defined in http.cpp

 private:
  friend asio::awaitable<Result<std::size_t, HttpError>> read_body(HttpResponse&, std::span<char>);
  friend asio::awaitable<Result<std::size_t, HttpError>> splice_body(HttpResponse&, int,
                                                                     std::size_t);
  std::uint16_t status_;
  std::optional<std::uint64_t> content_length_;
  std::optional<ContentRange> content_range_;
  Framing framing_;
  std::unique_ptr<State> state_;
};

// Plain TCP for "http://", curl for "https://". Only 200 and 206 come back as a response.
asio::awaitable<Result<HttpResponse, HttpError>> exchange(const HttpClient& client,
                                                          const std::string& url,
                                                          const Headers& headers);
// Bytes placed in `out`; 0 at the end of the body (and on every later call). The whole call is
// bounded by the client's `io_timeout`.
asio::awaitable<Result<std::size_t, HttpError>> read_body(HttpResponse& response,
                                                          std::span<char> out);
// `read_body` for a response that `splices()`: at most `max` body bytes go straight onto the file
// `fd` at its offset (opened without O_APPEND, which splicing refuses) and the count comes back.
asio::awaitable<Result<std::size_t, HttpError>> splice_body(HttpResponse& response, int fd,
                                                            std::size_t max);
// A GET whose body, at most 65,536 bytes, is one JSON value.
asio::awaitable<Result<json::Value, HttpError>> request(const HttpClient& client,
                                                        const std::string& url,
                                                        const Headers& headers);

// Any byte up to 0x20 or 0x7F is `InvalidUrl` for every scheme; then "http://" only.
Result<HttpUrl, HttpError> parse_http_url(const std::string& url);
// The head without its blank line: status line and headers.
Result<Head, HttpError> parse_head(std::string_view text);
// "bytes {start}-{end}/{total}" gives (start, total); anything else none.
std::optional<ContentRange> parse_content_range(std::string_view value);
// "network error: {what} timed out after {ms} ms".
HttpError timeout_error(std::string_view what, std::chrono::milliseconds duration);
// The URL check every scheme shares: `InvalidUrl` for a byte up to 0x20 or 0x7F.
Result<void, HttpError> check_url_bytes(const std::string& url);

// The fields of a 200 or 206 head that the response carries; any other status is `Status`, a 206
// without a parseable Content-Range is a protocol error. `transfer_codings` says whether
// "Transfer-Encoding: chunked" counts (only the plain road decodes chunks).
struct ResponseFields {
  std::uint16_t status = 0;
  std::optional<std::uint64_t> content_length;
  std::optional<ContentRange> content_range;
  Framing framing = Framing::UntilClose;
};
Result<ResponseFields, HttpError> response_fields(const Head& head, bool transfer_codings);

// Responses past this head size are refused, on both roads.
inline constexpr std::size_t kMaxHead = 16'384;

}  // namespace http
