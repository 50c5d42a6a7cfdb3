#pragma once
// The embedded web UI: its files, Brotli-compressed at build time and keyed by absolute path, and
// its content policy, which gains the loopback origins at run time.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app::web {

struct EmbeddedFile {
  std::string_view path;
  const unsigned char* data;
  std::size_t size;
};

// Generated.
std::span<const EmbeddedFile> files();
std::string_view base_csp();
// app/bridge/bridge.js.
std::string_view bridge_script();

struct Asset {
  std::string content_type;
  std::string body;
};

// The file at `path` decompressed with the content type of its extension; none for a missing
// file or an extension without a type.
std::optional<Asset> find(std::string_view path);

// The policy with `origins` added to img-src, media-src and connect-src (each once).
std::string csp_with(const std::vector<std::string>& origins);

// index.html with `tag` inserted before its first module script.
std::string with_script_before_module(std::string html, std::string_view tag);

}  // namespace app::web
