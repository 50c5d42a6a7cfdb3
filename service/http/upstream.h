#pragma once
// Remote media for the proxy, fetched with libcurl into a cache folder. Each hop (redirects are
// followed by hand) must pass the allow-list, and connections to loopback, private, link-local
// and other internal addresses are refused when the socket opens, whatever DNS answered.

#include <sys/socket.h>

#include <string>
#include <vector>

#include "service/api/api.h"

namespace service::http {

class Upstream : public api::Upstream {
 public:
  Upstream(std::string cache_dir, std::vector<std::string> allow);
  std::optional<std::string> fetch(const std::string& url, std::string& error) override;

 private:
  std::string cache_dir_;
  std::vector<std::string> allow_;
};

// True for addresses the proxy must never reach (loopback, private, link-local, CGNAT, multicast,
// unspecified, IPv4-mapped forms of those, unique-local IPv6).
bool internal_address(const sockaddr* addr);

}  // namespace service::http
