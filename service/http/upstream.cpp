/*
 * Downloads remote media into a cache directory and returns the path of the local copy. The file
 * name is the SHA-256 of the starting URL, so a later fetch of that URL finds the file and skips
 * the network. Redirects are followed by hand, each hop checked against the allow list, and
 * open_socket checks the address curl is about to connect to. The bytes go through write_cb into a
 * part file, which gets the final name only after a 200 answer.
 */
#include "service/http/upstream.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "common/fs/paths.h"
#include "service/crypto/crypto.h"

namespace service::http {

namespace {

constexpr curl_off_t kMaxBytes = 100LL * 1024 * 1024;
constexpr long kTimeoutSeconds = 60;
constexpr int kMaxRedirects = 5;

bool internal_v4(std::uint32_t a) {
  auto in = [a](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
  return in(0x00000000, 8) || in(0x0A000000, 8) || in(0x7F000000, 8) || in(0xA9FE0000, 16) ||
         in(0xAC100000, 12) || in(0xC0A80000, 16) || in(0x64400000, 10) || in(0xC0000000, 24) ||
         in(0xC6120000, 15) || in(0xE0000000, 4) || in(0xF0000000, 4);
}

curl_socket_t open_socket(void*, curlsocktype, struct curl_sockaddr* address) {
  // This sees the resolved address, so an allowed host name that points to an internal one is
  // still refused.
  if (internal_address(&address->addr)) return CURL_SOCKET_BAD;
  return ::socket(address->family, address->socktype, address->protocol);
}

struct Sink {
  std::FILE* file = nullptr;
  curl_off_t written = 0;
};

std::size_t write_cb(char* data, std::size_t size, std::size_t n, void* p) {
  auto* sink = static_cast<Sink*>(p);
  sink->written += static_cast<curl_off_t>(size * n);
  // Taking fewer bytes than offered makes curl abort the transfer; a total of exactly kMaxBytes
  // still passes.
  if (sink->written > kMaxBytes) return 0;
  return std::fwrite(data, size, n, sink->file) * size;
}

}  // namespace

bool internal_address(const sockaddr* addr) {
  if (addr->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(addr);
    return internal_v4(ntohl(v4->sin_addr.s_addr));
  }
  if (addr->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(addr);
    const unsigned char* b = v6->sin6_addr.s6_addr;
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(b, mapped, 12) == 0)
      return internal_v4((std::uint32_t(b[12]) << 24) | (b[13] << 16) | (b[14] << 8) | b[15]);
    static const unsigned char zero[15] = {};
    if (std::memcmp(b, zero, 15) == 0) return true;          // :: and ::1
    if ((b[0] & 0xFE) == 0xFC) return true;                  // fc00::/7 unique local
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;  // fe80::/10 link local
    if (b[0] == 0xFF) return true;                           // multicast
    return false;
  }
  // An address of any other family counts as internal, so open_socket refuses it.
  return true;
}

Upstream::Upstream(std::string cache_dir, std::vector<std::string> allow)
    : cache_dir_(std::move(cache_dir)), allow_(std::move(allow)) {}

std::optional<std::string> Upstream::fetch(const std::string& start_url, std::string& error) {
  std::string path = paths::join(cache_dir_, crypto::hex(crypto::sha256(start_url)));
  if (std::filesystem::is_regular_file(path)) return path;
  std::error_code ec;
  std::filesystem::create_directories(cache_dir_, ec);
  // Requests for one file may race: each writes its own part file and the last rename wins.
  std::string tmp = path + "." + crypto::hex(crypto::random_bytes(6)) + ".part";
  std::string url = start_url;
  // Hop 0 is the first request, so five redirects may follow it and a sixth ends the loop.
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    if (!api::allowed_remote(url, allow_)) {
      error = "redirected off the allowed hosts";
      return std::nullopt;
    }
    // Mode "wb" empties the file on each hop, so a redirect's own body does not end up ahead of
    // the media.
    Sink sink{std::fopen(tmp.c_str(), "wb")};
    if (!sink.file) {
      error = "cannot write the media cache";
      return std::nullopt;
    }
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    // curl must not follow redirects itself, or the next URL would skip the allow list check at
    // the top of the loop.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, open_socket);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, kMaxBytes);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_cb);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    char* location = nullptr;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
    // Copied now, because curl owns the string and frees it in the cleanup below.
    std::string next = location ? location : "";
    curl_easy_cleanup(curl);
    std::fclose(sink.file);
    if (rc == CURLE_OK && status >= 300 && status < 400 && !next.empty()) {
      url = next;
      continue;
    }
    if (rc != CURLE_OK || status != 200) {
      std::remove(tmp.c_str());
      error = rc != CURLE_OK ? curl_easy_strerror(rc)
                             : "the media host answered " + std::to_string(status);
      return std::nullopt;
    }
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
      std::remove(tmp.c_str());
      error = "cannot write the media cache";
      return std::nullopt;
    }
    return path;
  }
  std::remove(tmp.c_str());
  error = "too many redirects";
  return std::nullopt;
}

}  // namespace service::http
