#pragma once
// The loopback front end of the asset protocol: http://127.0.0.1:<port>/<token>/asset/<path>,
// because the web view cannot play <video> from a custom scheme. The token is 128 random bits,
// compared in constant time; answers may not run script (sandbox policy, no sniffing).

#include <memory>
#include <string>

#include "app/core/admission.h"
#include "app/core/asset.h"
#include "app/core/http_server.h"

namespace app {

class App;

// 32 lower-case hex digits from the system's entropy source.
std::string random_token();

// Whether `a` equals `b`, in time that does not depend on where they differ.
bool constant_time_equal(std::string_view a, std::string_view b);

class LoopbackAssets {
 public:
  // `origin` is the page's origin, sent in Access-Control-Allow-Origin.
  static Result<std::unique_ptr<LoopbackAssets>> start(App& app, AssetAdmission& admission,
                                                       std::uint16_t port, std::string token,
                                                       std::string origin, asset::Scope scope);
  std::uint16_t port() const { return server_->port(); }
  std::string base_url() const;  // "http://127.0.0.1:<port>/"

 private:
  std::unique_ptr<http::Server> server_;
};

// Admits one request through `admission` and answers it with the window origin set.
void serve_asset(AssetAdmission& admission, asset::Request request, asset::Scope scope,
                 std::string origin, std::function<void(asset::Response)> done);

}  // namespace app
