/*
 * Performs one HTTP request synchronously by driving a coroutine on an event loop private to the
 * call. `get` splits the header lines into pairs, spawns `fetch`, runs the loop until no work is
 * left and turns the stored answer into JSON or an error text.
 */
#include "engine/process/http_json_get.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <optional>
#include <utility>

#include "engine/downloads/http.h"

namespace process {
namespace {

// "Name: value" lines as the client's pairs; a line without a colon is left out.
http::Headers header_pairs(const std::vector<std::string>& lines) {
  http::Headers out;
  for (const auto& line : lines) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    // Only the first colon splits, so "Range: a:b" gives the value "a:b"; "Name:" gives an empty
    // value.
    const auto value = line.find_first_not_of(' ', colon + 1);
    out.emplace_back(line.substr(0, colon),
                     value == std::string::npos ? std::string() : line.substr(value));
  }
  return out;
}

// The references point at locals of `get`, which stay alive because `io.run()` returns before they
// go.
asio::awaitable<void> fetch(const http::HttpClient& client, const std::string& url,
                            const http::Headers& headers,
                            std::optional<Result<json::Value, http::HttpError>>& answer) {
  auto got = co_await http::request(client, url, headers);
  answer.emplace(std::move(got));
}

}  // namespace

Result<json::Value, std::string> HttpJsonGet::get(const session::JsonGetRequest& request) {
  const http::HttpClient client{request.connect_timeout, request.read_timeout};
  const http::Headers headers = header_pairs(request.headers);
  asio::io_context io;
  std::optional<Result<json::Value, http::HttpError>> answer;
  asio::co_spawn(io, fetch(client, request.url, headers, answer), asio::detached);
  io.run();
  // `detached` drops an exception that leaves `fetch`, and the answer then stays empty.
  if (!answer) return Err(std::string("network error: the request failed"));
  if (!*answer) return Err(answer->error().display());
  return std::move(**answer);
}

}  // namespace process
