#pragma once
// HTTPS through the system's curl: one child per request writes the response head into a header
// dump file and the body to its standard output. The head is polled from the file and judged by
// the plain client's rules; the body is read from the pipe, or spliced from it into a file, so
// callers get the same `HttpResponse` and `HttpError` whatever the scheme.
//
// The child gets the null device as input, pipes as output and error, no other descriptor (a
// socket of another request never leaks into it), default signal actions and an empty signal
// mask. Its end is awaited through a pidfd on the io_context; a response dropped early kills it
// and reaps it in the background. Header files live in the per-user runtime directory.

#include <asio/awaitable.hpp>
#include <string>
#include <vector>

#include "engine/downloads/http.h"

namespace http {

// The argument list, program name excluded: "-q" first (curl honours it only there: no
// ~/.curlrc), the fixed options, "--globoff" and "--suppress-connect-headers", the "-H" pairs,
// then "--" and the URL as one element.
std::vector<std::string> build_curl_args(const std::string& url, const std::string& header_path,
                                         long long connect_seconds, long long stall_seconds,
                                         const Headers& headers);

asio::awaitable<Result<HttpResponse, HttpError>> curl_get(const HttpClient& client,
                                                          const std::string& url,
                                                          const Headers& headers);

}  // namespace http
