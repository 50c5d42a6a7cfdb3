#pragma once
// Where the app runs from. The install is bundle-shaped (Corvane.app/Contents/MacOS/kestara-ui);
// the two applications folders are the install prefix's "lib/kestara" and ~/.local/lib/kestara.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.h"
#include "common/result.h"

namespace app {

struct InstallPlaces {
  std::string system_apps;  // "<install prefix>/lib/kestara"
  std::string user_apps;    // "~/.local/lib/kestara" ("/" standing in for an unset HOME)

  static InstallPlaces from_env();
};

// "installed", "translocated", "mountedDmg" or "other" for a bundle (or bare executable) path.
std::string detect_install_class(std::string_view bundle, const InstallPlaces& places);

// The nearest ancestor of `exe` (itself included) named "<stem>.app".
std::optional<std::string> find_bundle(std::string_view exe);

// Whether `exe` is "<bundle>/Contents/MacOS/<name>".
bool sits_in_bundle(std::string_view exe, std::string_view bundle);

// Whether a probe file can be created and removed in `dir`.
bool applications_writable(const std::string& dir);

struct InstallOffer {
  std::string install_class;
  bool offer = false;
  std::string destination;
  bool from_dmg = false;

  json::Value to_value() const;
};

InstallOffer install_offer(std::string_view exe, const InstallPlaces& places, bool writable);

// The offer for the running executable ("kestara-ui" when its path cannot be found), with the
// system applications folder probed for writing.
InstallOffer current_install_offer();

// The tools a move runs: the copy and the relaunch of the copy.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // "could not run ditto: <error>" or "ditto exited with <status>".
  virtual Result<void> copy(const std::string& src, const std::string& dst) = 0;
  // "could not run open: <error>" or "open exited with <status>".
  virtual Result<void> open_new(const std::string& bundle) = 0;
};

// `cp -a -- src dst` for the copy; the relaunch starts the copy's executable after `before_open`
// (which hands the single-instance gate over).
class SystemRunner : public CommandRunner {
 public:
  explicit SystemRunner(std::function<void()> before_open) : before_open_(std::move(before_open)) {}
  Result<void> copy(const std::string& src, const std::string& dst) override;
  Result<void> open_new(const std::string& bundle) override;
  bool relaunch_attempted = false;

 private:
  std::function<void()> before_open_;
};

struct MoveResult {
  std::string status;  // "moved", "nothingToDo", "needsConfirmation", "failed"
  std::string destination;
  std::optional<std::string> warning;
  std::optional<std::string> error;

  json::Value to_value() const;
};

// Copies the bundle the executable sits in into the applications folder, setting an older copy
// aside first (and putting it back when the copy fails), leaves the marker naming the old copy
// (whose engine the relaunched copy stops, and whose disk image it detaches), and relaunches the
// copy.
MoveResult move_to_applications(std::string_view exe, const InstallPlaces& places, bool overwrite,
                                CommandRunner& runner);

// What finishing a move off a disk image asks of the system; faked in tests.
class MoveFinishWorld {
 public:
  virtual ~MoveFinishWorld() = default;
  // The detach marker's text, or none when it is missing or unreadable (or HOME is unset).
  virtual std::optional<std::string> read_marker() = 0;
  virtual void remove_marker() = 0;
  // Our processes running `engine`.
  virtual std::vector<pid_t> engine_pids(const std::string& engine) = 0;
  virtual void terminate(pid_t pid, const std::string& engine) = 0;
  // "hdiutil detach <volume>": unmounting the volume here.
  virtual bool detach(const std::string& volume) = 0;
  virtual void sleep(std::chrono::milliseconds d) = 0;
  virtual void ensure_daemon() = 0;
  virtual void say(const std::string& line) = 0;
};

// The second half of a move, at every start: stops the engine still running from the old copy
// (TERM once, up to 25 looks 200 ms apart), detaches the old copy's disk image when it is on one
// (5 tries, 2 s apart, never forced), makes sure our own engine serves and removes the marker.
void finish_move_off_dmg(MoveFinishWorld& world);

// The same against the real system, lines on stderr.
void finish_move_off_dmg();

}  // namespace app
