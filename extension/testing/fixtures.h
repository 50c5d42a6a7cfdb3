#pragma once
// What the extension's tests share: a capturing log, a temporary container, the engine's writer of
// "config.json" (its exact layout) and one environment of fakes.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "extension/files/config.h"
#include "extension/platform/env.h"
#include "extension/testing/fake_clock.h"
#include "extension/testing/fake_media.h"
#include "extension/testing/manual_queues.h"

namespace ext::testing {

class CaptureLog final : public Log {
 public:
  void write(LogLevel level, std::string_view message) override;
  std::vector<std::string> lines() const;  // "default: ..." / "error: ..."
  int count(std::string_view line) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A fresh folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes `text` to `name` below the folder, creating parents; the full path.
  std::string write(const std::string& name, const std::string& text) const;

 private:
  std::string path_;
};

// "config.json" as the engine writes it (the engine's own writer); absent optional fields are left
// out, and version, generation and pauseWhenUnlocked take the engine's defaults (1, 0, true).
std::string engine_config_text(const ExtensionConfig& config);

// Fakes wired into one environment; the Documents directory is `documents` (none when empty).
struct FakeEnv {
  std::shared_ptr<ManualMainQueue> main = std::make_shared<ManualMainQueue>();
  std::shared_ptr<ManualQueues> queues = std::make_shared<ManualQueues>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<FakeMedia> media = std::make_shared<FakeMedia>(clock);
  std::shared_ptr<ContextRegistry> contexts = std::make_shared<ContextRegistry>();
  std::shared_ptr<CaptureLog> log = std::make_shared<CaptureLog>();
  std::shared_ptr<std::string> documents = std::make_shared<std::string>();
  std::uint32_t main_display = 1;
  std::shared_ptr<std::map<std::uint32_t, Rect>> bounds =
      std::make_shared<std::map<std::uint32_t, Rect>>();
  std::shared_ptr<bool> session_locked = std::make_shared<bool>(false);
  std::shared_ptr<bool> surfaces_fail = std::make_shared<bool>(false);

  ExtensionEnv env() const;
  // Runs main and every renderer queue until all are idle.
  int drain() { return queues->drain_all(*main); }
};

}  // namespace ext::testing
