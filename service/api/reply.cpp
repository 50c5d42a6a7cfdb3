/*
 * Builds the HTTP responses that handlers return, in three forms: text held in the response, a
 * page shared by pointer, or a byte range of a file on disk. JSON answers and errors go through
 * json_text, which sets their content type. For a file, serve_file checks the path, lets
 * choose_range pick the bytes, and records path, offset and length in the response; the file's
 * content is not read here. No state is kept between calls.
 */
#include "service/api/reply.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cctype>

#include "common/json/writer.h"
#include "service/crypto/release.h"

namespace service::api {

http::Response json_text(int status, std::string body) {
  http::Response r;
  r.status = status;
  r.set("Content-Type", "application/json; charset=utf-8");
  r.body = std::move(body);
  return r;
}

// Leaves `body` empty and hands over only the shared pointer, so the text is not copied for each
// answer.
http::Response json_page(int status, std::shared_ptr<const std::string> body) {
  auto r = json_text(status, {});
  r.page = std::move(body);
  return r;
}

http::Response json_value(int status, const json::Value& v) {
  return json_text(status, *json::write_compact(v));
}

http::Response no_content() {
  http::Response r;
  r.status = 204;
  return r;
}

http::Response error(int status, const std::string& code, const std::string& message) {
  auto r = json_value(status, json::Value{{"error", code}, {"message", message}});
  // HTTP requires a 401 to name an authentication scheme in this header.
  if (status == 401) r.set("WWW-Authenticate", "Bearer");
  return r;
}

// A header that is absent, malformed or in another unit gives Whole, not an error, since HTTP lets
// a server ignore Range. With size 1000, "bytes=0-499" gives offset 0 and length 500, "bytes=-200"
// gives 800 and 200, and "bytes=1000-" is Unsatisfiable.
RangeChoice choose_range(const std::string* header, std::uint64_t size) {
  RangeChoice whole{RangeChoice::Whole, 0, size};
  if (!header) return whole;
  std::string_view h = *header;
  if (h.substr(0, 6) != "bytes=") return whole;
  h.remove_prefix(6);
  if (h.find(',') != std::string_view::npos) return whole;  // several ranges: the whole file
  auto dash = h.find('-');
  if (dash == std::string_view::npos) return whole;
  auto number = [](std::string_view s, std::uint64_t& out) {
    // Nineteen digits stay below 2^64, so the sum cannot wrap; a longer number counts as
    // malformed.
    if (s.empty() || s.size() > 19) return false;
    out = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      out = out * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
  };
  std::string_view a = h.substr(0, dash), b = h.substr(dash + 1);
  std::uint64_t first = 0, last = 0;
  if (a.empty()) {  // the last n bytes
    if (!number(b, last)) return whole;
    if (last == 0 || size == 0) return {RangeChoice::Unsatisfiable, 0, 0};
    // The min keeps size - n from wrapping when more bytes are asked for than the file holds.
    std::uint64_t n = std::min(last, size);
    return {RangeChoice::Partial, size - n, n};
  }
  if (!number(a, first)) return whole;
  if (b.empty()) {
    // For an empty file size - 1 would wrap; the 0 goes unused, because first >= size then refuses
    // the range.
    last = size == 0 ? 0 : size - 1;
  } else {
    if (!number(b, last) || last < first) return whole;
    if (size > 0) last = std::min(last, size - 1);
  }
  if (first >= size) return {RangeChoice::Unsatisfiable, 0, 0};
  return {RangeChoice::Partial, first, last - first + 1};
}

std::string content_type_for(const std::string& name) {
  auto dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  // The cast matters: tolower on a negative char is undefined behaviour.
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "mp4") return "video/mp4";
  if (ext == "webm") return "video/webm";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "png") return "image/png";
  if (ext == "webp") return "image/webp";
  if (ext == "json") return "application/json";
  return "application/octet-stream";
}

http::Response serve_file(const http::Request& req, const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return error(404, "not_found", "no such file");
  auto size = static_cast<std::uint64_t>(st.st_size);
  http::Response r;
  r.set("Accept-Ranges", "bytes");
  r.set("Content-Type", content_type_for(path));
  RangeChoice range = choose_range(req.header("range"), size);
  if (range.kind == RangeChoice::Unsatisfiable) {
    r.status = 416;
    // The real size lets the client ask again with a range that fits.
    r.set("Content-Range", fmt::format("bytes */{}", size));
    return r;
  }
  if (range.kind == RangeChoice::Partial) {
    r.status = 206;
    // The header names the last byte itself, hence the - 1: offset 800 and length 200 of 1000 give
    // "bytes 800-999/1000".
    r.set("Content-Range",
          fmt::format("bytes {}-{}/{}", range.offset, range.offset + range.length - 1, size));
  }
  r.file = http::FileRange{path, range.offset, range.length};
  r.head_only = req.method == "HEAD";
  return r;
}

bool valid_file_name(const std::string& name) { return release::valid_file_name(name); }

const std::string* nonempty_param(const http::Request& req, const char* name) {
  const std::string* v = req.param(name);
  return v && !v->empty() ? v : nullptr;
}

std::string lower_ascii(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace service::api
