/*
 * Wraps libsodium for random values, digests, comparison of secrets and text encodings. Raw bytes
 * travel in std::string and std::string_view, so they may contain zero bytes and their length
 * comes from size(), not from a terminator. The functions keep no state of their own, but init has
 * to succeed before the others are used.
 */
#include "service/crypto/crypto.h"

#include <sodium.h>

namespace service::crypto {

// sodium_init gives 0 the first time, 1 when already started and -1 on failure, so a repeated call
// also answers true.
bool init() { return sodium_init() >= 0; }

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  randombytes_buf(out.data(), n);
  return out;
}

std::string sha256(std::string_view data) {
  std::string out(crypto_hash_sha256_BYTES, '\0');
  crypto_hash_sha256(reinterpret_cast<unsigned char*>(out.data()),
                     reinterpret_cast<const unsigned char*>(data.data()), data.size());
  return out;
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
  crypto_auth_hmacsha256_state st;
  // The multi-part form accepts a key of any length, while the one-shot call expects exactly 32
  // bytes.
  crypto_auth_hmacsha256_init(&st, reinterpret_cast<const unsigned char*>(key.data()), key.size());
  crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(data.data()),
                                data.size());
  std::string out(crypto_auth_hmacsha256_BYTES, '\0');
  crypto_auth_hmacsha256_final(&st, reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

bool equal(std::string_view a, std::string_view b) {
  // sodium_memcmp reads the same number of bytes from both sides, so the sizes must be compared
  // first.
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string hex(std::string_view raw) {
  // The extra character is for the terminating zero that libsodium writes: 2 raw bytes need 5, and
  // pop_back leaves 4.
  std::string out(raw.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()),
                 raw.size());
  out.pop_back();
  return out;
}

namespace {

std::string to_base64(std::string_view raw, int variant) {
  std::string out(sodium_base64_encoded_len(raw.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()),
                    raw.size(), variant);
  // The computed length includes a terminating zero; Base64 text has none inside, so the first one
  // marks the end.
  out.resize(out.find('\0'));
  return out;
}

}  // namespace

std::string base64(std::string_view raw) { return to_base64(raw, sodium_base64_VARIANT_ORIGINAL); }
std::string base64url(std::string_view raw) {
  return to_base64(raw, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

bool base64_decode(std::string_view text, std::string& out) {
  // Decoded data is never longer than its text, so this is room enough; `len` trims it afterwards.
  out.assign(text.size(), '\0');
  std::size_t len = 0;
  // With no ignore list and no end pointer, a stray character, even a newline, makes the whole
  // decode fail. `out` then holds nothing usable.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  out.resize(len);
  return true;
}

std::string sign_in_code() {
  std::string s = std::to_string(randombytes_uniform(1000000));
  // Restores leading zeros: 42 becomes "000042".
  return std::string(6 - s.size(), '0') + s;
}

std::string link_code() {
  std::string out;
  // Eight draws from 32 characters give 2^40 possible codes.
  for (int i = 0; i < 8; ++i)
    out.push_back(kLinkAlphabet[randombytes_uniform(kLinkAlphabet.size())]);
  return out;
}

}  // namespace service::crypto
