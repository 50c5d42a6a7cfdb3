#pragma once
// The service's own request and response, so handlers never see the HTTP library and can be
// tested as plain functions.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace service::http {

// Header names are kept lower-cased; lookups pass lower-case names.
using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;    // "GET", "HEAD", ...
  std::string path;      // percent-decoded path, without the query
  std::string raw_path;  // the path as sent, for rules that must see encoded slashes
  std::multimap<std::string, std::string> query;  // decoded parameters
  Headers headers;
  std::string body;
  std::string peer;  // the client's address, no port

  const std::string* header(const std::string& lower_name) const;
  const std::string* param(const std::string& name) const;
};

// A byte range of a file, served without loading it into memory.
struct FileRange {
  std::string path;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  std::optional<FileRange> file;  // when set, the body is these bytes instead of `body`
  // When set, the body is this text, shared with other answers and sent without a copy.
  std::shared_ptr<const std::string> page;
  bool head_only = false;  // a HEAD answer: headers of the full answer, no body

  void set(const std::string& name, std::string value);
  const std::string* header(const std::string& name) const;
  // The body when it is text (`page` or `body`).
  const std::string& text() const { return page ? *page : body; }
  std::uint64_t body_size() const { return file ? file->length : text().size(); }
};

// The percent-decoded form of `s`; '+' stays '+' in paths and becomes a blank in queries.
// Malformed escapes give nothing.
std::optional<std::string> percent_decode(std::string_view s, bool plus_is_space);

// Splits a request target into path and parameters. Nothing when it does not decode.
bool split_target(std::string_view target, Request& req);

// The fields of a query or of an application/x-www-form-urlencoded body, added to `out`; false
// when one does not decode.
bool parse_form(std::string_view text, std::multimap<std::string, std::string>& out);

}  // namespace service::http
