/*
 * Checks a signed manifest for a newer version, downloads its archive and swaps the app bundle for
 * the unpacked one. check fetches the manifest and passes it to read_manifest, which yields an
 * Update only after the signature over the trusted comment holds and that comment matches the
 * manifest's file and version. The caller can keep the Update in Held under a number and later
 * give it to download_and_install, which verifies the archive's own signature before unpacking.
 * The same public key serves both checks.
 */
#include "app/core/updater.h"

#include <fmt/format.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "app/core/staging.h"
#include "common/fs/atomic_file.h"
#include "common/fs/paths.h"
#include "common/json/record.h"
#include "common/process/process.h"

#ifndef KESTARA_UPDATER_KEY_LINE
#define KESTARA_UPDATER_KEY_LINE ""
#endif

namespace app::updater {
namespace {

namespace fs = std::filesystem;

// Decoding never makes text longer (4 characters give at most 3 bytes), so a buffer of the text's
// size is enough. No characters are ignored and no end pointer is passed, so a stray newline or
// trailing text makes the whole decode fail.
std::optional<std::vector<std::uint8_t>> base64(std::string_view text) {
  std::vector<std::uint8_t> out(text.size());
  std::size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

// The lines of a text, "\r" endings folded, without a trailing empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which must outlive them.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  return out;
}

Result<void> bad() { return Err(std::string(kBadSignature)); }

}  // namespace

// Only the second line is used; the first is a free comment. It decodes to 42 bytes: 2 for the
// algorithm, 8 for the key id and 32 for the Ed25519 key.
Result<PublicKey> parse_public_key(std::string_view pub_file) {
  if (sodium_init() < 0) return Err("libsodium failed to start");
  const auto lines = lines_of(pub_file);
  if (lines.size() < 2) return Err("malformed updater public key");
  const auto raw = base64(lines[1]);
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return Err("malformed updater public key");
  PublicKey key;
  std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), key.key.begin());
  return key;
}

// Whether the environment may supply the key is fixed at compile time, so the running program
// cannot change it.
bool env_key_allowed() {
#ifdef KESTARA_UPDATER_KEY_FROM_ENV
  return true;
#else
  return false;
#endif
}

// The environment value is the base64 form of a whole public key file, comment line included, so
// it is decoded once here and its key line again in parse_public_key. A set but malformed value is
// an error and does not fall back to the built-in key.
Result<PublicKey> configured_key(bool env_allowed) {
  if (const char* env = std::getenv("KESTARA_UPDATER_PUBKEY"); env_allowed && env && *env) {
    const auto file = base64(env);
    if (!file) return Err("malformed updater public key");
    return parse_public_key(std::string(file->begin(), file->end()));
  }
  // The built-in value is just the key line, so a comment line is put before it to give the
  // two-line form the parser expects.
  return parse_public_key(
      fmt::format("untrusted comment: built in\n{}\n", KESTARA_UPDATER_KEY_LINE));
}

// Reads four lines: a comment, the signature, the trusted comment and the global signature. This
// checks form only; nothing is proven until verify_trusted and verify_file have run.
Result<Signature> parse_signature(std::string_view minisig) {
  if (sodium_init() < 0) return Err("libsodium failed to start");
  const auto lines = lines_of(minisig);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() < 4 || !lines[2].starts_with(kTrusted)) return Err(std::string(kBadSignature));
  const auto sig = base64(lines[1]);
  const auto global = base64(lines[3]);
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature; the global
  // signature is a bare 64.
  if (!sig || sig->size() != 74 || !global || global->size() != 64)
    return Err(std::string(kBadSignature));
  Signature out;
  if ((*sig)[0] != 'E' || ((*sig)[1] != 'D' && (*sig)[1] != 'd'))
    return Err(std::string(kBadSignature));
  // "ED" marks a signature over the file's hash, "Ed" one over the file itself. Both parse here,
  // and verify_file later refuses the second.
  out.prehashed = (*sig)[1] == 'D';
  std::copy(sig->begin() + 2, sig->begin() + 10, out.key_id.begin());
  std::copy(sig->begin() + 10, sig->end(), out.sig.begin());
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::copy(global->begin(), global->end(), out.global_sig.begin());
  return out;
}

// The global signature covers the file signature's 64 bytes followed by the trusted comment, which
// ties the two together. It needs no archive, so a manifest can be judged before anything large is
// downloaded.
Result<void> verify_trusted(const PublicKey& key, const Signature& sig) {
  if (sig.key_id != key.key_id) return bad();
  std::vector<std::uint8_t> signed_text(sig.sig.begin(), sig.sig.end());
  signed_text.insert(signed_text.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_sig.data(), signed_text.data(), signed_text.size(),
                                  key.key.data()) != 0)
    return bad();
  return {};
}

Result<void> verify_file(const PublicKey& key, const Signature& sig, const std::string& path) {
  // The legacy form signs the whole file unhashed; only the prehashed form is accepted.
  if (!sig.prehashed || sig.key_id != key.key_id) return bad();
  // The whole archive is read into memory for hashing.
  auto text = fs_atomic::read_file(path);
  if (!text) return Err("download failed: " + text.error());
  // The signature is over the 64-byte unkeyed BLAKE2b digest, so the length must stay at the
  // maximum or no signature would match.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash(digest.data(), digest.size(),
                     reinterpret_cast<const unsigned char*>(text->data()), text->size(), nullptr,
                     0);
  if (crypto_sign_verify_detached(sig.sig.data(), digest.data(), digest.size(), key.key.data()) !=
      0)
    return bad();
  return {};
}

// Compares numbers part by part, so "1.10" is above "1.9" although it sorts lower as text. Each
// part stops at its first non-digit: "3-rc1" counts as 3, and a part without leading digits as 0.
bool version_above(std::string_view candidate, std::string_view current) {
  auto parts = [](std::string_view v) {
    std::vector<unsigned long> out;
    while (!v.empty()) {
      const auto dot = v.find('.');
      const auto part = v.substr(0, dot);
      unsigned long n = 0;
      for (char c : part) {
        if (c < '0' || c > '9') break;
        n = n * 10 + static_cast<unsigned long>(c - '0');
      }
      out.push_back(n);
      v = dot == std::string_view::npos ? std::string_view{} : v.substr(dot + 1);
    }
    return out;
  };
  auto a = parts(candidate);
  auto b = parts(current);
  const std::size_t n = std::max(a.size(), b.size());
  // The shorter version is padded with zeros, so "1.2" and "1.2.0" are equal and neither is above
  // the other.
  a.resize(n);
  b.resize(n);
  return a > b;
}

// Success without a value means the manifest is genuine but not newer than `current`; errors are
// kept for missing fields and failed signatures.
Result<std::optional<Update>> read_manifest(const json::Value& manifest, const PublicKey& key,
                                            std::string_view current) {
  // A missing field and one of the wrong type both give none, so callers need a single test.
  const auto text_at = [](const json::Value& v,
                          std::string_view name) -> std::optional<std::string> {
    if (!v.is_object()) return std::nullopt;
    auto it = v.find(name);
    if (it == v.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  const json::Value* platform = nullptr;
  if (manifest.is_object())
    if (auto p = manifest.find("platforms"); p != manifest.end() && p->is_object())
      if (auto l = p->find("linux-x86_64"); l != p->end()) platform = &*l;
  if (platform == nullptr) return Err("update check failed: no linux-x86_64 entry");
  const auto url = text_at(*platform, "url");
  const auto signature = text_at(*platform, "signature");
  if (!url || !signature) return Err("update check failed: no url or signature");
  // The manifest carries the complete signature file as one base64 string; its inner lines are
  // decoded again by parse_signature.
  const auto minisig = base64(*signature);
  if (!minisig) return Err(std::string(kBadSignature));
  const std::string minisig_text(minisig->begin(), minisig->end());
  auto sig = parse_signature(minisig_text);
  if (!sig) return Err(sig.error());
  if (auto ok = verify_trusted(key, *sig); !ok) return Err(ok.error());
  // Only now is the rest of the manifest read, and it must be what the signature names.
  const auto version = text_at(manifest, "version");
  // The query and fragment are cut off before the file name is taken: "a/app.tar.gz?x=1" gives
  // "app.tar.gz". With version 1.2.0 the trusted comment must then read exactly "file:app.tar.gz
  // version:1.2.0".
  const auto file = paths::file_name(std::string_view(*url).substr(0, url->find_first_of("?#")));
  if (!version || !file ||
      sig->trusted_comment != fmt::format("file:{} version:{}", *file, *version))
    return Err(std::string(kBadSignature));
  // Checked after the signature, so an old but validly signed manifest ends here as no update.
  if (!version_above(*version, current)) return std::optional<Update>();
  return std::optional<Update>(Update{*version, *url, minisig_text, text_at(manifest, "pub_date"),
                                      text_at(manifest, "notes")});
}

// Hands out a new number per update and keeps the update until close is called with it.
int Held::hold(Update update) {
  std::lock_guard lock(mu_);
  const int rid = next_++;
  updates_.emplace(rid, std::move(update));
  return rid;
}

// Answers a copy made under the lock, so closing the number later does not disturb an install that
// is using it.
std::optional<Update> Held::get(int rid) const {
  std::lock_guard lock(mu_);
  auto it = updates_.find(rid);
  if (it == updates_.end()) return std::nullopt;
  return it->second;
}

void Held::close(int rid) {
  std::lock_guard lock(mu_);
  // Erasing an unknown or already closed number does nothing.
  updates_.erase(rid);
}

std::string manual_step(std::string_view folder, std::string_view url) {
  return fmt::format("cannot install here: {}; download {} and replace the app by hand", folder,
                     url);
}

Result<std::string> install_target(std::optional<std::string> bundle, std::string_view url) {
  if (!bundle) return Err(manual_step("(not a bundle)", url));
  const std::string folder = fs::path(*bundle).parent_path().string();
  // Write access is needed on the folder, not just the bundle, because the swap creates and
  // renames entries in it.
  if (::access(folder.c_str(), W_OK) != 0) return Err(manual_step(folder, url));
  return *bundle;
}

// Unpacks next to the bundle, moves the old bundle aside and moves the new one in. Any failure
// before the last rename leaves or puts the old bundle back at its path; `between_renames`, when
// set, runs while that path is vacant.
Result<void> install_archive(const std::string& archive, const std::string& bundle,
                             const std::function<Result<void>()>& between_renames) {
  const fs::path target(bundle);
  const fs::path folder = target.parent_path();
  // Both helper paths share the bundle's folder so that the renames stay on one filesystem; the
  // process id keeps two processes apart.
  const fs::path unpack = folder / fmt::format(".Corvane.app.kestara-unpack-{}", ::getpid());
  const fs::path aside = folder / fmt::format(".Corvane.app.kestara-update-{}", ::getpid());
  std::error_code ec;
  // Clears what an earlier run with the same process id may have left. Its error may be ignored,
  // since create_directory sets ec afresh.
  fs::remove_all(unpack, ec);
  fs::create_directory(unpack, ec);
  if (ec) return Err("unpack failed: " + ec.message());
  auto cleanup = [&] { fs::remove_all(unpack, ec); };
  // Naming the member limits extraction to the app folder; other entries in the archive are not
  // unpacked.
  auto tar = process::spawn(
      process::Spec({"tar", "-xzf", archive, "-C", unpack.string(), "--", "Corvane.app/"},
                    process::Stdio::null(), process::Stdio::null(), process::Stdio::pipe()));
  if (!tar) {
    cleanup();
    return Err("unpack failed: " + tar.error());
  }
  // stderr is drained before waiting, because tar would block on a full pipe and the wait would
  // never end.
  const std::string err = tar->read_stderr();
  const int status = tar->wait();
  const fs::path fresh = unpack / "Corvane.app";
  // A clean exit is not enough: the expected folder must really be there before the installed
  // bundle is touched.
  if (!process::exited_ok(status) || !fs::is_directory(fresh)) {
    cleanup();
    return Err("unpack failed: " + (err.empty() ? process::describe_status(status) : err));
  }
  // The old bundle has to move away first, as a directory cannot be renamed onto a non-empty one.
  if (::rename(target.c_str(), aside.c_str()) != 0) {
    const std::string why = std::generic_category().message(errno);
    cleanup();
    return Err("install failed: " + why);
  }
  // A failing hook skips the second rename and takes the same way back as a failed rename.
  Result<void> swapped = between_renames ? between_renames() : Result<void>{};
  if (swapped && ::rename(fresh.c_str(), target.c_str()) != 0)
    swapped = Err("install failed: " + std::generic_category().message(errno));
  if (!swapped) {
    ::rename(aside.c_str(), target.c_str());
    cleanup();
    return swapped;
  }
  // The old bundle is deleted only once the new one is in place. An error here does not change the
  // result, as the install has already succeeded.
  fs::remove_all(aside, ec);
  cleanup();
  return {};
}

Result<std::optional<Update>> check(std::string_view origin, const PublicKey& key) {
  const std::string url = fmt::format("{}/v1/updates/latest.json", origin);
  // Process and thread id in the name keep simultaneous checks from writing to the same file.
  const fs::path body = fs::temp_directory_path() /
                        fmt::format("kestara-update-manifest-{}-{}", ::getpid(), ::gettid());
  // The body goes to the file, so stdout carries only the status code. Without -f an HTTP error
  // still exits with 0 and is judged by that code below; redirects are not followed and count as
  // errors.
  auto curl = process::spawn(process::Spec({"curl", "-sS", "--globoff", "--max-time", "10", "-o",
                                            body.string(), "-w", "%{http_code}", "--", url},
                                           process::Stdio::null(), process::Stdio::pipe(),
                                           process::Stdio::pipe()));
  if (!curl) return Err("update check failed: " + curl.error());
  std::string code;
  char buf[64];
  for (ssize_t n; (n = ::read(curl->stdout_fd(), buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    code.append(buf, static_cast<std::size_t>(n));
  }
  const std::string err = curl->read_stderr();
  const int status = curl->wait();
  // Read before the file is removed, but a read error is reported only after the exit status and
  // code were judged, since an answer such as 204 may leave no body.
  auto text = fs_atomic::read_file(body.string());
  std::error_code ec;
  fs::remove(body, ec);
  if (!process::exited_ok(status))
    return Err("update check failed: " + (err.empty() ? process::describe_status(status) : err));
  if (code == "204" || code == "404") return std::optional<Update>();
  if (!code.starts_with("2")) return Err(fmt::format("update check failed: status {}", code));
  if (!text) return Err("update check failed: " + text.error());
  // Exceptions are turned off, so bad JSON comes back as a discarded value.
  const auto manifest = json::Value::parse(*text, nullptr, false);
  if (manifest.is_discarded()) return Err("update check failed: the manifest is not JSON");
  return read_manifest(manifest, key);
}

// Folder access and signature form are checked before the download, so a hopeless install costs no
// traffic. "Finished" means the transfer is over; verification and install come after it, and
// their outcome is the return value.
Result<void> download_and_install(const Update& update, const PublicKey& key,
                                  const std::string& cache_dir, const std::string& bundle,
                                  const DownloadEvent& on_event) {
  auto target = install_target(bundle.empty() ? std::nullopt : std::optional(bundle), update.url);
  if (!target) return Err(target.error());
  auto sig = parse_signature(update.minisig);
  if (!sig) return Err(sig.error());
  std::error_code ec;
  fs::create_directories(cache_dir, ec);
  if (ec) return Err("download failed: " + ec.message());
  const std::string url_path = update.url.substr(0, update.url.find_first_of("?#"));
  const auto name = paths::file_name(url_path);
  const std::string file = paths::join(cache_dir, name ? *name : "update.tar.gz");
  bool started = false;
  std::uint64_t last = 0;
  auto fetched = duskline::curl_download(
      update.url, file, [&](std::uint64_t done, std::optional<std::uint64_t> total) {
        // curl_download reports running totals, while the listener gets increments: totals 0, 4000
        // and 10000 become "Started", then "Progress" 4000 and 6000. A repeated or smaller total
        // sends nothing.
        if (!started) {
          on_event("Started", total);
          started = true;
        }
        if (done > last) on_event("Progress", done - last);
        last = std::max(last, done);
      });
  if (!fetched) {
    fs::remove(file, ec);
    return Err(fetched.error());
  }
  // A very quick download can end before the first poll, so the start is reported here instead.
  if (!started) on_event("Started", std::nullopt);
  // Sends the bytes written after the last poll, so the increments add up to the file's size: with
  // 10000 reported and 12000 on disk it sends 2000.
  if (const auto size = fs::file_size(file, ec); !ec && size > last)
    on_event("Progress", size - last);
  on_event("Finished", std::nullopt);
  // The archive is unpacked only if its signature holds, and it is deleted whatever the outcome.
  auto installed = verify_file(key, *sig, file);
  if (installed) installed = install_archive(file, *target);
  fs::remove(file, ec);
  return installed;
}

}  // namespace app::updater
