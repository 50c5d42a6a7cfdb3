#pragma once
// Building answers: JSON bodies, the error form and files with byte ranges; and the small
// helpers the handlers share. Internal to api/.

#include <cstdint>
#include <memory>
#include <string>

#include "common/json/value.h"
#include "service/http/message.h"

namespace service::api {

http::Response json_text(int status, std::string body);
http::Response json_value(int status, const json::Value& v);
// A JSON body kept for several answers.
http::Response json_page(int status, std::shared_ptr<const std::string> body);
http::Response no_content();
// {"error": code, "message": message}, with the headers the codes call for.
http::Response error(int status, const std::string& code, const std::string& message);

// What a Range header asks of a file of `size` bytes.
struct RangeChoice {
  enum Kind { Whole, Partial, Unsatisfiable } kind = Whole;
  std::uint64_t offset = 0, length = 0;
};
RangeChoice choose_range(const std::string* header, std::uint64_t size);

// The file at `path` as the answer to `req` (GET or HEAD, one byte range), or 404 when it is not a
// regular file.
http::Response serve_file(const http::Request& req, const std::string& path);

std::string content_type_for(const std::string& name);

// The built-in collection's file-name rule: ASCII letters, digits, "-", "." and "_", not starting
// with ".", at least one character.
bool valid_file_name(const std::string& name);

// Lengths of time in milliseconds, the unit of the store's clock.
constexpr std::int64_t kSecond = 1000, kMinute = 60 * kSecond, kHour = 60 * kMinute,
                       kDay = 24 * kHour;

// The request's parameter `name`; null when it is absent or empty.
const std::string* nonempty_param(const http::Request& req, const char* name);

// `s` with its ASCII letters in lower case.
std::string lower_ascii(std::string s);

}  // namespace service::api
