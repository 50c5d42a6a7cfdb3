/*
 * Checks how five shortcut texts become registered hotkeys, first by calling the apply and event
 * functions directly on a model system, then through the registration task that applies a config
 * and publishes the result. The direct tests compare the whole log, so its wording and order count
 * as behaviour. Each test makes its own model system, but the handler flag and the press sink are
 * shared by the process.
 */
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "engine/process/hotkeys.h"
#include "engine/process/native/main_thread.h"
#include "engine/process/panel_actions.h"
#include "os/model/hotkeys_model.h"
#include "os/model/world.h"

namespace {

using hotkeys::Texts;

// Position fixes the meaning: pause, next and previous come first and study is last. The hotkey id
// is the position plus one, so study at index 4 gets id 5.
const Texts kDefaults = {"ctrl+alt+cmd+p", "ctrl+alt+cmd+right", "ctrl+alt+cmd+left",
                         "ctrl+alt+cmd+f", "ctrl+alt+cmd+s"};
constexpr unsigned kCtrlAltCmd = os::kHotkeyControl | os::kHotkeyOption | os::kHotkeyCommand;

std::vector<HotkeyStatus> statuses(const std::array<HotkeyEntry, 5>& entries) {
  std::vector<HotkeyStatus> out;
  for (const auto& e : entries) out.push_back(e.status);
  return out;
}

// Holds the stderr capture for just this one call. The test framework allows one capture at a
// time, so don't call it while another is open.
std::array<HotkeyEntry, 5> apply(os::model::ModelHotkeys& system, const Texts& texts,
                                 std::string& log) {
  testing::internal::CaptureStderr();
  auto entries = hotkeys::apply(system, texts);
  log = testing::internal::GetCapturedStderr();
  return entries;
}

// One process-wide handler flag: the steps run in order in one test.
TEST(Hotkeys, ApplyClassifiesRegistersAndReplacesTheSet) {
  os::model::ModelHotkeys system;
  std::string log;
  // The install line appears only on the process's first apply and is absent from the logs
  // expected below, so this test has to run before others that apply hotkeys.
  auto entries = apply(system, {"", " ", "", "", ""}, log);
  EXPECT_EQ(log, "kestarad: hotkey event handler installed\n") << "five empty texts: no other line";
  EXPECT_EQ(statuses(entries), std::vector<HotkeyStatus>(5, HotkeyStatus::Unset));
  // A lone space counts as unset, yet the entry gives the text back as it was written.
  EXPECT_EQ(entries[1].spec, " ");

  // The last argument is the status the model returns for that combination; it comes back as
  // "OSStatus 10" in the log.
  system.take(kCtrlAltCmd, 124, 10);  // another app owns ctrl+alt+cmd+right
  entries = apply(system, {kDefaults[0], kDefaults[1], "ctrl+x1", "", kDefaults[4]}, log);
  EXPECT_EQ(log,
            "kestarad: hotkey \"ctrl+alt+cmd+p\" registered for pause\n"
            "kestarad: hotkey \"ctrl+alt+cmd+right\" for next NOT registered (OSStatus 10) — "
            "another app may own this shortcut\n"
            "kestarad: hotkey for previous is invalid (\"ctrl+x1\") — not registered\n"
            "kestarad: hotkey \"ctrl+alt+cmd+s\" registered for study\n");
  EXPECT_EQ(statuses(entries),
            (std::vector<HotkeyStatus>{HotkeyStatus::Registered, HotkeyStatus::RegistrationFailed,
                                       HotkeyStatus::Invalid, HotkeyStatus::Unset,
                                       HotkeyStatus::Registered}));
  // Only pause and study were accepted. The refused, invalid and empty entries between them leave
  // a gap in the ids: 1 and then 5.
  ASSERT_EQ(system.registered().size(), 2u);
  EXPECT_EQ(system.registered()[0].key_code, 35);
  EXPECT_EQ(system.registered()[0].id.signature, hotkeys::kSignature);
  EXPECT_EQ(system.registered()[1].id.id, 5u);

  // The next apply unregisters every old one first; failures are logged and dropped anyway.
  system.unregister_status = -50;
  entries = apply(system, {"ctrl+shift+k", "", "", "", ""}, log);
  EXPECT_EQ(log,
            "kestarad: unregistering an old hotkey failed (OSStatus -50)\n"
            "kestarad: unregistering an old hotkey failed (OSStatus -50)\n"
            "kestarad: hotkey \"ctrl+shift+k\" registered for pause\n");
  ASSERT_EQ(system.registered().size(), 1u);
  EXPECT_EQ(system.registered()[0].modifiers, os::kHotkeyControl | os::kHotkeyShift);
}

TEST(Hotkeys, PressesReachTheSinkOnlyForOurIds) {
  // Static because the sink stays set after this test returns and would otherwise write to a dead
  // vector.
  static std::vector<int> sunk;
  process::HOTKEY_SINK.set([](std::uint8_t index) { sunk.push_back(index); });
  os::model::ModelHotkeys system;
  std::string log;
  apply(system, kDefaults, log);
  EXPECT_EQ(hotkeys::on_hotkey_event({hotkeys::kSignature, 3}), 0);
  EXPECT_EQ(sunk, std::vector<int>{2}) << "the third shortcut is index 2";
  // Three events that must not reach the sink: a foreign signature, an id past the fifth shortcut,
  // and 0, which is below the first id.
  EXPECT_EQ(hotkeys::on_hotkey_event({0x41424344, 1}), os::kEventNotHandled);
  EXPECT_EQ(hotkeys::on_hotkey_event({hotkeys::kSignature, 6}), os::kEventNotHandled);
  EXPECT_EQ(hotkeys::on_hotkey_event({hotkeys::kSignature, 0}), os::kEventNotHandled);
  EXPECT_EQ(sunk.size(), 1u);
}

// The registration task on the model, run on this thread; its log is captured from the start.
struct TaskRun {
  os::model::ModelHotkeys system;
  std::shared_ptr<session::WatchCell<HotkeyConfig>> config =
      std::make_shared<session::WatchCell<HotkeyConfig>>();
  std::vector<std::array<HotkeyEntry, 5>> published;
  // Declared last so that it is destroyed first: the suspended task inside it refers to the
  // members above.
  asio::io_context io;

  TaskRun() {
    asio::co_spawn(io,
                   hotkeys::registration_task(system, config,
                                              [this](const auto& e) { published.push_back(e); }),
                   asio::detached);
    // The capture stays open after construction, so a test can read everything logged since the
    // start with one GetCapturedStderr.
    testing::internal::CaptureStderr();
    run();
  }
  // Can be called again without a restart because the task is still waiting for changes; a context
  // that runs out of work stops and later runs return at once.
  void run() { io.run_for(std::chrono::milliseconds(200)); }
};

TEST(Hotkeys, RegistrationTaskPublishesEachVersion) {
  TaskRun t;
  // The first publication needs no config change: the task applies the default config when it
  // starts.
  ASSERT_EQ(t.published.size(), 1u);
  EXPECT_EQ(statuses(t.published[0]), std::vector<HotkeyStatus>(5, HotkeyStatus::Registered));
  t.config->modify([](HotkeyConfig& c) { c.study = ""; });
  t.run();
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(t.published.size(), 2u);
  EXPECT_EQ(t.published[1][4].status, HotkeyStatus::Unset);
}

// A keyboard that loses the Super modifier: the set is applied again and the lost shortcut is
// published as not registered, with a line that does not blame another app.
TEST(Hotkeys, KeyboardChangeAppliesAndPublishesAgain) {
  TaskRun t;
  ASSERT_EQ(t.published.size(), 1u);
  // Key code 35 is the pause shortcut, registered a moment ago; from now on the model refuses it,
  // but nothing happens until the keyboard change is signalled.
  t.system.take(kCtrlAltCmd, 35, os::kNotOnKeyboard);
  t.system.change_keyboard();
  t.run();
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(t.published.size(), 2u);
  EXPECT_EQ(statuses(t.published[1]),
            (std::vector<HotkeyStatus>{HotkeyStatus::RegistrationFailed, HotkeyStatus::Registered,
                                       HotkeyStatus::Registered, HotkeyStatus::Registered,
                                       HotkeyStatus::Registered}));
  EXPECT_NE(log.find("kestarad: hotkey \"ctrl+alt+cmd+p\" for pause NOT registered — this "
                     "keyboard has no key or modifier for it\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(t.system.registered().size(), 4u) << "the old set was released first";
}

TEST(Hotkeys, PumpFailurePublishesNothing) {
  // Run the task on the main thread itself, where the pump refuses every job.
  os::model::ModelHotkeys system;
  auto config = std::make_shared<session::WatchCell<HotkeyConfig>>();
  int published = 0;
  testing::internal::CaptureStderr();
  auto ran = main_thread::run_on_main([&] {
    asio::io_context io;
    asio::co_spawn(io,
                   hotkeys::registration_task(system, config, [&](const auto&) { ++published; }),
                   asio::detached);
    io.run_for(std::chrono::milliseconds(50));
  });
  const std::string log = testing::internal::GetCapturedStderr();
  // True says only that the outer job ran. The refusal inside it shows in the zero count and the
  // single log line.
  ASSERT_TRUE(ran);
  EXPECT_EQ(published, 0);
  EXPECT_EQ(log, std::string("kestarad: hotkey registration unavailable: decode error: ") +
                     main_thread::kOnMainThread + "\n");
}

}  // namespace
