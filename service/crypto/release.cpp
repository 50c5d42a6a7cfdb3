#include "service/crypto/release.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "common/fs/paths.h"
#include "common/json/reader.h"
#include "common/json/writer.h"
#include "service/crypto/crypto.h"

namespace service::release {

namespace {

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool write_file(const std::string& path, const std::string& data) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!(out << data) || !out.flush()) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

std::string rfc3339(long long ms) {
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string updates_dir(const std::string& data) { return paths::join(data, "updates"); }

}  // namespace

bool valid_file_name(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_'))
      return false;
  return true;
}

std::optional<std::array<long, 3>> parse_version(const std::string& v) {
  std::array<long, 3> out{};
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    std::size_t start = pos;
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

Result<bool> check(const minisign::PublicKey& key, const Candidate& c,
                   const std::string& published_version) {
  if (!valid_file_name(c.file_name))
    return Err("bundle name must be letters, digits, '-', '.', '_'");
  auto version = parse_version(c.version);
  if (!version) return Err("version must be X.Y.Z");
  auto comment = minisign::verify(key, c.bundle, c.signature);
  if (!comment) return Err(comment.error());
  std::string wanted = fmt::format("file:{} version:{}", c.file_name, c.version);
  if (*comment != wanted) return Err(fmt::format("trusted comment must be \"{}\"", wanted));
  if (!published_version.empty()) {
    auto published = parse_version(published_version);
    if (published && !(*version > *published))
      return Err(
          fmt::format("version {} is not above the published {}", c.version, published_version));
  }
  return true;
}

Result<bool> publish(const std::string& data_dir, const std::string& bundle_path,
                     const std::string& signature_path, const std::string& version,
                     const std::string& pubkey_path, const std::string& notes, long long now_ms) {
  auto key_text = read_file(pubkey_path);
  if (!key_text) return Err("cannot read the public key " + pubkey_path);
  auto key = minisign::parse_public_key(*key_text);
  if (!key) return Err(key.error());
  auto bundle = read_file(bundle_path);
  if (!bundle) return Err("cannot read the bundle " + bundle_path);
  auto signature = read_file(signature_path);
  if (!signature) return Err("cannot read the signature " + signature_path);
  std::string dir = updates_dir(data_dir);
  std::string published;
  if (auto current = read_file(paths::join(dir, "latest.json"))) {
    auto doc = json::parse(*current, json::Duplicates::LastWins);
    if (doc && doc->is_object()) published = doc->value("version", "");
  }
  std::string name(paths::file_name(bundle_path).value_or(""));
  auto ok = check(*key, Candidate{name, *bundle, *signature, version}, published);
  if (!ok) return ok;
  std::error_code ec;
  std::filesystem::create_directories(paths::join(dir, "files"), ec);
  if (ec || !write_file(paths::join(paths::join(dir, "files"), name), *bundle))
    return Err("cannot write the bundle into " + dir);
  json::Value manifest = {{"version", version},
                          {"notes", notes},
                          {"pub_date", rfc3339(now_ms)},
                          {"file", name},
                          {"signature", *signature}};
  if (!write_file(paths::join(dir, "latest.json"), *json::write_pretty(manifest)))
    return Err("cannot write " + paths::join(dir, "latest.json"));
  return true;
}

std::optional<std::string> served_manifest(const std::string& data_dir,
                                           const minisign::PublicKey& key,
                                           const std::string& origin) {
  // Checking hashes the whole bundle: the answer is kept until latest.json or the bundle changes.
  struct Cache {
    std::mutex mutex;
    std::string stamp;
    bool offered = false;
    std::string manifest;
  };
  static Cache cache;
  std::string dir = updates_dir(data_dir);
  std::string latest = paths::join(dir, "latest.json");
  auto stamp_of = [](const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::string("-");
    return fmt::format("{}:{}:{}", st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  };
  std::string stamp = latest + "|" + stamp_of(latest);
  auto text = read_file(latest);
  auto doc =
      text ? json::parse(*text, json::Duplicates::LastWins) : Err(json::ParseError{"missing"});
  std::string file = doc && doc->is_object() ? doc->value("file", "") : "";
  std::string bundle_path = paths::join(paths::join(dir, "files"), file);
  stamp += "|" + stamp_of(bundle_path) + "|" + origin;
  std::lock_guard lock(cache.mutex);
  if (stamp == cache.stamp) return cache.offered ? std::optional(cache.manifest) : std::nullopt;
  cache.stamp = stamp;
  cache.offered = false;
  if (!doc || !doc->is_object()) return std::nullopt;
  auto bundle = read_file(bundle_path);
  std::string signature = doc->value("signature", "");
  if (!bundle || !check(key, Candidate{file, *bundle, signature, doc->value("version", "")}, "")) {
    std::fprintf(stderr, "updates: the published release does not verify; nothing is offered\n");
    return std::nullopt;
  }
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
