#pragma once
// The app's self-update: the signed manifest of the web service, minisign signatures checked with
// libsodium against the configured public key, the download, and the in-place swap of the bundle.
//
// A manifest is trusted only through its signature's trusted comment, which must name the file
// and the version; the downloaded file must carry the prehashed ("ED", BLAKE2b-512) signature of
// the same key before it is unpacked.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.h"
#include "common/result.h"

namespace app::updater {

inline constexpr std::string_view kCurrentVersion = "0.2.0";
inline constexpr std::string_view kBadSignature = "update signature does not verify";

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// A minisign public-key file's text (comment line and key line).
Result<PublicKey> parse_public_key(std::string_view pub_file);

// The configured key: $KESTARA_UPDATER_PUBKEY (the Base64 of the key file) when `env_allowed`
// (development builds) and set, else the key built in.
Result<PublicKey> configured_key(bool env_allowed);
// Whether this build reads the key from the environment.
bool env_key_allowed();

struct Signature {
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> sig{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_sig{};
};

// A `.minisig` text; fails with kBadSignature on any malformation.
Result<Signature> parse_signature(std::string_view minisig);

// The key id matches and the trusted comment is signed.
Result<void> verify_trusted(const PublicKey& key, const Signature& sig);

// The file's prehashed signature (legacy "Ed" signatures are refused).
Result<void> verify_file(const PublicKey& key, const Signature& sig, const std::string& path);

// Dotted numeric versions: "0.10.0" is above "0.9.9"; missing parts count 0.
bool version_above(std::string_view candidate, std::string_view current);

struct Update {
  std::string version;
  std::string url;
  std::string minisig;  // the signature's text
  std::optional<std::string> date;
  std::optional<std::string> body;
};

// Reads a manifest: the signature first, then the rest. None when it offers nothing newer than
// `current`. Errors: kBadSignature, or "update check failed: <what is missing>".
Result<std::optional<Update>> read_manifest(const json::Value& manifest, const PublicKey& key,
                                            std::string_view current = kCurrentVersion);

// The update objects the page holds, by resource id.
class Held {
 public:
  int hold(Update update);
  std::optional<Update> get(int rid) const;
  void close(int rid);

 private:
  mutable std::mutex mu_;
  int next_ = 1;
  std::map<int, Update> updates_;
};

// "cannot install here: <folder>; download <url> and replace the app by hand".
std::string manual_step(std::string_view folder, std::string_view url);

// Where an update goes: the running bundle ("…/Corvane.app") when its folder is writable.
Result<std::string> install_target(std::optional<std::string> bundle, std::string_view url);

// Unpacks `archive` (a .tar.gz holding "Corvane.app/") beside `bundle` and swaps it in: the old
// bundle is renamed aside, the new one renamed in, the old removed; on any failure the old one is
// put back. `before_swap` lets tests inject a failure between the two renames.
Result<void> install_archive(const std::string& archive, const std::string& bundle,
                             const std::function<Result<void>()>& between_renames = {});

// GET <origin>/v1/updates/latest.json (10 s); 204 and 404 offer nothing.
Result<std::optional<Update>> check(std::string_view origin, const PublicKey& key);

// Progress of a download: "Started" (total when known), "Progress" (chunk), "Finished".
using DownloadEvent = std::function<void(std::string_view event, std::optional<std::uint64_t> n)>;

// Downloads the update into `cache_dir`, verifies it, and installs it over `bundle`.
Result<void> download_and_install(const Update& update, const PublicKey& key,
                                  const std::string& cache_dir, const std::string& bundle,
                                  const DownloadEvent& on_event);

}  // namespace app::updater
