#pragma once
// Store files: every persistent record lives in one JSON file in the data directory, saved whole
// through "<name>.tmp" and a rename, loaded with defaults when missing or unreadable, and moved
// aside ("<stem>.corrupt-<ms>.json") when it cannot be parsed.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/fs/paths.h"
#include "common/json/reader.h"
#include "common/json/record.h"
#include "common/json/value.h"
#include "common/result.h"

namespace store {

// Where start-up and save-failure lines go: one line each, without its line end.
using LineSink = std::function<void(std::string_view line)>;

struct QuarantineReport {
  std::string backup_path;
  std::string parse_error;
};

template <class T>
struct Loaded {
  T record;
  std::optional<QuarantineReport> report;  // present only when the file was moved aside
};

// What the store functions ask of the system, replaceable by tests.
struct Seams {
  std::function<int(const char* from, const char* to)> rename;
  std::function<int(const char* path)> unlink;
  std::function<std::int64_t()> now_ms;  // wall clock, milliseconds since 1970 (negative before)
};
Seams& seams();      // the process's seams (the real calls by default)
void reset_seams();  // back to the real calls

// Writes `bytes` as dir/name through dir/name.tmp and a rename; on a failed rename deletes the
// target and renames once more, returning the first rename's error when that fails too.
Result<void, std::error_code> write_store_file(const std::string& dir, std::string_view name,
                                               std::string_view bytes);

// Renames the file to "<stem>.corrupt-<ms>.json" beside it; returns the backup's full path.
Result<std::string, std::error_code> quarantine_corrupt_file(const std::string& path);

// The stem of a store file's backup name: the file name without one final ".json", or "corrupt".
std::string backup_stem(std::string_view path);

// Parses a store text read straight from the file: strict duplicate keys, then `read`.
// The error is the reader's message or the record's, each with its place in the text where it has
// one, so that a person mending the file by hand finds it.
template <class F>
Result<json::read_result_t<F>> parse_text(std::string_view text, F read) {
  json::SourceMap where;
  auto value = json::parse(text, json::Duplicates::Reject, &where);
  if (!value) return Err(value.error().message());
  return json::decode(*value, read, where);
}

// The load rule: read dir/name (any read failure or non-UTF-8 bytes give the defaults and no
// report), parse it with `parse`, quarantine it when that fails.
template <class T>
Loaded<T> load(const std::string& dir, std::string_view name, T defaults,
               const std::function<Result<T>(std::string_view text)>& parse);

// The load rule for a record read straight from its text with `read` (strict duplicate keys).
template <class T, class F>
Loaded<T> load_record(const std::string& dir, std::string_view name, T defaults, F read) {
  return load<T>(dir, name, std::move(defaults),
                 [&](std::string_view text) { return parse_text(text, read); });
}

// Serialises `record` pretty and writes it with `write_store_file`; a record that cannot be
// written (text that is not UTF-8) gives an invalid-data error (std::errc::illegal_byte_sequence)
// and writes nothing.
Result<void, std::error_code> save(const std::string& dir, std::string_view name,
                                   const json::Ordered& record);

// The standard error line for a report: opening, backup path, ", parse error: ", error, ")",
// without the line end.
std::string report_line(std::string_view opening, const QuarantineReport& report);

// --- implementation of the template ------------------------------------------------------------

// The whole file as text, or none when it cannot be read, is not a regular file or is not UTF-8.
std::optional<std::string> read_text(const std::string& path);

template <class T>
Loaded<T> load(const std::string& dir, std::string_view name, T defaults,
               const std::function<Result<T>(std::string_view text)>& parse) {
  const std::string path = paths::join(dir, name);
  const auto text = read_text(path);
  if (!text) return {std::move(defaults), std::nullopt};
  auto parsed = parse(*text);
  if (parsed) return {std::move(*parsed), std::nullopt};
  auto backup = quarantine_corrupt_file(path);
  if (!backup) return {std::move(defaults), std::nullopt};
  return {std::move(defaults), QuarantineReport{std::move(*backup), parsed.error()}};
}

}  // namespace store
