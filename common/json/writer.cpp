/*
 * Turns a JSON value into text by walking it recursively and appending to one output string. The
 * public functions differ in value type and layout but share a single templated writer, which
 * returns false up through the recursion at the first value it cannot write; the partial text is
 * then dropped and an error returned. String escaping and float formatting are free functions that
 * the writer calls and that other code can use directly, without the UTF-8 check the writer makes
 * first.
 */
#include "common/json/writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "common/text/utf8.h"

namespace json {
namespace {

// Plain decimal between these bounds, scientific notation outside them.
constexpr double kPlainMin = 1e-5;
// Exclusive, unlike the lower bound: 1e16 itself is written as "1e16", while 1e-5 is written as
// "0.00001".
constexpr double kPlainMax = 1e16;

template <class T>
void append_integer(std::string& out, T value) {
  // The longest 64-bit integers, such as -9223372036854775808, take 20 characters, so the
  // conversion cannot run out of room and `ec` needs no test.
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

// One writer for both value types; `pretty` selects the layout. A value that cannot be written
// stops the writer with `error()` set.
template <class J>
class Writer {
 public:
  Writer(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}

  // `depth` counts the enclosing containers and affects only indentation. After a false return,
  // `out_` holds an unfinished document that must not be used.
  bool value(const J& v, std::size_t depth) {
    switch (v.type()) {
      case J::value_t::null:
        out_ += "null";
        return true;
      case J::value_t::boolean:
        out_ += v.template get<bool>() ? "true" : "false";
        return true;
      case J::value_t::number_unsigned:
        append_integer(out_, v.template get<std::uint64_t>());
        return true;
      case J::value_t::number_integer:
        append_integer(out_, v.template get<std::int64_t>());
        return true;
      case J::value_t::number_float:
        append_float(out_, v.template get<double>());
        return true;
      case J::value_t::string:
        return string(v.template get_ref<const std::string&>());
      case J::value_t::array:
        return array(v, depth);
      case J::value_t::object:
        return object(v, depth);
      default:
        return fail("value has no JSON form");  // binary or discarded: no reader makes them
    }
  }

  std::string_view error() const { return error_; }

 private:
  bool fail(std::string_view why) {
    error_ = why;
    return false;
  }

  bool string(const std::string& s) {
    // Keys pass through here as well as string values, so a bad key stops the write in the same
    // way.
    if (!text::is_utf8(s)) return fail("string is not valid UTF-8");
    append_quoted(out_, s);
    return true;
  }

  void break_line(std::size_t depth) {
    if (!pretty_) return;
    out_ += '\n';
    // Two spaces per level: at depth 2 the line starts with four.
    out_.append(2 * depth, ' ');
  }

  bool array(const J& v, std::size_t depth) {
    out_ += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out_ += ',';
      first = false;
      break_line(depth + 1);
      if (!value(e, depth + 1)) return false;
    }
    // `first` is still true for an empty array, which keeps it as "[]" on one line. Otherwise the
    // closing bracket goes on its own line at the array's own depth, one level left of the
    // elements.
    if (!first) break_line(depth);
    out_ += ']';
    return true;
  }

  bool object(const J& v, std::size_t depth) {
    out_ += '{';
    bool first = true;
    for (const auto& [k, e] : v.items()) {
      if (!first) out_ += ',';
      first = false;
      break_line(depth + 1);
      if (!string(k)) return false;
      out_ += pretty_ ? ": " : ":";
      if (!value(e, depth + 1)) return false;
    }
    if (!first) break_line(depth);
    out_ += '}';
    return true;
  }

  std::string& out_;
  bool pretty_;
  // A view that owns nothing, so `fail` must be given text that outlives the writer, such as the
  // string literals it gets now.
  std::string_view error_;
};

template <class J>
Result<std::string> write(const J& v, bool pretty) {
  std::string out;
  Writer<J> writer(out, pretty);
  if (!writer.value(v, 0)) return Err(std::string(writer.error()));
  return out;
}

template <class Json>
std::string compact_or_null_of(const Json& v) {
  auto text = write_compact(v);
  return text ? *std::move(text) : "null";
}

}  // namespace

Result<std::string> write_pretty(const Value& v) { return write(v, true); }
Result<std::string> write_pretty(const Ordered& v) { return write(v, true); }
Result<std::string> write_compact(const Value& v) { return write(v, false); }
Result<std::string> write_compact(const Ordered& v) { return write(v, false); }

std::string compact_or_null(const Value& v) { return compact_or_null_of(v); }
std::string compact_or_null(const Ordered& v) { return compact_or_null_of(v); }

void append_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  // The bytes that take an escape: control characters, '"' and '\\'.
  static constexpr auto kEscaped = [] {
    // One entry for each byte value, so any unsigned char is a valid index.
    std::array<bool, 256> table{};
    for (std::size_t c = 0; c < 0x20; ++c) table[c] = true;
    table['"'] = table['\\'] = true;
    return table;
  }();
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and index outside the table
    // without this cast.
    const auto c = static_cast<unsigned char>(s[i]);
    if (!kEscaped[c]) continue;
    // Copies the unescaped stretch before this byte in one go. For a"b the quote is at index 1:
    // "a" is copied, `run` becomes 2, the escape is written, and "b" is left for the append after
    // the loop.
    out.append(s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(s.substr(run));
  out += '"';
}

std::string quoted(std::string_view s) {
  std::string out;
  append_quoted(out, s);
  return out;
}

void append_float(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[64];
  const double magnitude = std::fabs(d);
  // Zero is below kPlainMin and needs its own test to stay out of scientific form. The sign comes
  // from `d`, so -0.0 converts to "-0" and ends up as "-0.0".
  if (magnitude == 0 || (magnitude >= kPlainMin && magnitude < kPlainMax)) {
    // With no precision given, to_chars produces the shortest digits that read back as the same
    // double.
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    const std::string_view digits(buf, static_cast<std::size_t>(end - buf));
    out += digits;
    // Whole numbers come out bare, 100.0 as "100", and would be read back as integers without
    // this.
    if (digits.find('.') == std::string_view::npos) out += ".0";
    return;
  }
  // Shortest digits in scientific form ("1.5e+300", "1e-07"), written without the exponent's plus
  // sign and leading zeros ("1.5e300", "1e-7").
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  const auto e = sci.find('e');
  out += sci.substr(0, e + 1);
  std::string_view exponent = sci.substr(e + 1);
  if (exponent.front() == '-') {
    out += '-';
    exponent.remove_prefix(1);
  } else if (exponent.front() == '+') {
    exponent.remove_prefix(1);
  }
  // Drops leading zeros, "07" to "7", and leaves "300" alone. The size() - 1 limit keeps one digit
  // even if all were zeros, when the search returns npos.
  exponent.remove_prefix(std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
  out += exponent;
}

}  // namespace json
