#pragma once
// Checking minisign signatures: only the prehashed form, with its trusted comment.

#include <string>
#include <string_view>

#include "common/result.h"

namespace service::minisign {

struct PublicKey {
  std::string key_id;  // 8 raw bytes
  std::string key;     // 32-byte Ed25519 public key
};

// A public-key file: an optional "untrusted comment:" line, then the Base64 key record.
Result<PublicKey> parse_public_key(std::string_view text);

// Verifies `signature_text` (a .minisig file) over `data` with `key`; answers the trusted comment.
// The legacy form that signs the file itself is refused: it needs the whole file in memory and
// the release tools never make it.
Result<std::string> verify(const PublicKey& key, std::string_view data,
                           std::string_view signature_text);

}  // namespace service::minisign
