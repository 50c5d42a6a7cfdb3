/*
 * Settles the web service origin once per process, at the first call: the environment can only
 * point it to a plain HTTP port on this machine, and other values fall back to the compiled-in
 * origin.
 */
#include "app/core/service_origin.h"

#include <cstdio>
#include <cstdlib>

#ifndef KESTARA_SERVICE_ORIGIN
#define KESTARA_SERVICE_ORIGIN "https://service.kestara.invalid"
#endif

namespace app {

std::optional<std::string> local_service_origin(std::string_view value) {
  for (std::string_view host : {"http://127.0.0.1:", "http://localhost:"}) {
    if (!value.starts_with(host)) continue;
    const std::string_view port = value.substr(host.size());
    // Five digits keep the sum below 100000, so it cannot overflow. "8080" passes; "08080" fails
    // on its leading zero, as "0" does, and "65536" fails the range check.
    if (port.empty() || port.size() > 5 || port.front() == '0') return std::nullopt;
    unsigned number = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      number = number * 10 + static_cast<unsigned>(c - '0');
    }
    if (number > 65535) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

const std::string& service_origin() {
  static const std::string origin = [] {
    const char* env = std::getenv("KESTARA_SERVICE_ORIGIN");
    if (env == nullptr || *env == '\0') return std::string(KESTARA_SERVICE_ORIGIN);
    if (auto local = local_service_origin(env)) return *local;
    std::fprintf(stderr, "service origin refused: %s\n", env);
    return std::string(KESTARA_SERVICE_ORIGIN);
  }();
  return origin;
}

}  // namespace app
