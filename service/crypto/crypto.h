#pragma once
// Secrets, digests and the random values of sign-in, all from libsodium.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace service::crypto {

// Must be called once before any other function; false when libsodium cannot start.
bool init();

std::string random_bytes(std::size_t n);
std::string sha256(std::string_view data);                             // 32 raw bytes
std::string hmac_sha256(std::string_view key, std::string_view data);  // 32 raw bytes
bool equal(std::string_view a, std::string_view b);  // constant time for equal sizes
std::string hex(std::string_view raw);
std::string base64(std::string_view raw);                     // standard alphabet, padded
std::string base64url(std::string_view raw);                  // URL alphabet, unpadded
bool base64_decode(std::string_view text, std::string& out);  // standard alphabet, padded

// A 6-digit sign-in code, uniformly chosen.
std::string sign_in_code();
// An 8-character link code over an alphabet without look-alike characters.
std::string link_code();
inline constexpr std::string_view kLinkAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

}  // namespace service::crypto
