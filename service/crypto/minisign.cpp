/*
 * Parses minisign key and signature texts and checks a signature in two steps. Both parsers split
 * their text with `lines` and decode Base64 records of fixed size, from which fields are cut by
 * offset. verify first checks the signature over the hash of the data, then a second one that
 * covers the first signature and the comment. The comment is returned only when both hold.
 */
#include "service/crypto/minisign.h"

#include <sodium.h>

#include <vector>

#include "service/crypto/crypto.h"

namespace service::minisign {

namespace {

// The views point into `text`, which must outlive them. A final newline adds no empty line, so
// "a\nb\n" gives two entries, but a blank line in between is kept and shifts the later positions.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
  auto ls = lines(text);
  std::size_t i = 0;
  if (i < ls.size() && ls[i].substr(0, kUntrusted.size()) == kUntrusted) ++i;
  std::string raw;
  // The record is 2 bytes of algorithm, 8 of key id and 32 of key: 42 in all. The size test comes
  // before the fixed offsets are used.
  if (i >= ls.size() || !crypto::base64_decode(ls[i], raw) || raw.size() != 42 ||
      raw.substr(0, 2) != "Ed")
    return Err("not a minisign public key");
  return PublicKey{raw.substr(2, 8), raw.substr(10, 32)};
}

Result<std::string> verify(const PublicKey& key, std::string_view data,
                           std::string_view signature_text) {
  auto ls = lines(signature_text);
  if (ls.size() < 4 || ls[0].substr(0, kUntrusted.size()) != kUntrusted ||
      ls[2].substr(0, kTrusted.size()) != kTrusted)
    return Err("not a minisign signature");
  std::string sig, global;
  // 2 bytes of algorithm, 8 of key id and 64 of signature make 74.
  if (!crypto::base64_decode(ls[1], sig) || sig.size() != 74)
    return Err("not a minisign signature");
  if (sig.substr(0, 2) == "Ed")
    return Err("legacy signature form refused: sign with the prehashed form");
  if (sig.substr(0, 2) != "ED") return Err("unknown signature algorithm");
  // The key id only gives a clearer error for a wrong key; the proof is the signature check below.
  if (sig.substr(2, 8) != key.key_id) return Err("signed by another key");
  std::string hash(crypto_generichash_BYTES_MAX, '\0');
  // The prehashed form signs the 64-byte BLAKE2b hash, not the data itself.
  crypto_generichash(reinterpret_cast<unsigned char*>(hash.data()), hash.size(),
                     reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
  // libsodium reads 32 bytes through this pointer without being told a length; parse_public_key
  // ensures that they are there.
  const auto* pk = reinterpret_cast<const unsigned char*>(key.key.data());
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig.data() + 10),
                                  reinterpret_cast<const unsigned char*>(hash.data()), hash.size(),
                                  pk) != 0)
    return Err("signature does not match the file");
  std::string comment(ls[2].substr(kTrusted.size()));
  if (!crypto::base64_decode(ls[3], global) || global.size() != 64)
    return Err("not a minisign signature");
  // The second signature covers the 64 signature bytes, without algorithm and key id, followed by
  // the comment without its prefix. A comment taken from another signature therefore fails.
  std::string signed_part = sig.substr(10, 64) + comment;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global.data()),
                                  reinterpret_cast<const unsigned char*>(signed_part.data()),
                                  signed_part.size(), pk) != 0)
    return Err("trusted comment signature does not match");
  return comment;
}

}  // namespace service::minisign
