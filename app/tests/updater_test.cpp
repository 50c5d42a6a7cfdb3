#include "app/core/updater.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/fs/tests/env_var.h"
#include "common/process/process.h"

namespace {

namespace fs = std::filesystem;
using namespace app::updater;

std::string b64(const void* data, std::size_t size) {
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), static_cast<const unsigned char*>(data), size,
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}
std::string b64(const std::string& s) { return b64(s.data(), s.size()); }

// A minisign key pair made for one test, signing in minisign's own text forms.
struct Signer {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  unsigned char id[8];

  Signer() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
    randombytes_buf(id, sizeof id);
  }

  std::string pub_file() const {
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(id), 8);
    raw.append(reinterpret_cast<const char*>(pk), 32);
    return "untrusted comment: minisign public key\n" + b64(raw) + "\n";
  }

  // `alg` "ED" signs the BLAKE2b-512 of the data, "Ed" the data itself.
  std::string sign(const std::string& data, const std::string& trusted,
                   std::string alg = "ED") const {
    unsigned char sig[64];
    if (alg == "ED") {
      unsigned char digest[64];
      crypto_generichash(digest, 64, reinterpret_cast<const unsigned char*>(data.data()),
                         data.size(), nullptr, 0);
      crypto_sign_detached(sig, nullptr, digest, 64, sk);
    } else {
      crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()),
                           data.size(), sk);
    }
    std::string global_msg(reinterpret_cast<const char*>(sig), 64);
    global_msg += trusted;
    unsigned char global[64];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_msg.data()),
                         global_msg.size(), sk);
    std::string raw = alg;
    raw.append(reinterpret_cast<const char*>(id), 8);
    raw.append(reinterpret_cast<const char*>(sig), 64);
    return "untrusted comment: signature\n" + b64(raw) + "\ntrusted comment: " + trusted + "\n" +
           b64(global, 64) + "\n";
  }

  PublicKey key() const { return *parse_public_key(pub_file()); }
};

json::Value manifest(const std::string& version, const std::string& url, const std::string& sig) {
  return {{"version", version},
          {"notes", "Faster"},
          {"pub_date", "2026-12-01T00:00:00Z"},
          {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", b64(sig)}}}}}};
}

const std::string kUrl = "https://example.test/dl/Corvane-0.3.0.tar.gz";

TEST(Updater, ManifestIsTrustedOnlyThroughItsSignedComment) {
  Signer s;
  const std::string good = s.sign("archive", "file:Corvane-0.3.0.tar.gz version:0.3.0");
  auto offered = read_manifest(manifest("0.3.0", kUrl, good), s.key());
  ASSERT_TRUE(offered && *offered) << (offered ? "none" : offered.error());
  EXPECT_EQ((*offered)->version, "0.3.0");
  EXPECT_EQ((*offered)->body, "Faster");

  Signer other;
  std::string edited = good;
  edited.replace(edited.find("version:0.3.0"), 13, "version:0.4.0");
  const struct {
    const char* name;
    json::Value manifest;
  } refused[] = {
      {"edited trusted comment", manifest("0.4.0", kUrl, edited)},
      {"version other than signed", manifest("0.4.0", kUrl, good)},
      {"file name other than signed",
       manifest("0.3.0", "https://example.test/dl/Evil.tar.gz", good)},
      {"another key",
       manifest("0.3.0", kUrl, other.sign("archive", "file:Corvane-0.3.0.tar.gz version:0.3.0"))},
      {"garbage signature", manifest("0.3.0", kUrl, "not a signature")},
  };
  for (const auto& c : refused) {
    auto r = read_manifest(c.manifest, s.key());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), "update signature does not verify") << c.name;
  }

  const std::string same = s.sign("archive", "file:Corvane-0.2.0.tar.gz version:0.2.0");
  auto current = read_manifest(
      manifest("0.2.0", "https://example.test/dl/Corvane-0.2.0.tar.gz", same), s.key());
  ASSERT_TRUE(current);
  EXPECT_FALSE(*current) << "a version not above 0.2.0 offers nothing";
  EXPECT_TRUE(version_above("0.10.0", "0.9.9"));
  EXPECT_FALSE(version_above("0.2", "0.2.0"));
}

TEST(Updater, DownloadedFileNeedsThePrehashedSignatureOfTheKey) {
  Signer s;
  const fs::path file = fs::temp_directory_path() / ("update-" + std::to_string(::getpid()));
  std::ofstream(file) << "archive bytes";
  const std::string trusted = "file:x version:0.3.0";
  EXPECT_TRUE(verify_file(s.key(), *parse_signature(s.sign("archive bytes", trusted)), file));
  std::ofstream(file) << "archive bytez";
  EXPECT_FALSE(verify_file(s.key(), *parse_signature(s.sign("archive bytes", trusted)), file))
      << "tampered file";
  std::ofstream(file) << "archive bytes";
  auto legacy = parse_signature(s.sign("archive bytes", trusted, "Ed"));
  ASSERT_TRUE(legacy);
  EXPECT_TRUE(verify_trusted(s.key(), *legacy));
  EXPECT_FALSE(verify_file(s.key(), *legacy, file)) << "legacy unhashed signature";
  Signer other;
  EXPECT_FALSE(verify_file(s.key(), *parse_signature(other.sign("archive bytes", trusted)), file))
      << "other key id";
  fs::remove(file);
}

TEST(Updater, SignaturesOfTheMinisignToolVerify) {
  const fs::path dir = fs::temp_directory_path() / ("minisign-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "Corvane-0.3.0.tar.gz") << "archive bytes";
  auto run = [](std::vector<std::string> argv) {
    auto child = process::spawn(process::Spec(std::move(argv), process::Stdio::null(),
                                              process::Stdio::null(), process::Stdio::null()));
    return child && process::exited_ok(child->wait());
  };
  ASSERT_TRUE(run(
      {"minisign", "-G", "-W", "-p", (dir / "k.pub").string(), "-s", (dir / "k.key").string()}));
  ASSERT_TRUE(run({"minisign", "-S", "-s", (dir / "k.key").string(), "-m",
                   (dir / "Corvane-0.3.0.tar.gz").string(), "-t",
                   "file:Corvane-0.3.0.tar.gz version:0.3.0"}));
  auto slurp = [](const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  auto key = parse_public_key(slurp(dir / "k.pub"));
  ASSERT_TRUE(key);
  const std::string sig = slurp(dir / "Corvane-0.3.0.tar.gz.minisig");
  auto offered = read_manifest(manifest("0.3.0", kUrl, sig), *key);
  ASSERT_TRUE(offered && *offered);
  EXPECT_TRUE(verify_file(*key, *parse_signature(sig), (dir / "Corvane-0.3.0.tar.gz").string()));
  fs::remove_all(dir);
}

TEST(Updater, TheEnvironmentKeyCountsOnlyWhereAllowed) {
  Signer s;
  EnvVar env("KESTARA_UPDATER_PUBKEY", b64(s.pub_file()));
  auto dev = configured_key(true);
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->key_id, s.key().key_id);
  auto release = configured_key(false);
  ASSERT_TRUE(release) << release.error();
  EXPECT_NE(release->key_id, s.key().key_id) << "release builds use the built-in key";
}

// A bundle folder with one marker file, packed as a release archive.
struct Bundles {
  fs::path root = fs::temp_directory_path() / ("bundles-" + std::to_string(::getpid()));
  fs::path apps = root / "apps";
  fs::path bundle = apps / "Corvane.app";
  fs::path archive = root / "Corvane-0.3.0.tar.gz";

  Bundles() {
    fs::create_directories(bundle / "Contents/MacOS");
    std::ofstream(bundle / "Contents/MacOS/version") << "old";
    const fs::path stage = root / "stage";
    fs::create_directories(stage / "Corvane.app/Contents/MacOS");
    std::ofstream(stage / "Corvane.app/Contents/MacOS/version") << "new";
    auto tar = process::spawn(
        process::Spec({"tar", "-czf", archive.string(), "-C", stage.string(), "Corvane.app"}));
    EXPECT_TRUE(tar && process::exited_ok(tar->wait()));
  }
  ~Bundles() {
    fs::permissions(apps, fs::perms::owner_all);
    fs::remove_all(root);
  }
  std::string version() const {
    std::ifstream in(bundle / "Contents/MacOS/version");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::size_t entries() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(apps)) ++n;
    return n;
  }
};

TEST(Updater, InstallSwapsTheBundleInPlace) {
  Bundles b;
  ASSERT_EQ(*install_target(b.bundle.string(), kUrl), b.bundle.string());
  ASSERT_TRUE(install_archive(b.archive, b.bundle));
  EXPECT_EQ(b.version(), "new");
  EXPECT_EQ(b.entries(), 1u) << "nothing set aside is left";
}

TEST(Updater, AFailedSwapPutsTheOldBundleBack) {
  Bundles b;
  auto r = install_archive(b.archive, b.bundle, [] { return Result<void>(Err("disk full")); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "disk full");
  EXPECT_EQ(b.version(), "old");
  EXPECT_EQ(b.entries(), 1u);
  std::ofstream(b.archive) << "not an archive";
  EXPECT_FALSE(install_archive(b.archive, b.bundle));
  EXPECT_EQ(b.version(), "old");
}

// The whole road from a manifest's entry: download (a file: link), the signature, the swap.
TEST(Updater, DownloadAndInstallChecksTheSignatureBeforeTheSwap) {
  Bundles b;
  Signer s;
  const std::string archive = (b.root / "downloads/corvane-0.3.0-with-a-long-name.tar.gz").string();
  fs::create_directories(b.root / "downloads");
  fs::copy_file(b.archive, archive);
  std::ifstream in(archive, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const std::string trusted = "file:corvane-0.3.0-with-a-long-name.tar.gz version:0.3.0";
  const std::string cache = (b.root / "cache").string();
  const struct {
    const char* name;
    std::string minisig;
    const char* error;  // none: installed
  } cases[] = {
      {"another key's signature", Signer().sign(bytes, trusted),
       "update signature does not verify"},
      {"a damaged archive", s.sign(bytes + "x", trusted), "update signature does not verify"},
      {"the signed archive", s.sign(bytes, trusted), nullptr},
  };
  for (const auto& c : cases) {
    std::vector<std::string> events;
    const Update update{"0.3.0", "file://" + archive + "?from=test", c.minisig, {}, {}};
    auto r = download_and_install(
        update, s.key(), cache, b.bundle.string(),
        [&](std::string_view event, std::optional<std::uint64_t>) { events.emplace_back(event); });
    ASSERT_FALSE(events.empty()) << c.name;
    EXPECT_EQ(events.front(), "Started") << c.name;
    EXPECT_EQ(events.back(), "Finished") << c.name;
    if (c.error) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
      EXPECT_EQ(b.version(), "old") << c.name;
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(b.version(), "new");
    }
    EXPECT_TRUE(fs::is_empty(cache)) << c.name << ": the download is not kept";
    EXPECT_EQ(b.entries(), 1u) << c.name;
  }
}

TEST(Updater, AnUnwritableFolderOrNoBundleGivesTheManualStep) {
  EXPECT_EQ(
      install_target(std::nullopt, kUrl).error(),
      "cannot install here: (not a bundle); download " + kUrl + " and replace the app by hand");
  Bundles b;
  fs::permissions(b.apps, fs::perms::owner_read | fs::perms::owner_exec);
  if (::access(b.apps.c_str(), W_OK) == 0)
    GTEST_SKIP() << "running as root: every folder is writable";
  EXPECT_EQ(install_target(b.bundle.string(), kUrl).error(),
            "cannot install here: " + b.apps.string() + "; download " + kUrl +
                " and replace the app by hand");
}

}  // namespace
