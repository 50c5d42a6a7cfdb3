/*
 * Serves the compiled-in UI files and prepares the page's policy and HTML. find() looks a path up
 * in files(), settles its content type first and only then decompresses, so a file of unknown type
 * costs no decoding. csp_with() rebuilds the generated policy directive by directive, and
 * with_script_before_module() edits the HTML text. All of them return fresh strings and keep no
 * state between calls.
 */
#include "app/core/web_assets.h"

#include <brotli/decode.h>

#include "common/fs/paths.h"

namespace app::web {

namespace {

std::optional<std::string> type_of(std::string_view path) {
  static const std::pair<std::string_view, std::string_view> types[] = {
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},
      {"txt", "text/plain; charset=utf-8"},
  };
  const auto ext = paths::extension(paths::file_name(path).value_or(""));
  if (!ext) return std::nullopt;
  // The comparison is exact, so a new kind of embedded file needs a row in the table before find()
  // will return it.
  for (const auto& [e, t] : types)
    if (*ext == e) return std::string(t);
  return std::nullopt;
}

}  // namespace

std::optional<Asset> find(std::string_view path) {
  for (const auto& f : files()) {
    if (f.path != path) continue;
    auto type = type_of(path);
    if (!type) return std::nullopt;
    std::string body;
    BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    std::size_t in_left = f.size;
    const std::uint8_t* in = f.data;
    BrotliDecoderResult r;
    // The whole input is handed over at once, so the loop repeats only to empty the 64 KiB buffer.
    // A truncated stream ends it asking for more input, which counts as failure below.
    do {
      std::uint8_t buf[1 << 16];
      std::size_t out_left = sizeof buf;
      std::uint8_t* out = buf;
      r = BrotliDecoderDecompressStream(s, &in_left, &in, &out_left, &out, nullptr);
      // out_left is the unused room, so the difference is what this round produced.
      body.append(reinterpret_cast<char*>(buf), sizeof buf - out_left);
    } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(s);
    if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return Asset{*type, std::move(body)};
  }
  return std::nullopt;
}

std::string csp_with(const std::vector<std::string>& origins) {
  std::string out;
  std::string_view rest = base_csp();
  while (!rest.empty()) {
    const auto semi = rest.find(';');
    std::string_view directive = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? "" : rest.substr(semi + 1);
    while (!directive.empty() && directive.front() == ' ') directive.remove_prefix(1);
    while (!directive.empty() && directive.back() == ' ') directive.remove_suffix(1);
    if (directive.empty()) continue;
    if (!out.empty()) out += "; ";
    out += directive;
    const std::string_view name = directive.substr(0, directive.find(' '));
    // Only directives already in the policy are extended; an absent one is not created.
    if (name == "img-src" || name == "media-src" || name == "connect-src")
      for (const auto& o : origins) {
        // An origin the policy already names is not named twice.
        const std::string padded = " " + std::string(directive) + " ";
        if (padded.find(" " + o + " ") == std::string::npos) out += " " + o;
      }
  }
  return out;
}

std::string with_script_before_module(std::string html, std::string_view tag) {
  // The tag must stand ahead of the module script to run before it. Without one it goes at the end
  // of the head, and without a head at the very start.
  auto at = html.find("<script type=\"module\"");
  if (at == std::string::npos) at = html.find("</head>");
  if (at == std::string::npos) return std::string(tag) + html;
  html.insert(at, tag);
  return html;
}

}  // namespace app::web
