// The checks of a published update: minisign's prehashed form, the trusted comment, the key and a
// rising version. Signatures are made here with a key pair per run.

#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>

#include "service/crypto/crypto.h"
#include "service/crypto/release.h"
#include "service/tests/fixture.h"

namespace service {
namespace {

// Builds minisign key and signature texts with libsodium and runs the release checks on them,
// first directly on strings, then by publishing into a data directory and asking the service for
// the result. The texts of one key pair share its random id and keys, so a signature fits its
// public file until a test changes something; a second pair plays the foreign signer. In the
// publishing test the order matters, because later expectations rest on what earlier calls left on
// disk.
struct KeyPair {
  std::string id = crypto::random_bytes(8);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  KeyPair() {
    crypto::init();
    crypto_sign_keypair(pk, sk);
  }
  // The encoded part is 2 + 8 + 32 = 42 bytes: the "Ed" tag, the id and the raw key. The key may
  // hold zero bytes, hence the explicit size.
  std::string public_file() const {
    return "untrusted comment: minisign public key\n" +
           crypto::base64("Ed" + id + std::string(reinterpret_cast<const char*>(pk), sizeof pk)) +
           "\n";
  }
  std::string sign_raw(const std::string& m) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(m.data()), m.size(),
                         sk);
    return std::string(reinterpret_cast<const char*>(sig), sizeof sig);
  }
  // A .minisig text; `prehashed` false gives the legacy form.
  std::string sign(const std::string& data, const std::string& comment,
                   bool prehashed = true) const {
    std::string message = data;
    // The prehashed form signs the unkeyed 64-byte BLAKE2b hash of the data, the legacy form the
    // data itself. The tag written below, "ED" or "Ed", tells the two apart.
    if (prehashed) {
      message.assign(64, '\0');
      crypto_generichash(reinterpret_cast<unsigned char*>(message.data()), 64,
                         reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                         0);
    }
    std::string sig = sign_raw(message);
    // The second signature covers the first one's 64 raw bytes followed by the comment, which
    // binds the comment to this signature.
    std::string global = sign_raw(sig + comment);
    return "untrusted comment: signature\n" + crypto::base64((prehashed ? "ED" : "Ed") + id + sig) +
           "\ntrusted comment: " + comment + "\n" + crypto::base64(global) + "\n";
  }
};

TEST(Release, Checks) {
  KeyPair key, other;
  auto pk = *minisign::parse_public_key(key.public_file());
  std::string bundle = "bundle bytes";
  std::string comment = "file:corvane.tar.gz version:1.2.0";
  // An empty `published` stands for no earlier release, so any well-formed version may pass.
  auto check = [&](const std::string& data, const std::string& sig,
                   const std::string& published = "") {
    return release::check(pk, {"corvane.tar.gz", data, sig, "1.2.0"}, published);
  };
  EXPECT_TRUE(check(bundle, key.sign(bundle, comment)));

  std::string tampered_comment = key.sign(bundle, comment);
  // Base64 has no dots, so the search can only hit the version in the trusted comment. Both
  // signatures stay as they were.
  tampered_comment.replace(tampered_comment.find("1.2.0"), 5, "9.9.9");
  // The expected reason shows which check refused the input. The published 1.10.0 proves that
  // version parts compare as numbers: 10 is above 2, although "1.10.0" sorts before "1.2.0" as
  // text.
  struct Case {
    const char* name;
    std::string data, sig, published;
    std::string reason;
  } cases[] = {
      {"tampered file", bundle + "!", key.sign(bundle, comment), "",
       "signature does not match the file"},
      {"edited trusted comment", bundle, tampered_comment, "",
       "trusted comment signature does not match"},
      {"other key", bundle, other.sign(bundle, comment), "", "signed by another key"},
      {"legacy form", bundle, key.sign(bundle, comment, false), "",
       "legacy signature form refused"},
      {"wrong comment", bundle, key.sign(bundle, "file:other version:1.2.0"), "",
       "trusted comment must be"},
      {"older version", bundle, key.sign(bundle, comment), "1.10.0",
       "is not above the published 1.10.0"},
      {"same version", bundle, key.sign(bundle, comment), "1.2.0", "is not above"},
      {"not a signature", bundle, "hello", "", "not a minisign signature"},
  };
  for (const auto& c : cases) {
    auto r = check(c.data, c.sig, c.published);
    // Must stop the test on success, because a passed check has no error for the next line to
    // read.
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().find(c.reason), std::string::npos) << c.name << ": " << r.error();
  }
  EXPECT_TRUE(check(bundle, key.sign(bundle, comment), "1.1.9"));
  EXPECT_FALSE(release::parse_version("1.2"));
  EXPECT_FALSE(release::parse_version("1.2.3-beta"));
  EXPECT_TRUE(release::parse_version("10.0.1"));
}

TEST(Release, PublishAndServe) {
  testing::Service s;
  KeyPair key, other;
  auto write = [&](const std::string& name, const std::string& text) {
    std::string p = s.dir.path + "/" + name;
    // The temporary stream closes at the end of this statement, so the bytes are written before
    // the path is used.
    std::ofstream(p, std::ios::binary) << text;
    return p;
  };
  std::string pub = write("key.pub", key.public_file());
  std::string bundle = write("corvane.tar.gz", "v1 bundle");
  std::string sig =
      write("corvane.tar.gz.minisig", key.sign("v1 bundle", "file:corvane.tar.gz version:1.0.0"));
  std::string data = s.dir.path + "/data";
  s.ctx->config.data_dir = data;
  s.ctx->config.update_key = *minisign::parse_public_key(key.public_file());
  EXPECT_EQ(s.call("GET", "/v1/updates/latest.json").status, 204);  // nothing published

  ASSERT_TRUE(release::publish(data, bundle, sig, "1.0.0", pub, "first", s.now));
  auto r = s.call("GET", "/v1/updates/latest.json");
  ASSERT_EQ(r.status, 200);
  auto m = testing::Service::body(r);
  EXPECT_EQ(m["version"], "1.0.0");
  EXPECT_EQ(m["notes"], "first");
  // The date follows from the fixture's time given to publish, not from the machine's clock.
  EXPECT_EQ(m["pub_date"], "2027-01-15T08:00:00Z");
  EXPECT_EQ(m["platforms"]["linux-x86_64"]["url"],
            "http://127.0.0.1:8787/v1/updates/files/corvane.tar.gz");
  std::string minisig;
  // The manifest holds the whole .minisig text in base64, so one decoding gives back its readable
  // first line.
  ASSERT_TRUE(crypto::base64_decode(m["platforms"]["linux-x86_64"]["signature"].get<std::string>(),
                                    minisig));
  EXPECT_EQ(minisig.substr(0, 18), "untrusted comment:");
  EXPECT_EQ(s.call("GET", "/v1/updates/files/corvane.tar.gz").file->length, 9u);

  // The same version again, or one signed by another key, changes nothing.
  EXPECT_FALSE(release::publish(data, bundle, sig, "1.0.0", pub, "", s.now));
  std::string sig2 =
      write("other.minisig", other.sign("v1 bundle", "file:corvane.tar.gz version:1.1.0"));
  // 1.1.0 is above the published 1.0.0, so the version cannot be what refuses this one.
  EXPECT_FALSE(release::publish(data, bundle, sig2, "1.1.0", pub, "", s.now));
  EXPECT_EQ(testing::Service::body(s.call("GET", "/v1/updates/latest.json"))["version"], "1.0.0");

  // A bundle changed on disk after publishing is no longer offered.
  std::ofstream(data + "/updates/files/corvane.tar.gz", std::ios::binary) << "v1 bundle, altered";
  EXPECT_EQ(s.call("GET", "/v1/updates/latest.json").status, 204);
}

}  // namespace
}  // namespace service
