/*
 * Serves asset previews over loopback HTTP to callers that know the token in the path. Each
 * request has its token and method checked, loses its token prefix, and goes through the admission
 * object to the preview handler. The answer comes back through a callback that sets the origin
 * header, then the restricting headers, and then responds. The handler holds the admission object
 * by reference, so that object has to outlive the server.
 */
#include "app/core/loopback.h"

#include <fmt/format.h>
#include <sys/random.h>

#include "app/core/app.h"

namespace app {

std::string random_token() {
  unsigned char bytes[16];
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked for, so the loop continues from `got` until all
  // 16 are filled.
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // A length mismatch marks `diff` at the start, and since bits are only ever OR-ed in, nothing
  // can clear it. Without that mark, "a" followed by a zero byte would equal "a", because
  // positions past the end of `b` count as 0.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
  return diff == 0;
}

void serve_asset(AssetAdmission& admission, asset::Request request, asset::Scope scope,
                 std::string origin, std::function<void(asset::Response)> done) {
  admission.run([request = std::move(request), scope = std::move(scope),
                 origin] { return asset::asset_preview_handler(request, scope, origin); },
                [origin, done = std::move(done)](asset::Response r) {
                  // An origin with control characters other than tab, which could break the header
                  // line, is left out altogether.
                  bool clean = true;
                  for (unsigned char c : origin)
                    if ((c < 0x20 && c != '\t') || c == 0x7F) clean = false;
                  // The handler's own header is removed first, since browsers reject an answer
                  // that carries Access-Control-Allow-Origin twice.
                  std::erase_if(r.headers, [](const auto& h) {
                    return h.first == "Access-Control-Allow-Origin";
                  });
                  if (clean) r.headers.emplace_back("Access-Control-Allow-Origin", origin);
                  done(std::move(r));
                });
}

std::string LoopbackAssets::base_url() const { return fmt::format("http://127.0.0.1:{}/", port()); }

Result<std::unique_ptr<LoopbackAssets>> LoopbackAssets::start(App& app, AssetAdmission& admission,
                                                              std::uint16_t port, std::string token,
                                                              std::string origin,
                                                              asset::Scope scope) {
  auto handler = [&admission, token, origin, scope](std::shared_ptr<http::Exchange> ex) {
    const auto& req = ex->request();
    const std::string prefix = "/" + token + "/asset/";
    const std::string_view path = req.path;
    // The length test comes first because substr throws when its start lies past the end. With
    // token "ab", "/ab/asset/x.mp4" splits into "ab" and "/asset/x.mp4".
    const bool token_ok = path.size() > token.size() + 1 &&
                          constant_time_equal(path.substr(1, token.size()), token) &&
                          path.substr(token.size() + 1).starts_with("/asset/");
    // The token is judged before the method, so a request without it gets 404 whatever its method.
    if (!token_ok) return ex->respond({404, {}, {}});
    if (req.method != "GET" && req.method != "HEAD") return ex->respond({405, {}, {}});
    // Subtracting 1 keeps the slash that ends the prefix: "/ab/asset/" has 10 characters, so the
    // handler is given "/x.mp4".
    asset::Request areq{req.method, std::string(path.substr(prefix.size() - 1)),
                        req.header("Range")};
    // The callback holds `ex`, which keeps the exchange alive until the answer is ready.
    serve_asset(admission, std::move(areq), scope, origin, [ex](asset::Response r) {
      r.headers.emplace_back("X-Content-Type-Options", "nosniff");
      r.headers.emplace_back("Content-Security-Policy", "sandbox");
      r.headers.emplace_back("Cache-Control", "no-store");
      ex->respond({r.status, std::move(r.headers), std::move(r.body)});
    });
  };
  auto server = http::Server::start(app.io(), port, std::move(handler));
  if (!server) return Err(server.error());
  auto out = std::unique_ptr<LoopbackAssets>(new LoopbackAssets());
  out->server_ = std::move(*server);
  return out;
}

}  // namespace app
