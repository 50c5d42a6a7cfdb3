#pragma once

#include <optional>
#include <string>
#include <string_view>

// The product's web service origin the app hands the page, puts into its content security policy
// and downloads the built-in collection from.
namespace app {

// `value` when it is exactly "http://127.0.0.1:<port>" or "http://localhost:<port>" (a local
// development service), else none.
std::optional<std::string> local_service_origin(std::string_view value);

// $KESTARA_SERVICE_ORIGIN when it is a local origin, else the compiled-in origin. A refused value
// is reported once on stderr as "service origin refused: <value>".
const std::string& service_origin();

}  // namespace app
