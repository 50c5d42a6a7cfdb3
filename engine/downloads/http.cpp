/*
 * Performs GET requests, turns response heads into checked fields and delivers bodies piece by
 * piece. `exchange` sends https URLs to curl and the rest over a plain socket; both roads share
 * the head parser and the field rules and end in an `HttpResponse` over a `BodySource`. Body reads
 * and splices then pass through one step that checks the transfer rate, applies the framing and
 * updates the response's state. A result of 0 bytes marks the end of the body, and after an error
 * the response yields nothing more. `request` builds on this to collect a small JSON body.
 */
#include "engine/downloads/http.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <asio/connect.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <variant>

#include "common/json/reader.h"
#include "common/text/unicode.h"
#include "common/text/utf8.h"
#include "engine/downloads/curl.h"
#include "engine/downloads/deadline.h"
#include "engine/downloads/number.h"
#include "engine/session/sync/as_tuple.h"

namespace http {

namespace {

using asio::ip::tcp;
using download::parse_unsigned;
using SteadyClock = std::chrono::steady_clock;

// Bounds one line of the chunked framing, so a peer that sends no line end cannot make it grow
// without limit.
constexpr std::size_t kMaxLine = 16'384;
constexpr std::size_t kMaxJson = 65'536;
constexpr std::uint64_t kMinBytesPerWindow = 512;

bool iequals(std::string_view a, std::string_view b) {
  // The casts matter because `std::tolower` is undefined for negative values, which a plain `char`
  // above 0x7F may have.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

class TcpSource final : public BodySource {
 public:
  explicit TcpSource(tcp::socket socket) : socket_(std::move(socket)) {}

  asio::awaitable<std::tuple<std::error_code, std::size_t>> read_some(
      std::span<char> out) override {
    auto [ec, n] = co_await socket_.async_read_some(asio::buffer(out.data(), out.size()), kAsTuple);
    // A closed connection is reported as 0 bytes without an error; whether the body was complete
    // is for the framing to decide.
    if (ec == asio::error::eof) ec = {};
    co_return std::tuple{ec, n};
  }
  asio::awaitable<Result<void, HttpError>> at_end() override {
    co_return Result<void, HttpError>{};
  }
  // A plain socket has no speed guard of its own, so `check_rate` applies to it.
  bool checks_rate() const override { return true; }

  tcp::socket& socket() { return socket_; }

 private:
  tcp::socket socket_;
};

// Resolution and every connect attempt within one deadline.
asio::awaitable<Result<tcp::socket, HttpError>> connect(const HttpUrl& url,
                                                        std::chrono::milliseconds timeout) {
  const auto executor = co_await asio::this_coro::executor;
  // With a timeout of 10 s, a lookup that takes 4 s leaves 6 s for all connect attempts together.
  const auto deadline = SteadyClock::now() + timeout;
  tcp::resolver resolver(executor);
  auto resolved = co_await download::before(
      deadline, resolver.async_resolve(url.host, std::to_string(url.port), kAsTuple));
  if (!resolved) co_return Err(timeout_error("connect", timeout));
  auto [resolve_error, results] = *resolved;
  if (resolve_error) co_return Err(HttpError::network(resolve_error.message()));
  if (results.empty()) co_return Err(HttpError::network("could not resolve to any address"));
  // When every address fails, the error of the last attempt is the one reported.
  std::error_code last;
  for (const auto& entry : results) {
    // Each address gets a fresh socket; a failed one closes at the end of its turn.
    tcp::socket socket(executor);
    auto connected =
        co_await download::before(deadline, socket.async_connect(entry.endpoint(), kAsTuple));
    // The deadline is shared, so once it has passed there is no time for the remaining addresses
    // and the loop ends.
    if (!connected) co_return Err(timeout_error("connect", timeout));
    last = std::get<0>(*connected);
    if (!last) co_return std::move(socket);
  }
  co_return Err(HttpError::network(last.message()));
}

// Reads until the blank line that ends the head, all of it within one `io_timeout`: a peer that
// drips one byte at a time cannot hold the request for longer. Bytes after the head are the
// body's first bytes.
asio::awaitable<Result<std::pair<std::string, std::string>, HttpError>> read_head(
    TcpSource& source, std::chrono::milliseconds io_timeout) {
  const auto deadline = SteadyClock::now() + io_timeout;
  std::string data;
  std::array<char, 4096> buffer;
  for (;;) {
    // The whole text is searched again after each read, because the four bytes may be split
    // between two reads.
    const auto end = data.find("\r\n\r\n");
    // The blank line counts towards the limit. One found beyond it means that `data` is larger
    // than `kMaxHead`, so the size check below refuses it.
    if (end != std::string::npos && end + 4 <= kMaxHead) {
      std::string head = data.substr(0, end);
      if (!text::is_utf8(head)) co_return Err(HttpError::protocol("response head is not utf-8"));
      co_return std::pair{std::move(head), data.substr(end + 4)};
    }
    if (data.size() >= kMaxHead) co_return Err(HttpError::protocol("response head too large"));
    auto read = co_await download::before(deadline, source.read_some(buffer));
    if (!read) co_return Err(timeout_error("head read", io_timeout));
    auto [ec, n] = *read;
    if (ec) co_return Err(HttpError::network(ec.message()));
    if (n == 0) co_return Err(HttpError::protocol("connection closed mid-head"));
    data.append(buffer.data(), n);
  }
}

asio::awaitable<Result<HttpResponse, HttpError>> tcp_get(const HttpClient& client,
                                                         const std::string& url,
                                                         const Headers& headers) {
  auto parsed = parse_http_url(url);
  if (!parsed) co_return Err(parsed.error());
  auto socket = co_await connect(*parsed, client.connect_timeout);
  if (!socket) co_return Err(socket.error());
  auto source = std::make_unique<TcpSource>(std::move(*socket));

  // `Connection: close` asks the server to close after the response, which is what ends a body
  // without a length. Port 80 is left out of `Host`; any other is added, as in "host:8080".
  std::string request = fmt::format(
      "GET {} HTTP/1.1\r\nHost: {}\r\nUser-Agent: kestarad\r\nConnection: close\r\n", parsed->path,
      parsed->port == 80 ? parsed->host : fmt::format("{}:{}", parsed->host, parsed->port));
  for (const auto& [name, value] : headers) request += fmt::format("{}: {}\r\n", name, value);
  request += "\r\n";
  auto [write_error, written] =
      co_await asio::async_write(source->socket(), asio::buffer(request), kAsTuple);
  if (write_error) co_return Err(HttpError::network(write_error.message()));

  auto head = co_await read_head(*source, client.io_timeout);
  if (!head) co_return Err(head.error());
  auto parsed_head = parse_head(head->first);
  if (!parsed_head) co_return Err(parsed_head.error());
  // Here the chunked coding is still in the bytes, so Transfer-Encoding must be heeded, unlike
  // with curl.
  auto fields = response_fields(*parsed_head, true);
  if (!fields) co_return Err(fields.error());
  // What `read_head` got beyond the blank line goes along as the early body; without it the body
  // would lose its first bytes.
  co_return HttpResponse(fields->status, fields->content_length, fields->content_range,
                         fields->framing, std::move(source), std::move(head->second),
                         client.io_timeout);
}

}  // namespace

// --- errors ------------------------------------------------------------------------------------

std::string HttpError::display() const {
  switch (kind_) {
    case Kind::UnsupportedScheme:
      return "unsupported url scheme (http only today): " + detail_;
    case Kind::InvalidUrl:
      return "invalid url: " + detail_;
    case Kind::Ipv6Literal:
      return "ipv6 literal hosts are not supported (use a hostname or 127.0.0.1): " + detail_;
    case Kind::Network:
      return "network error: " + detail_;
    case Kind::Protocol:
      return "protocol error: " + detail_;
    case Kind::Status:
      return fmt::format("server answered {}", status_);
  }
  return detail_;
}

// Marks the errors that asking again would hardly change: URLs that cannot be used and the
// statuses 401, 402, 403, 404 and 410. A 503, a dropped connection or a malformed response stays
// non-permanent.
FetchErr FetchErr::from_http(const HttpError& error) {
  bool permanent = false;
  switch (error.kind()) {
    case HttpError::Kind::UnsupportedScheme:
    case HttpError::Kind::InvalidUrl:
    case HttpError::Kind::Ipv6Literal:
      permanent = true;
      break;
    case HttpError::Kind::Status: {
      const auto code = error.status_code();
      permanent = code == 401 || code == 402 || code == 403 || code == 404 || code == 410;
      break;
    }
    case HttpError::Kind::Network:
    case HttpError::Kind::Protocol:
      break;
  }
  return {error.display(), permanent};
}

HttpError timeout_error(std::string_view what, std::chrono::milliseconds duration) {
  // Timeouts are of the network kind, so `from_http` does not mark them permanent.
  return HttpError::network(fmt::format("{} timed out after {} ms", what, duration.count()));
}

// --- parsing -----------------------------------------------------------------------------------

Result<void, HttpError> check_url_bytes(const std::string& url) {
  // The URL goes into the request line as it is, where a space or line break would split it.
  // Reading bytes as unsigned lets those above 0x7F pass; as negative numbers they would fall
  // under the 0x20 test.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7F) return Err(HttpError::invalid_url(url));
  return {};
}

Result<HttpUrl, HttpError> parse_http_url(const std::string& url) {
  if (auto bytes = check_url_bytes(url); !bytes) return Err(bytes.error());
  constexpr std::string_view kScheme = "http://";
  if (!url.starts_with(kScheme)) {
    if (url.find("://") != std::string::npos) return Err(HttpError::unsupported_scheme(url));
    return Err(HttpError::invalid_url(url));
  }
  const std::string_view rest = std::string_view(url).substr(kScheme.size());
  const auto slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  HttpUrl out;
  out.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  // The authority alone is searched, so an "@" in the path is accepted.
  if (authority.find('@') != std::string_view::npos || authority.empty())
    return Err(HttpError::invalid_url(url));
  if (authority.front() == '[') return Err(HttpError::ipv6_literal(url));
  const auto colon = authority.rfind(':');
  if (colon == std::string_view::npos) {
    out.host = std::string(authority);
    return out;
  }
  const auto port = parse_unsigned(authority.substr(colon + 1));
  // A colon at position 0 means an empty host. The upper bound makes the narrowing to 16 bits
  // below exact.
  if (!port || *port > 65535 || colon == 0) return Err(HttpError::invalid_url(url));
  out.host = std::string(authority.substr(0, colon));
  out.port = static_cast<std::uint16_t>(*port);
  return out;
}

Result<Head, HttpError> parse_head(std::string_view text) {
  if (text.empty()) return Err(HttpError::protocol("empty response"));
  // The views point into `text`; names, values and the status are copied or converted before the
  // function returns.
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const auto end = text.find("\r\n", start);
    lines.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  const std::string_view status_line = lines.front();
  // Accepts any minor version of HTTP/1, so "HTTP/1.0" passes and "HTTP/2" does not.
  if (status_line.size() < 7 || !status_line.starts_with("HTTP/1."))
    return Err(HttpError::protocol(fmt::format("unhandled response version: {}", status_line)));
  const auto first_space = status_line.find(' ');
  std::optional<std::uint64_t> status;
  if (first_space != std::string_view::npos) {
    const std::string_view after = status_line.substr(first_space + 1);
    // "HTTP/1.1 206 Partial Content" yields "206". Without a reason phrase `find` returns `npos`
    // and the rest of the line is taken.
    status = parse_unsigned(after.substr(0, after.find(' ')));
  }
  if (!status || *status > 65535)
    return Err(HttpError::protocol(fmt::format("bad status line: {}", status_line)));
  Head head;
  head.status = static_cast<std::uint16_t>(*status);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    // The first colon splits the line, so a value may contain more of them. Repeated headers are
    // kept as separate entries in their order.
    const auto colon = lines[i].find(':');
    if (colon == std::string_view::npos)
      return Err(HttpError::protocol(fmt::format("malformed header: {}", lines[i])));
    head.headers.emplace_back(std::string(unicode::trim_ws(lines[i].substr(0, colon))),
                              std::string(unicode::trim_ws(lines[i].substr(colon + 1))));
  }
  return head;
}

std::optional<ContentRange> parse_content_range(std::string_view value) {
  if (!value.starts_with("bytes ")) return std::nullopt;
  const auto slash = value.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto total = parse_unsigned(value.substr(slash + 1));
  // The prefix contains no slash, so `slash` is at least 6 and the subtraction cannot wrap.
  const std::string_view range = value.substr(6, slash - 6);
  const auto dash = range.find('-');
  if (!total || dash == std::string_view::npos) return std::nullopt;
  const auto start = parse_unsigned(unicode::trim_ws(range.substr(0, dash)));
  if (!start) return std::nullopt;
  return ContentRange{*start, *total};
}

Result<ResponseFields, HttpError> response_fields(const Head& head, bool transfer_codings) {
  // Any other status ends as an error here, redirects included.
  if (head.status != 200 && head.status != 206) return Err(HttpError::status(head.status));
  ResponseFields out;
  out.status = head.status;
  bool chunked = false;
  for (const auto& [name, value] : head.headers) {
    if (iequals(name, "content-length")) {
      out.content_length = parse_unsigned(value);
    } else if (iequals(name, "content-range")) {
      out.content_range = parse_content_range(value);
    } else if (transfer_codings && iequals(name, "transfer-encoding")) {
      chunked = lower(value).find("chunked") != std::string::npos;
    }
  }
  // Without the range there is no telling at which offset the partial body starts.
  if (out.status == 206 && !out.content_range)
    return Err(HttpError::protocol("206 without a parseable Content-Range"));
  // Chunked framing wins over a Content-Length, as HTTP/1.1 requires when both are present.
  out.framing = chunked              ? Framing::Chunked
                : out.content_length ? Framing::Length
                                     : Framing::UntilClose;
  return out;
}

// --- the response and its body -------------------------------------------------------------------

struct HttpResponse::State {
  std::unique_ptr<BodySource> source;
  std::string early;  // bytes that came with the head
  std::size_t early_pos = 0;
  std::chrono::milliseconds io_timeout;
  std::uint64_t due = 0;  // Length: bytes still due; Chunked: bytes left in the chunk
  bool ended = false;
  // The current window of the slow-peer rule.
  SteadyClock::time_point window_start = SteadyClock::now();
  // Counts body bytes only; chunk sizes, line ends and trailers are not included.
  std::uint64_t window_bytes = 0;

  enum class Read { Ok, TimedOut };

  // Where one body read puts its bytes: into `buffer`, or with `fd` set spliced onto that file.
  struct Into {
    std::span<char> buffer;
    int fd = -1;
    std::size_t max = 0;

    std::size_t size() const { return fd < 0 ? buffer.size() : max; }
    Into first(std::size_t n) const {
      // Shrinks the target and cannot grow it. For a buffer, `n` must not exceed its size;
      // `read_body` takes the minimum beforehand.
      return fd < 0 ? Into{buffer.first(n)} : Into{{}, fd, std::min(max, n)};
    }
  };

  // One read from the early bytes or the source; `ec` set on a failure.
  asio::awaitable<std::tuple<Read, std::error_code, std::size_t>> read(
      std::span<char> out, SteadyClock::time_point deadline) {
    // Early bytes are used up before the source is touched, and one read does not mix the two:
    // with 100 left and room for 4096 it returns 100.
    if (early_pos < early.size()) {
      const std::size_t n = std::min(out.size(), early.size() - early_pos);
      std::copy_n(early.data() + early_pos, n, out.data());
      early_pos += n;
      co_return std::tuple{Read::Ok, std::error_code{}, n};
    }
    auto result = co_await download::before(deadline, source->read_some(out));
    if (!result) co_return std::tuple{Read::TimedOut, std::error_code{}, std::size_t{0}};
    co_return std::tuple{Read::Ok, std::get<0>(*result), std::get<1>(*result)};
  }

  // One splice from the source onto `fd` (no early bytes are left: `splices` says so).
  asio::awaitable<std::tuple<Read, std::error_code, std::size_t>> read(
      Into into, SteadyClock::time_point deadline) {
    if (into.fd < 0) co_return co_await read(into.buffer, deadline);
    auto result = co_await download::before(deadline, source->splice_some(into.fd, into.max));
    if (!result) co_return std::tuple{Read::TimedOut, std::error_code{}, std::size_t{0}};
    co_return std::tuple{Read::Ok, std::get<0>(*result), std::get<1>(*result)};
  }

  HttpError body_timeout() const { return timeout_error("body read", io_timeout); }

  // One line of the chunked framing without its line end.
  asio::awaitable<Result<std::string, HttpError>> read_line(SteadyClock::time_point deadline) {
    std::string line;
    for (;;) {
      char c;
      // Reading single bytes takes nothing past the line end from the source, so the chunk data
      // that follows needs no putting back.
      auto [status, ec, n] = co_await read(std::span<char>(&c, 1), deadline);
      if (status == Read::TimedOut) co_return Err(body_timeout());
      if (ec) co_return Err(HttpError::network(ec.message()));
      if (n == 0) co_return Err(HttpError::protocol("connection closed mid-line"));
      if (c == '\n') break;
      if (line.size() == kMaxLine) co_return Err(HttpError::protocol("line too large"));
      line += c;
    }
    // The carriage return is optional, so a line ended by a bare line feed is accepted too.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!text::is_utf8(line)) co_return Err(HttpError::protocol("line is not utf-8"));
    co_return line;
  }

  // Reads the next chunk's size line; at the last chunk reads the trailer and ends the body.
  asio::awaitable<Result<void, HttpError>> next_chunk(SteadyClock::time_point deadline) {
    auto line = co_await read_line(deadline);
    if (!line) co_return Err(line.error());
    // Anything after a semicolon is a chunk extension and is ignored: "1A;x=y" is read as
    // hexadecimal 1A, a chunk of 26 bytes.
    const std::string_view size_text =
        unicode::trim_ws(std::string_view(*line).substr(0, line->find(';')));
    const auto size = download::parse_unsigned(size_text, 16);
    if (!size) co_return Err(HttpError::protocol(fmt::format("bad chunk size: {}", *line)));
    due = *size;
    if (due == 0) {
      // Trailer lines are read and dropped up to the blank line that closes them.
      for (;;) {
        auto trailer = co_await read_line(deadline);
        if (!trailer) co_return Err(trailer.error());
        if (trailer->empty()) break;
      }
      ended = true;
    }
    co_return Result<void, HttpError>{};
  }

  asio::awaitable<Result<std::size_t, HttpError>> read_body(Framing framing, Into out) {
    // One deadline covers the whole step: the size line, the data and the line end after a chunk.
    const auto deadline = SteadyClock::now() + io_timeout;
    // Between chunks `due` is 0, and it starts at 0 too, so the first call begins with a size
    // line.
    if (framing == Framing::Chunked && due == 0) {
      auto next = co_await next_chunk(deadline);
      if (!next) co_return Err(next.error());
      if (ended) co_return std::size_t{0};
    }
    // Keeps the read inside the current chunk or the promised length. With 10 bytes due and a
    // buffer of 4096, at most 10 are taken, and the framing bytes behind them stay unread.
    if (framing != Framing::UntilClose) out = out.first(std::min<std::uint64_t>(out.size(), due));
    auto [status, ec, n] = co_await read(out, deadline);
    if (status == Read::TimedOut) co_return Err(body_timeout());
    if (ec) co_return Err(HttpError::network(ec.message()));
    // The target cannot be empty here: `body_step` turns empty ones away, and a body with nothing
    // due has already ended. So 0 bytes means that the source is finished.
    if (n == 0) {
      // Asked before the framing is judged, so that a failed curl is reported by its exit code and
      // not as a short body.
      auto end = co_await source->at_end();
      if (!end) co_return Err(end.error());
      if (framing == Framing::Length)
        co_return Err(
            HttpError::network(fmt::format("connection closed with {} bytes still due", due)));
      if (framing == Framing::Chunked)
        co_return Err(HttpError::network("connection closed inside a chunk"));
      ended = true;
      co_return std::size_t{0};
    }
    window_bytes += n;
    if (framing != Framing::UntilClose) due -= n;
    // Ending at once lets the next call return 0 without waiting for the peer to close.
    if (framing == Framing::Length && due == 0) ended = true;
    if (framing == Framing::Chunked && due == 0) {
      // The line end behind the data is consumed in the same step, so the next call starts exactly
      // at a size line.
      auto crlf = co_await read_line(deadline);
      if (!crlf) co_return Err(crlf.error());
      if (!crlf->empty())
        co_return Err(HttpError::protocol(fmt::format("chunk not terminated by CRLF: {}", *crlf)));
    }
    co_return n;
  }

  // The slow-peer rule: each full window of `io_timeout` must have brought 512 bytes.
  Result<void, HttpError> check_rate() {
    const auto now = SteadyClock::now();
    // Judged at the start of a step and only after a full window. With a 30 s `io_timeout`, 400
    // bytes in that time fail, while 512 pass and open a new window.
    if (!source->checks_rate() || now - window_start < io_timeout) return {};
    if (window_bytes < kMinBytesPerWindow)
      return Err(HttpError::network(fmt::format("transfer too slow: under {} bytes in {} ms",
                                                kMinBytesPerWindow, io_timeout.count())));
    window_start = now;
    window_bytes = 0;
    return {};
  }
};

HttpResponse::HttpResponse(std::uint16_t status, std::optional<std::uint64_t> content_length,
                           std::optional<ContentRange> content_range, Framing framing,
                           std::unique_ptr<BodySource> source, std::string early_body,
                           std::chrono::milliseconds io_timeout)
    : status_(status),
      content_length_(content_length),
      content_range_(content_range),
      framing_(framing),
      state_(std::make_unique<State>()) {
  state_->source = std::move(source);
  state_->early = std::move(early_body);
  state_->io_timeout = io_timeout;
  if (framing == Framing::Length) {
    state_->due = content_length.value_or(0);
    // A promised length of 0 has nothing to read, so the source is not asked.
    state_->ended = state_->due == 0;
  }
}

// The moves and the destructor are defined here because `State` is complete only in this file, and
// its `unique_ptr` needs the full type to delete it.
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

bool HttpResponse::splices() const {
  // Chunk framing has to be parsed in memory, and leftover early bytes exist only there, so both
  // rule out splicing. Once `read_body` has handed out the early bytes, the answer can change to
  // true.
  return framing_ != Framing::Chunked && state_->early_pos == state_->early.size() &&
         state_->source->splices();
}

namespace {

asio::awaitable<Result<std::size_t, HttpError>> body_step(HttpResponse::State& state,
                                                          Framing framing,
                                                          HttpResponse::State::Into into) {
  // An empty target gives 0 as well, even when the body goes on, so callers must pass room for at
  // least one byte if they take 0 as the end.
  if (state.ended || into.size() == 0) co_return std::size_t{0};
  if (auto rate = state.check_rate(); !rate) co_return Err(rate.error());
  auto n = co_await state.read_body(framing, into);
  // Later calls then return 0, which looks like a normal end, so the first error must not be
  // ignored.
  if (!n) state.ended = true;  // a failed response gives nothing more
  co_return n;
}

}  // namespace

asio::awaitable<Result<std::size_t, HttpError>> read_body(HttpResponse& response,
                                                          std::span<char> out) {
  co_return co_await body_step(*response.state_, response.framing_, {out});
}

// Call this while `splices()` is true: a splice goes straight to the source and would pass over
// early bytes still waiting in memory.
asio::awaitable<Result<std::size_t, HttpError>> splice_body(HttpResponse& response, int fd,
                                                            std::size_t max) {
  co_return co_await body_step(*response.state_, response.framing_, {{}, fd, max});
}

asio::awaitable<std::tuple<std::error_code, std::size_t>> BodySource::splice_some(int,
                                                                                  std::size_t) {
  // The default for sources that cannot splice; through `splice_body` it surfaces as a network
  // error and ends the response.
  co_return std::tuple{std::make_error_code(std::errc::operation_not_supported), std::size_t{0}};
}

// --- the two roads -----------------------------------------------------------------------------

asio::awaitable<Result<HttpResponse, HttpError>> exchange(const HttpClient& client,
                                                          const std::string& url,
                                                          const Headers& headers) {
  // Done before the roads part, because `curl_get` passes the URL on without checking its bytes.
  if (auto bytes = check_url_bytes(url); !bytes) co_return Err(bytes.error());
  if (url.starts_with("https://")) co_return co_await curl_get(client, url, headers);
  // Other schemes arrive here too and are refused by `parse_http_url` before a connection is made.
  co_return co_await tcp_get(client, url, headers);
}

asio::awaitable<Result<json::Value, HttpError>> request(const HttpClient& client,
                                                        const std::string& url,
                                                        const Headers& headers) {
  auto response = co_await exchange(client, url, headers);
  if (!response) co_return Err(response.error());
  std::string body;
  std::array<char, 4096> buffer;
  for (;;) {
    auto n = co_await read_body(*response, buffer);
    if (!n) co_return Err(n.error());
    if (*n == 0) break;
    body.append(buffer.data(), *n);
    // Checked after each piece of at most 4096 bytes, so `body` holds no more than 65,536 + 4096 =
    // 69,632 bytes.
    if (body.size() > kMaxJson) co_return Err(HttpError::protocol("json body too large"));
  }
  // When a key is repeated in an object, its last value is the one kept.
  auto value = json::parse(body, json::Duplicates::LastWins);
  if (!value)
    co_return Err(
        HttpError::protocol(fmt::format("invalid json body: {}", value.error().message())));
  co_return std::move(*value);
}

}  // namespace http
