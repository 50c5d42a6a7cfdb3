/*
 * Works out where the running app's bundle lies, copies it into an application folder and later
 * clears up after the old copy. install_offer only describes the move; move_to_applications makes
 * the copy, writes a marker naming the old bundle and then starts the new one. finish_move_off_dmg
 * reads that marker, stops the old engine, unmounts its volume if it has one and makes sure a
 * daemon runs. Copy and relaunch go through CommandRunner and the finishing steps through
 * MoveFinishWorld, which keeps the order of steps apart from the system calls.
 */
#include "app/core/install.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "app/core/daemon.h"
#include "app/core/ui_log.h"
#include "common/fs/paths.h"
#include "common/process/process.h"
#include "common/text/unicode.h"
#include "common/text/utf8.h"
#include "common/user_dirs.h"

#ifndef KESTARA_INSTALL_PREFIX
#define KESTARA_INSTALL_PREFIX "/usr/local"
#endif

namespace app {

namespace {

// Makes paths comparable part by part without regard to letter case: "/Apps" equals "/apps", but
// not "/apps2".
std::vector<std::string> folded(std::string_view p) {
  std::vector<std::string> out;
  for (auto c : paths::components(p)) out.push_back(unicode::to_lower(text::decode_lossy(c)));
  return out;
}

// Joins every component but the last: "/a/b" gives "/a" and "/a" gives "/". A single component,
// "/" included, gives an empty string, which ends the climb in find_bundle.
std::string parent_of(std::string_view p) {
  auto comps = paths::components(p);
  if (comps.size() <= 1) return {};
  std::string out;
  for (std::size_t i = 0; i + 1 < comps.size(); ++i)
    out = comps[i] == "/" ? "/" : paths::join(out, comps[i]);
  return out;
}

bool is_app_name(std::string_view name) {
  // The length test keeps a bare ".app" from counting as a bundle name.
  return name.size() > 4 && name.ends_with(".app") && name != "..";
}

}  // namespace

InstallPlaces InstallPlaces::from_env() {
  const char* home = std::getenv("HOME");
  return {paths::join(KESTARA_INSTALL_PREFIX, "lib/kestara"),
          paths::join(home ? home : "/", ".local/lib/kestara")};
}

// The order of the tests decides: a bundle directly inside an install folder is "installed" even
// if that folder lies on a volume. Otherwise "/Volumes/Disk/Corvane.app" folds to "/", "volumes",
// "disk", "corvane.app" and gives "mountedDmg".
std::string detect_install_class(std::string_view bundle, const InstallPlaces& places) {
  const std::string parent = parent_of(bundle);
  if (!parent.empty() &&
      (folded(parent) == folded(places.system_apps) || folded(parent) == folded(places.user_apps)))
    return "installed";
  const auto comps = folded(bundle);
  for (const auto& c : comps)
    if (c == "apptranslocation") return "translocated";
  if (comps.size() >= 2 && comps[0] == "/" && comps[1] == "volumes") return "mountedDmg";
  return "other";
}

// Tests the path itself and then each parent, so the innermost bundle wins:
// "/x/A.app/Contents/B.app/run" gives "/x/A.app/Contents/B.app".
std::optional<std::string> find_bundle(std::string_view exe) {
  std::string p(exe);
  while (!p.empty()) {
    const auto name = paths::file_name(p);
    if (name && is_app_name(*name)) return p;
    std::string up = parent_of(p);
    if (up == p) break;
    p = up;
  }
  return std::nullopt;
}

// Accepts only the layout bundle/Contents/MacOS/executable. find_bundle is content with any depth,
// so this stops a move for a program that merely lies somewhere below an app folder.
bool sits_in_bundle(std::string_view exe, std::string_view bundle) {
  const auto macos = parent_of(exe);
  const auto contents = parent_of(macos);
  return paths::file_name(macos) == "MacOS" && paths::file_name(contents) == "Contents" &&
         paths::same_path(parent_of(contents), bundle);
}

// Creates a real file, since permission bits do not reveal a read-only mount. A missing folder, or
// a probe that cannot be deleted, counts as not writable. The pid keeps two running processes from
// sharing a probe name.
bool applications_writable(const std::string& dir) {
  const std::string probe = paths::join(dir, fmt::format(".kestara-write-probe-{}", ::getpid()));
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  bool ok = fd >= 0;
  if (fd >= 0) ::close(fd);
  ok = ::unlink(probe.c_str()) == 0 && ok;
  ::unlink(probe.c_str());
  return ok;
}

json::Value InstallOffer::to_value() const {
  return {{"class", install_class},
          {"offer", offer},
          {"destination", destination},
          {"fromDmg", from_dmg}};
}

// Decides from its arguments alone; `writable` refers to the system folder, and false sends the
// copy to the user's folder. Without a bundle the class is still taken from the executable's path,
// but no move is offered.
InstallOffer install_offer(std::string_view exe, const InstallPlaces& places, bool writable) {
  InstallOffer o;
  const auto bundle = find_bundle(exe);
  o.install_class = detect_install_class(bundle ? *bundle : exe, places);
  o.offer = bundle && sits_in_bundle(exe, *bundle) && o.install_class != "installed";
  o.destination = paths::join(writable ? places.system_apps : places.user_apps, "Corvane.app");
  o.from_dmg = o.offer && o.install_class == "mountedDmg";
  return o;
}

}  // namespace app

namespace app {

namespace {

// lstat sees the entry itself, so even a dangling link at the destination counts as being in the
// way.
bool exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

bool is_dir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Waits for rm to end, because the caller may need the name free at once. Failure is not returned;
// before the rename of the old copy, a leftover shows up as that step's error.
void remove_tree(const std::string& p) {
  if (!exists(p)) return;
  auto child = process::spawn(process::Spec({"rm", "-rf", "--", p}, process::Stdio::null(),
                                            process::Stdio::null(), process::Stdio::null()));
  if (child) child->wait();
}

// Error texts name `tool` rather than argv[0], so they may mention another program than the one
// that ran.
Result<void> run_tool(std::vector<std::string> argv, std::string_view tool) {
  auto child = process::spawn(process::Spec(std::move(argv), process::Stdio::null()));
  if (!child) return Err(fmt::format("could not run {}: {}", tool, child.error()));
  const int status = child->wait();
  if (!process::exited_ok(status))
    return Err(fmt::format("{} exited with {}", tool, process::describe_status(status)));
  return {};
}

}  // namespace

InstallOffer current_install_offer() {
  const auto exe = own_executable();
  const auto places = InstallPlaces::from_env();
  // If the executable is unknown, the bare name has no bundle above it, so no move is offered.
  return install_offer(exe ? *exe : "kestara-ui", places,
                       applications_writable(places.system_apps));
}

Result<void> SystemRunner::copy(const std::string& src, const std::string& dst) {
  return run_tool({"cp", "-a", "--", src, dst}, "ditto");
}

Result<void> SystemRunner::open_new(const std::string& bundle) {
  // Set ahead of the spawn, so it records the attempt even when the start fails. before_open_
  // likewise runs before the new copy exists as a process.
  relaunch_attempted = true;
  before_open_();
  auto child = process::spawn(
      process::Spec({paths::join(bundle, "Contents/MacOS/kestara-ui")}, process::Stdio::null()));
  if (!child) return Err("could not run open: " + child.error());
  return {};  // the copy runs on; the reaper collects it
}

json::Value MoveResult::to_value() const {
  return {{"status", status},
          {"destination", destination},
          {"warning", warning ? json::Value(*warning) : json::Value(nullptr)},
          {"error", error ? json::Value(*error) : json::Value(nullptr)}};
}

// The status is "nothingToDo", "needsConfirmation", "failed" or "moved". "needsConfirmation"
// leaves the existing copy untouched; a second call with `overwrite` set goes ahead.
MoveResult move_to_applications(std::string_view exe, const InstallPlaces& places, bool overwrite,
                                CommandRunner& runner) {
  const auto bundle = find_bundle(exe);
  if (!bundle || !sits_in_bundle(exe, *bundle) ||
      detect_install_class(*bundle, places) == "installed")
    return {"nothingToDo", "", std::nullopt, std::nullopt};
  const std::string cls = detect_install_class(*bundle, places);
  // The folder must be chosen as in install_offer, or the copy would land somewhere other than the
  // destination shown.
  const bool writable = applications_writable(places.system_apps);
  const std::string dest =
      paths::join(writable ? places.system_apps : places.user_apps, "Corvane.app");
  const auto failed = [&](std::string e) { return MoveResult{"failed", dest, std::nullopt, e}; };
  if (!is_dir(*bundle)) return failed(fmt::format("bundle not found: {}", *bundle));
  const std::string parent = paths::with_file_name(dest, "");
  std::string error;
  if (!make_dirs(parent, &error))
    return failed(fmt::format("could not create {}: {}", parent, error));
  if (exists(dest)) {
    if (!overwrite) return {"needsConfirmation", dest, std::nullopt, std::nullopt};
    // The backup stays in the destination's own folder, so setting the old copy aside is a rename
    // within one directory and not a second copy.
    const std::string backup =
        paths::with_file_name(dest, fmt::format(".Corvane.app.kestara-backup-{}", ::getpid()));
    remove_tree(backup);
    // Renamed and not deleted: until the new copy has succeeded, the old app still exists under
    // the backup name.
    if (::rename(dest.c_str(), backup.c_str()) != 0)
      return failed("could not set the old copy aside: " + system_error_text(errno));
    if (auto copied = runner.copy(*bundle, dest); !copied) {
      if (::rename(backup.c_str(), dest.c_str()) != 0)
        return failed(fmt::format("{}; the previous copy could not be restored: {}", copied.error(),
                                  system_error_text(errno)));
      return failed(copied.error());
    }
    remove_tree(backup);
  } else if (auto copied = runner.copy(*bundle, dest); !copied) {
    return failed(copied.error());
  }
  // The marker also names a copy moved from a plain folder: its engine still serves our socket,
  // and the relaunched copy stops it.
  std::optional<std::string> warning;
  {
    auto data = user_dirs::data_dir();
    // Stays empty when the marker is written. Any text left here becomes a warning in the result,
    // and the move goes on.
    std::string why = data ? "" : data.error();
    if (data && make_dirs(*data, &why)) {
      const std::string marker = paths::join(*data, "pending_detach_dmg");
      const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd < 0 || !write_all(fd, *bundle)) why = system_error_text(errno);
      if (fd >= 0) ::close(fd);
    }
    if (!why.empty())
      warning = (cls == "mountedDmg" ? "DMG left mounted: " : "old engine left running: ") + why;
  }
  // Comes after the marker, so the new copy can find it at its start. If the launch fails, the
  // copy stays in place and the error says where.
  if (auto opened = runner.open_new(dest); !opened) {
    return {"failed", dest, warning,
            fmt::format("moved to {}, but relaunching failed: {}", dest, opened.error())};
  }
  return {"moved", dest, warning, std::nullopt};
}

// The marker is removed last, so a run that is cut short is repeated at the next call. Without a
// marker nothing happens.
void finish_move_off_dmg(MoveFinishWorld& world) {
  const auto marker = world.read_marker();
  if (!marker) return;
  const std::string bundle(unicode::trim_ws(*marker));
  const auto comps = paths::components(bundle);
  const auto name = paths::file_name(bundle);
  // The path decides which processes are ended and which volume is unmounted, so it must be
  // absolute and end in an app name. Anything else only discards the marker.
  if (comps.size() < 2 || comps[0] != "/" || !name || !is_app_name(*name))
    return world.remove_marker();
  // Off a disk image the volume is detached too; a copy moved from a plain folder only has its
  // engine stopped, which would otherwise keep our socket.
  const bool on_volume = comps.size() >= 3 && comps[1] == "Volumes";
  // "/Volumes/Disk/Corvane.app" gives "/Volumes/Disk".
  const std::string volume = on_volume ? paths::join("/Volumes", comps[2]) : std::string();
  if (on_volume)
    world.say(fmt::format("kestara-ui: finishing the move off {} — detaching {}", bundle, volume));
  else
    world.say(fmt::format("kestara-ui: finishing the move from {}", bundle));

  const std::string engine = paths::join(bundle, "Contents/MacOS/kestarad");
  bool gone = false;
  // 25 passes with 200 ms after each wait about 5 s in all. The signal goes out in the first pass
  // only; later ones just look again.
  for (int pass = 0; pass < 25 && !gone; ++pass) {
    const auto pids = world.engine_pids(engine);
    gone = pids.empty();
    if (gone) break;
    if (pass == 0)
      for (pid_t pid : pids) world.terminate(pid, engine);
    world.sleep(std::chrono::milliseconds(200));
  }
  // An engine that survives is only reported, and the steps below run all the same.
  if (!gone && on_volume)
    world.say(fmt::format(
        "kestara-ui: daemon off the DMG did not exit; detach will likely fail: {}", engine));
  else if (!gone)
    world.say(fmt::format("kestara-ui: the old copy's daemon did not exit: {}", engine));

  // Follows the wait for the engine because a running program keeps its volume busy. Five tries
  // with 2 s between them add at most 8 s of sleep; a plain folder skips the loop.
  for (int attempt = 1; on_volume && attempt <= 5; ++attempt) {
    if (world.detach(volume)) {
      world.say(fmt::format("kestara-ui: detached {} (try {})", volume, attempt));
      break;
    }
    if (attempt == 5)
      world.say(fmt::format("kestara-ui: could not detach {} — leaving it mounted (never forced)",
                            volume));
    else
      world.sleep(std::chrono::seconds(2));
  }
  // Runs even when the volume stayed mounted. It follows the wait above, so the old engine has had
  // time to give up the socket.
  world.ensure_daemon();
  world.remove_marker();
}

namespace {

class LiveMoveFinishWorld : public MoveFinishWorld {
 public:
  std::optional<std::string> read_marker() override {
    // No HOME, no data folder, a missing file and a read error all look the same to the caller: no
    // move is pending.
    if (!std::getenv("HOME") || !marker_) return std::nullopt;
    std::ifstream in(*marker_, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
  }
  void remove_marker() override {
    if (marker_) ::unlink(marker_->c_str());
  }
  std::vector<pid_t> engine_pids(const std::string& engine) override {
    std::vector<pid_t> out;
    // Compares the full executable path, so an engine started from another bundle, such as the new
    // copy, is left out.
    for (pid_t pid : process::own_processes())
      if (process::executable_of(pid) == engine) out.push_back(pid);
    return out;
  }
  void terminate(pid_t pid, const std::string& engine) override {
    // The path is tested again for the signal, since the pid may have passed to another process
    // after the list was made.
    process::signal_checked(pid, SIGTERM,
                            [&](pid_t p) { return process::executable_of(p) == engine; });
  }
  bool detach(const std::string& volume) override {
    // No force option is given, so a busy volume stays mounted and the caller tries again.
    return static_cast<bool>(run_tool({"umount", "--", volume}, "hdiutil"));
  }
  void sleep(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
  void ensure_daemon() override { app::ensure_daemon(); }
  void say(const std::string& line) override {
    fmt::print(stderr, "{}\n", line);
    std::fflush(stderr);
  }

 private:
  // Worked out once, at construction. It must name the same file that move_to_applications writes,
  // or the finishing steps would not run.
  std::optional<std::string> marker_ = []() -> std::optional<std::string> {
    auto data = user_dirs::data_dir();
    if (!data) return std::nullopt;
    return paths::join(*data, "pending_detach_dmg");
  }();
};

}  // namespace

void finish_move_off_dmg() {
  LiveMoveFinishWorld world;
  finish_move_off_dmg(world);
}

}  // namespace app
