/*
 * Publishes app updates into a folder under the data directory and produces the manifest that
 * clients receive. publish checks a candidate release, then writes the bundle and latest.json;
 * served_manifest reads both back, runs the same check with the key it is given, and reshapes the
 * result for clients. `check` ties the file name and version to the signature through the trusted
 * comment. The two sides meet only in the files on disk; the one state in memory is the cache
 * inside served_manifest.
 */
#include "service/crypto/release.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "common/fs/paths.h"
#include "common/json/reader.h"
#include "common/json/writer.h"
#include "service/crypto/crypto.h"
#include "service/files.h"
#include "service/utc.h"

namespace service::release {

namespace {

std::string updates_dir(const std::string& data) { return paths::join(data, "updates"); }

}  // namespace

// No slash passes and the first character is not a dot, so a valid name is a single path component
// and cannot be "." or "..".
bool valid_file_name(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_'))
      return false;
  return true;
}

// Reads three runs of digits joined by dots and nothing more: "1.10.0" gives {1, 10, 0}, while
// "1.2", "v1.2.3" and "1.2.3-rc1" give nullopt.
std::optional<std::array<long, 3>> parse_version(const std::string& v) {
  std::array<long, 3> out{};
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    std::size_t start = pos;
    // Nine digits keep std::stol in range even where long has 32 bits. A tenth stays unread and
    // fails the test for a dot or for the end of the text.
    while (pos < v.size() && std::isdigit(static_cast<unsigned char>(v[pos])) && pos - start < 9)
      ++pos;
    if (pos == start) return std::nullopt;
    out[static_cast<std::size_t>(i)] = std::stol(v.substr(start, pos - start));
    if (i < 2) {
      if (pos >= v.size() || v[pos] != '.') return std::nullopt;
      ++pos;
    }
  }
  if (pos != v.size()) return std::nullopt;
  return out;
}

// Success is always `true` and a refusal is an Err with its reason, so callers test the Result,
// not the bool inside it.
Result<bool> check(const minisign::PublicKey& key, const Candidate& c,
                   const std::string& published_version) {
  if (!valid_file_name(c.file_name))
    return Err("bundle name must be letters, digits, '-', '.', '_'");
  auto version = parse_version(c.version);
  if (!version) return Err("version must be X.Y.Z");
  auto comment = minisign::verify(key, c.bundle, c.signature);
  if (!comment) return Err(comment.error());
  // The comment must match to the letter, such as "file:app.tar.gz version:1.4.0". Without this, a
  // properly signed bundle could be offered under another name or version.
  std::string wanted = fmt::format("file:{} version:{}", c.file_name, c.version);
  if (*comment != wanted) return Err(fmt::format("trusted comment must be \"{}\"", wanted));
  if (!published_version.empty()) {
    auto published = parse_version(published_version);
    // Arrays compare number by number, so 1.10.0 is above 1.9.5, where comparing text would say
    // the opposite. An equal version is refused too.
    if (published && !(*version > *published))
      return Err(
          fmt::format("version {} is not above the published {}", c.version, published_version));
  }
  return true;
}

// Inputs are read and checked before the first write, so a refused release leaves the folder as it
// was.
Result<bool> publish(const std::string& data_dir, const std::string& bundle_path,
                     const std::string& signature_path, const std::string& version,
                     const std::string& pubkey_path, const std::string& notes, long long now_ms) {
  auto key_text = files::read(pubkey_path);
  if (!key_text) return Err("cannot read the public key " + pubkey_path);
  auto key = minisign::parse_public_key(*key_text);
  if (!key) return Err(key.error());
  auto bundle = files::read(bundle_path);
  if (!bundle) return Err("cannot read the bundle " + bundle_path);
  auto signature = files::read(signature_path);
  if (!signature) return Err("cannot read the signature " + signature_path);
  std::string dir = updates_dir(data_dir);
  std::string published;
  // With no latest.json, as before the first release, `published` stays empty and check skips the
  // version comparison.
  if (auto current = files::read(paths::join(dir, "latest.json"))) {
    auto doc = json::parse(*current, json::Duplicates::LastWins);
    if (doc && doc->is_object()) published = doc->value("version", "");
  }
  // A path without a file name becomes an empty name, which check refuses.
  std::string name(paths::file_name(bundle_path).value_or(""));
  auto ok = check(*key, Candidate{name, *bundle, *signature, version}, published);
  if (!ok) return ok;
  std::error_code ec;
  std::filesystem::create_directories(paths::join(dir, "files"), ec);
  // The bundle is written before latest.json, which names it: if this step fails, the manifest
  // still describes the earlier release.
  if (ec || !files::replace(paths::join(paths::join(dir, "files"), name), *bundle))
    return Err("cannot write the bundle into " + dir);
  json::Value manifest = {{"version", version},
                          {"notes", notes},
                          {"pub_date", utc_text(now_ms, "%Y-%m-%dT%H:%M:%SZ")},
                          {"file", name},
                          {"signature", *signature}};
  if (!files::replace(paths::join(dir, "latest.json"), *json::write_pretty(manifest)))
    return Err("cannot write " + paths::join(dir, "latest.json"));
  return true;
}

std::optional<std::string> served_manifest(const std::string& data_dir,
                                           const minisign::PublicKey& key,
                                           const std::string& origin) {
  // Checking hashes the whole bundle: the answer is kept until latest.json or the bundle changes.
  struct Cache {
    std::mutex mutex;
    // Identifies the inputs of the kept answer; a different stamp means checking again.
    std::string stamp;
    // Tells a kept refusal from a kept manifest, so both outcomes can be reused.
    bool offered = false;
    std::string manifest;
  };
  // One cache serves the whole process, and its mutex guards the other fields.
  static Cache cache;
  std::string dir = updates_dir(data_dir);
  std::string latest = paths::join(dir, "latest.json");
  auto stamp_of = [](const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::string("-");
    // Size and modification time stand in for the content. The "-" above marks a file that stat
    // cannot reach, so its later appearance changes the stamp.
    return fmt::format("{}:{}:{}", st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  };
  std::string latest_stamp =
      stamp_of(latest);  // before reading, so a change in between shows next time
  auto text = files::read(latest);
  auto doc =
      text ? json::parse(*text, json::Duplicates::LastWins) : Err(json::ParseError{"missing"});
  std::string file = doc && doc->is_object() ? doc->value("file", "") : "";
  std::string bundle_path = paths::join(paths::join(dir, "files"), file);
  // The origin belongs in the stamp because it is written into the served URL.
  std::string stamp =
      fmt::format("{}|{}|{}|{}", latest, latest_stamp, stamp_of(bundle_path), origin);
  // Held through the check, so requests that arrive together with the same stamp hash the bundle
  // once; the others wait and take the kept answer.
  std::lock_guard lock(cache.mutex);
  if (stamp == cache.stamp) return cache.offered ? std::optional(cache.manifest) : std::nullopt;
  // Stored before the check with `offered` false, so a failure is remembered too, and a release
  // that does not verify is not hashed and logged again on each request.
  cache.stamp = stamp;
  cache.offered = false;
  if (!doc || !doc->is_object()) return std::nullopt;
  auto bundle = files::read(bundle_path);
  std::string signature = doc->value("signature", "");
  // The published version is passed as empty because this release is the published one: compared
  // with itself it would be refused as not above.
  if (!bundle || !check(key, Candidate{file, *bundle, signature, doc->value("version", "")}, "")) {
    std::fprintf(stderr, "updates: the published release does not verify; nothing is offered\n");
    return std::nullopt;
  }
  // latest.json holds the signature as plain text of several lines; here that whole text is
  // wrapped in Base64, and the file name becomes a full URL under the path that update_file
  // answers.
  json::Value served = {{"version", doc->value("version", "")},
                        {"notes", doc->value("notes", "")},
                        {"pub_date", doc->value("pub_date", "")},
                        {"platforms",
                         {{"linux-x86_64",
                           {{"url", origin + "/v1/updates/files/" + file},
                            {"signature", crypto::base64(signature)}}}}}};
  cache.manifest = *json::write_compact(served);
  cache.offered = true;
  return cache.manifest;
}

}  // namespace service::release
