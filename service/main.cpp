// corvane-service: the product's web service. `corvane-service [flags]` serves;
// `corvane-service publish-update ...` is the release step.

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "common/fs/paths.h"
#include "common/user_dirs.h"
#include "service/api/api.h"
#include "service/crypto/crypto.h"
#include "service/crypto/release.h"
#include "service/files.h"
#include "service/http/server.h"
#include "service/http/upstream.h"
#include "service/seed/seeding.h"

namespace {

// The flags parse_flags accepts come from the lists in serve and publish_update, not from this
// text, so a new flag has to be added in both places.
constexpr const char* kUsage =
    "usage: corvane-service [--listen HOST:PORT] [--data DIR] [--db "
    "sqlite:PATH|postgres:CONNINFO]\n"
    "                       [--mail outbox[:DIR]|smtp://H:P|smtps://H:P] [--mail-from ADDR] "
    "[--mail-ca FILE]\n"
    "                       [--public-origin URL] [--media DIR] [--media-allow HOST,...]\n"
    "                       [--update-pubkey FILE] [--placeholder-duskline]\n"
    "       corvane-service publish-update --data DIR --bundle FILE --signature FILE.minisig\n"
    "                       --version X.Y.Z --update-pubkey FILE [--notes TEXT]\n";

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The result becomes the exit status: 2 for a wrong command line, where failures at run time give
// 1.
int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// Flags with values, and the switches, by name. Nothing when a flag is unknown or lacks its value.
std::optional<std::map<std::string, std::string>> parse_flags(
    int argc, char** argv, int first, const std::vector<std::string>& valued,
    const std::vector<std::string>& switches) {
  std::map<std::string, std::string> out;
  for (int i = first; i < argc; ++i) {
    std::string a = argv[i];
    std::string value;
    bool inline_value = false;
    // Only the first "=" splits, so "--db=postgres:host=x" gives the flag "--db" and the value
    // "postgres:host=x".
    if (auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = a.substr(eq + 1);
      a.resize(eq);
      inline_value = true;
    }
    // A switch takes no value: "--placeholder-duskline=1" fails this test, is not among the valued
    // flags either, and so rejects the command line.
    if (std::find(switches.begin(), switches.end(), a) != switches.end() && !inline_value) {
      out.try_emplace(a);
    } else if (std::find(valued.begin(), valued.end(), a) != valued.end()) {
      if (!inline_value) {
        if (i + 1 >= argc) return std::nullopt;
        // The next argument is taken whatever it looks like, even when it starts with "--", and is
        // skipped by the loop.
        value = argv[++i];
      }
      // When a flag is repeated, the last value wins.
      out[a] = value;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// The flag, else the environment variable, else the default.
std::string setting(const std::map<std::string, std::string>& flags, const char* flag,
                    const char* env, const std::string& fallback) {
  // A flag given with an empty value still beats the environment, whereas an empty environment
  // variable counts as unset. A null env means the setting has no variable, as with --mail-ca.
  if (auto it = flags.find(flag); it != flags.end()) return it->second;
  if (env)
    if (const char* v = std::getenv(env); v && *v) return v;
  return fallback;
}

// <data>/secret.key: 32 random bytes, made on first start, readable by us alone.
std::optional<std::string> load_secret(const std::string& data) {
  std::string path = paths::join(data, "secret.key");
  if (auto s = service::files::read(path)) {
    // A file of another length is reported and left alone, never replaced by a new key.
    if (s->size() == 32) return s;
    std::fprintf(stderr, "corvane-service: %s must hold 32 bytes\n", path.c_str());
    return std::nullopt;
  }
  std::string secret = service::crypto::random_bytes(32);
  // O_EXCL lets just one of several instances starting together create the key; the others fail
  // here and read that one.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Another instance sharing the folder made it first.
    if (auto s = service::files::read(path); s && s->size() == 32) return s;
    std::fprintf(stderr, "corvane-service: cannot create %s\n", path.c_str());
    return std::nullopt;
  }
  bool ok = ::write(fd, secret.data(), secret.size()) == 32;
  ::close(fd);
  if (!ok) return std::nullopt;
  return secret;
}

// Lower-cases the entries and drops empty ones: "A.org,,b.org" gives "a.org" and "b.org". Blanks
// around an entry are kept.
std::vector<std::string> split_list(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  std::string item;
  while (std::getline(ss, item, ','))
    if (!item.empty()) {
      for (auto& c : item) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      out.push_back(item);
    }
  return out;
}

int publish_update(int argc, char** argv) {
  // Parsing starts at index 2, after the program name and the subcommand.
  auto flags = parse_flags(
      argc, argv, 2,
      {"--data", "--bundle", "--signature", "--version", "--update-pubkey", "--notes"}, {});
  if (!flags) return usage();
  for (const char* required : {"--data", "--bundle", "--signature", "--version", "--update-pubkey"})
    if (!flags->count(required)) return usage();
  auto& f = *flags;
  auto done = service::release::publish(f["--data"], f["--bundle"], f["--signature"],
                                        f["--version"], f["--update-pubkey"],
                                        f.count("--notes") ? f["--notes"] : "", now_ms());
  if (!done) {
    std::fprintf(stderr, "publish-update: %s\n", done.error().c_str());
    return 1;
  }
  std::printf("published %s\n", f["--version"].c_str());
  return 0;
}

// Sets everything up in order of dependence: data folder, libsodium, secret, store, configuration,
// seeding, mail, and last the listening socket. A step that fails returns its exit status before a
// request can be answered.
int serve(int argc, char** argv) {
  auto flags = parse_flags(argc, argv, 1,
                           {"--listen", "--data", "--db", "--mail", "--mail-from", "--mail-ca",
                            "--public-origin", "--media", "--media-allow", "--update-pubkey"},
                           {"--placeholder-duskline"});
  if (!flags) return usage();
  const auto& f = *flags;

  std::string listen = setting(f, "--listen", "CORVANE_SERVICE_LISTEN", "127.0.0.1:8787");
  // The last colon separates the port, so "[::1]:8787" splits into "[::1]" and "8787"; the
  // brackets are then taken off the host.
  auto colon = listen.rfind(':');
  service::http::ServerOptions options;
  if (colon == std::string::npos) return usage();
  options.host = listen.substr(0, colon);
  if (options.host.size() > 2 && options.host.front() == '[')
    options.host = options.host.substr(1, options.host.size() - 2);
  try {
    // Text that is not a number, or is too large for an int, throws and ends in usage(). Port 0
    // passes, and the address shown later uses server.port() instead of this value.
    int port = std::stoi(listen.substr(colon + 1));
    if (port < 0 || port > 65535) return usage();
    options.port = static_cast<std::uint16_t>(port);
  } catch (const std::exception&) {
    return usage();
  }

  // Stays empty when no home folder can be found; that is an error only if neither the flag nor
  // the variable names a folder.
  std::string default_data;
  if (auto d = user_dirs::xdg_home("XDG_DATA_HOME", ".local/share"))
    default_data = paths::join(*d, "corvane-service");
  std::string data = setting(f, "--data", "CORVANE_SERVICE_DATA", default_data);
  if (data.empty()) {
    std::fprintf(stderr, "corvane-service: no data folder: give --data or set HOME\n");
    return 1;
  }
  std::error_code ec;
  // The mode is set after this call, so a folder that already existed is narrowed to 0700 as well.
  std::filesystem::create_directories(data, ec);
  ::chmod(data.c_str(), 0700);
  // Has to come before load_secret, which may draw random bytes from libsodium.
  if (!service::crypto::init()) {
    std::fprintf(stderr, "corvane-service: libsodium cannot start\n");
    return 1;
  }
  auto secret = load_secret(data);
  if (!secret) return 1;

  std::string db_url =
      setting(f, "--db", "CORVANE_SERVICE_DB", "sqlite:" + paths::join(data, "service.db"));
  std::string error;
  auto store = service::store::open(db_url, error);
  if (!store) {
    std::fprintf(stderr, "corvane-service: %s\n", error.c_str());
    return 1;
  }

  service::api::Config config;
  config.data_dir = data;
  config.media_dir = setting(f, "--media", "CORVANE_SERVICE_MEDIA", paths::join(data, "media"));
  std::string allow = setting(f, "--media-allow", "CORVANE_SERVICE_MEDIA_ALLOW", "");
  // An empty setting selects the built-in list, so it does not mean "allow nothing".
  config.media_allow = allow.empty() ? service::api::default_media_allow() : split_list(allow);
  config.placeholder_duskline = f.count("--placeholder-duskline") > 0;
  std::string pubkey = setting(f, "--update-pubkey", "CORVANE_SERVICE_UPDATE_PUBKEY", "");
  // The update key is optional, but one that was named and cannot be read or parsed stops the
  // start instead of leaving updates without a key.
  if (!pubkey.empty()) {
    auto text = service::files::read(pubkey);
    auto key = text ? service::minisign::parse_public_key(*text)
                    : Err(std::string("cannot read ") + pubkey);
    if (!key) {
      std::fprintf(stderr, "corvane-service: update key %s: %s\n", pubkey.c_str(),
                   key.error().c_str());
      return 1;
    }
    config.update_key = *key;
  }

  // Held in an optional so that construction can be caught here while the object lives on to the
  // end of serve.
  std::optional<service::seed::Seeding> seeding;
  try {
    seeding.emplace(config.media_dir, *store);
  } catch (const service::store::Unavailable& e) {
    std::fprintf(stderr, "corvane-service: cannot seed the catalog: %s\n", e.what());
    return 1;
  }

  std::string mail = setting(f, "--mail", "CORVANE_SERVICE_MAIL", "outbox");
  std::string from =
      setting(f, "--mail-from", "CORVANE_SERVICE_MAIL_FROM", "no-reply@corvane.invalid");
  // This address goes into the From header and the SMTP sender, so it meets the same rule as
  // recipients.
  if (!service::mail::valid_address(from)) {
    std::fprintf(stderr, "corvane-service: --mail-from is not a valid address\n");
    return 2;
  }
  std::unique_ptr<service::mail::Mailer> mailer;
  // The value's prefix picks the carrier: "outbox:/tmp/mail" loses its first 7 characters and
  // leaves "/tmp/mail", while an SMTP URL is passed on whole.
  if (mail == "outbox")
    mailer = service::mail::outbox(paths::join(data, "outbox"), from);
  else if (mail.rfind("outbox:", 0) == 0)
    mailer = service::mail::outbox(mail.substr(7), from);
  else if (mail.rfind("smtp://", 0) == 0 || mail.rfind("smtps://", 0) == 0)
    mailer = service::mail::smtp(mail, from, setting(f, "--mail-ca", nullptr, ""));
  else
    return usage();

  service::http::Upstream upstream(paths::join(data, "media-proxy"), config.media_allow);
  // ctx points at upstream and seeding, and the server's handler refers to ctx, so this order of
  // declaration keeps each alive until its user is gone.
  service::api::Context ctx{config, *store, *mailer, *secret, now_ms, &upstream, &*seeding};
  service::http::Server server(
      options, [&ctx](const service::http::Request& req) { return service::api::handle(ctx, req); },
      service::api::blocking);
  // Listening comes before the public origin is settled, because the default origin needs the port
  // actually bound.
  if (!server.listen(error)) {
    std::fprintf(stderr, "corvane-service: %s\n", error.c_str());
    return 1;
  }
  std::string host =
      options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host;
  std::string bound = fmt::format("http://{}:{}", host, server.port());
  ctx.config.public_origin = setting(f, "--public-origin", "CORVANE_SERVICE_PUBLIC_ORIGIN", bound);
  while (!ctx.config.public_origin.empty() && ctx.config.public_origin.back() == '/')
    ctx.config.public_origin.pop_back();
  // The published update is checked now, so a bad one shows in the start-up log.
  if (ctx.config.update_key)
    service::release::served_manifest(data, *ctx.config.update_key, ctx.config.public_origin);
  std::fprintf(stderr, "corvane-service: store %s, mail to %s, data in %s\n", store->kind().c_str(),
               mailer->describe().c_str(), data.c_str());
  // Printed only once the socket listens, and flushed because standard output may be buffered when
  // it is not a terminal.
  std::printf("corvane-service: listening on %s\n", bound.c_str());
  std::fflush(stdout);
  // Missing seed media are made while requests are answered; a stop ends their ffmpeg runs.
  seeding->start();
  // The seeding is stopped only after run has returned, while the store it was given still exists.
  server.run();
  seeding->stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Done first, while the process has one thread: libcurl's global set-up should precede the mail
  // worker and the server.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (argc > 1 && std::string(argv[1]) == "publish-update") {
    if (!service::crypto::init()) return 1;
    return publish_update(argc, argv);
  }
  return serve(argc, argv);
}
