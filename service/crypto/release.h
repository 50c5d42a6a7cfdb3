#pragma once
// Published app updates: the release step's checks and the manifest the service offers. The
// service holds no secret key; a release is accepted only when its minisign signature verifies.
//
// <data>/updates/latest.json holds {version, notes, pub_date, file, signature (the .minisig text)};
// the bundle lies in <data>/updates/files/<file>.

#include <array>
#include <optional>
#include <string>

#include "common/result.h"
#include "service/crypto/minisign.h"

namespace service::release {

// "X.Y.Z" with decimal parts, or nothing.
std::optional<std::array<long, 3>> parse_version(const std::string& v);

struct Candidate {
  std::string file_name;  // the bundle's name as published
  std::string bundle;     // its bytes
  std::string signature;  // the .minisig text
  std::string version;
};

// The checks of a release: prehashed signature by `key` over the bundle, trusted comment
// "file:<name> version:<X.Y.Z>", a version above `published_version` (when there is one).
Result<bool> check(const minisign::PublicKey& key, const Candidate& c,
                   const std::string& published_version);

// The release step: checks, then copies the bundle and writes latest.json (nothing changes on
// error).
Result<bool> publish(const std::string& data_dir, const std::string& bundle_path,
                     const std::string& signature_path, const std::string& version,
                     const std::string& pubkey_path, const std::string& notes, long long now_ms);

// The manifest to serve, checked again with the service's own key, or nothing.
std::optional<std::string> served_manifest(const std::string& data_dir,
                                           const minisign::PublicKey& key,
                                           const std::string& origin);

// Names a bundle may have: the built-in collection's file-name rule.
bool valid_file_name(const std::string& name);

}  // namespace service::release
