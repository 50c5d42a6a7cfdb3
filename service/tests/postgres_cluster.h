/*
 * Runs initdb to its end, starts the server as a child process and polls until a store can be
 * opened on it; a failure on the way throws. Tests then ask for the URL of a database by name. The
 * destructor stops the server and waits for it before the folder member is removed.
 */
#pragma once
// A throwaway PostgreSQL 15 cluster for one test: socket-only in a temp folder, run as `nobody`
// when the test runs as root, stopped and removed afterwards.

#include <fmt/format.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "common/process/process.h"
#include "service/tests/fixture.h"

namespace service::testing {

inline constexpr const char* kPostgresBin = "/usr/lib/postgresql/15/bin";

// Just the value "1" skips; unset, empty or "true" does not.
inline bool skip_postgres() {
  const char* v = std::getenv("CORVANE_SKIP_POSTGRES");
  return v && std::string(v) == "1";
}

class PostgresCluster {
 public:
  // Throws when the cluster cannot be made; the caller fails the test.
  PostgresCluster() {
    std::vector<std::string> as_user;
    // PostgreSQL refuses to run as root, so the folder changes owner and both programs start
    // through setpriv.
    if (::geteuid() == 0) {
      passwd* nobody = ::getpwnam("nobody");
      if (!nobody || ::chown(dir_.path.c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
        throw std::runtime_error("cannot hand the cluster folder to nobody");
      as_user = {"setpriv", fmt::format("--reuid={}", nobody->pw_uid),
                 fmt::format("--regid={}", nobody->pw_gid), "--clear-groups"};
    }
    // Without root the prefix is empty and the command runs unchanged.
    auto argv = [&](std::vector<std::string> cmd) {
      std::vector<std::string> all = as_user;
      all.insert(all.end(), cmd.begin(), cmd.end());
      return all;
    };
    std::string data = dir_.path + "/data";
    auto init = process::spawn(
        process::Spec(argv({fmt::format("{}/initdb", kPostgresBin), "-D", data, "-U", "postgres",
                            "-A", "trust", "--no-sync", "-E", "UTF8", "--locale=C"}),
                      process::Stdio::null(), process::Stdio::null(), process::Stdio::pipe()));
    if (!init) throw std::runtime_error("initdb: " + init.error());
    // Read before waiting: a child blocked on a full pipe would never exit.
    std::string err = init->read_stderr();
    if (!process::exited_ok(init->wait())) throw std::runtime_error("initdb failed: " + err);
    // An empty listen_addresses turns TCP off. Giving up fsync and full-page writes costs crash
    // recovery, which throwaway data does not need.
    auto server = process::spawn(
        process::Spec(argv({fmt::format("{}/postgres", kPostgresBin), "-D", data, "-k", dir_.path,
                            "-c", "listen_addresses=", "-c", "fsync=off", "-c",
                            "full_page_writes=off", "-c", "max_connections=40"}),
                      process::Stdio::null(), process::Stdio::null(), process::Stdio::null()));
    if (!server) throw std::runtime_error("postgres: " + server.error());
    server_ = std::move(*server);
    // Up to 200 pauses of 50 ms, about ten seconds plus the time of the probes.
    for (int i = 0; i < 200; ++i) {
      if (std::filesystem::exists(dir_.path + "/.s.PGSQL.5432")) {
        std::string error;
        // The socket file may exist before the server takes connections, so a real open decides.
        // It also creates the schema in the `postgres` database.
        auto probe = store::open(conninfo("postgres"), error);
        if (probe) return;
      }
      // A server that has already exited will not come up; stop polling.
      if (server_.try_wait()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("postgres did not start");
  }

  ~PostgresCluster() {
    server_.signal(SIGINT);  // fast shutdown: do not wait for clients
    server_.wait();
  }

  std::string conninfo(const std::string& db) const {
    // A host that starts with a slash is a socket folder to libpq, and the port picks the socket
    // file's name in it.
    return fmt::format("postgres:host={} port=5432 user=postgres dbname={}", dir_.path, db);
  }

 private:
  TempDir dir_;
  process::Child server_;
};

}  // namespace service::testing
