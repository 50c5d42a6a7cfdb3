// The power watcher over the Linux system facts on a fake sysfs tree, without an X display (the
// watcher then runs on sysfs alone). One process per case (one ctest entry each).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "engine/process/native/power_events.h"
#include "engine/process/native/testing/collector.h"
#include "engine/process/native/testing/pump_main.h"
#include "os/model/world.h"
// After the model: Xlib's macros (None) would break it.
#include "os/linux/linux_system.h"
#include "os/linux/x11_workspace.h"

namespace {

namespace fs = std::filesystem;

// The root is set once by install_test_backend() and read by write(). While it is still empty,
// write() would create its files relative to the working directory, so the install has to come
// first.
std::string& sys_root() {
  static std::string root;
  return root;
}

}  // namespace

// Starts from the model world and replaces only the system and the workspace with the Linux ones.
// The parts are statics because the backend keeps pointers to them for the life of the process.
void install_test_backend() {
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array and not
  // a string literal.
  char path[] = "/tmp/kestara-sysfs-XXXXXX";
  sys_root() = ::mkdtemp(path);
  static os::model::ManualClock clock;
  static os::model::World world(clock);
  static os::linux_x11::X11Queries queries(nullptr);
  static os::linux_x11::X11Backend no_display(nullptr);
  static os::linux_x11::DesktopAppearance appearance(no_display, std::nullopt);
  static os::linux_x11::X11Workspace workspace(no_display, queries, appearance);
  static os::linux_x11::LinuxSystem system(queries, appearance, std::nullopt, sys_root());
  // The world's manual clock stays in the backend, and the poll test depends on this when it casts
  // and advances it.
  os::Backend backend = world.backend();
  backend.system = &system;
  backend.workspace = &workspace;
  os::install(backend);
}

namespace {

using namespace std::chrono_literals;
using Kind = PowerEvent::Kind;
using testing::ElementsAreArray;
using testing_support::Collector;

using Files = std::vector<std::pair<std::string, std::string>>;

// Opening a file truncates it, so a second call replaces the files it names and leaves the rest of
// the tree as it was. The newline matches what sysfs attributes end with.
void write(const Files& files) {
  for (const auto& [name, value] : files) {
    const fs::path file = fs::path(sys_root()) / name;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << value << "\n";
  }
}

PowerEvent flag(Kind kind, bool on) { return PowerEvent::signal(kind, on); }
// Without a display no dark style can be read, so each start in this file ends with this event.
const PowerEvent kLight = flag(Kind::AppearanceChanged, false);

// One tree of files, with paths relative to the fake root, and the exact events a start on it must
// send, in order.
struct Case {
  const char* name;
  Files files;
  std::vector<PowerEvent> events;
};

// GoogleTest finds this function by its name and uses it to show a failing case by name instead of
// dumping its bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const std::string ps = "class/power_supply/";

// On mains the level is sent as 100 whatever the battery holds. On battery, 3 of 8 is 37.5 and
// rounds to 38, 1000 of 4000 gives 25, and a lone capacity is taken as it is. A battery of scope
// Device does not power the machine, so that tree counts as mains.
std::vector<Case> cases() {
  // An empty power_supply directory, made here by the .keep file, still counts as mains at 100.
  // With no such directory there is no power information at all, and only the appearance is sent.
  return {
      {"MainsChargingBattery",
       {{ps + "AC/type", "Mains"},
        {ps + "AC/online", "1"},
        {ps + "BAT0/type", "Battery"},
        {ps + "BAT0/status", "Charging"},
        {ps + "BAT0/energy_now", "3"},
        {ps + "BAT0/energy_full", "8"}},
       {flag(Kind::PowerSource, false), PowerEvent::battery_level(100), kLight}},
      {"OnBatteryThreeOfEight",
       {{ps + "AC/type", "Mains"},
        {ps + "AC/online", "0"},
        {ps + "BAT0/type", "Battery"},
        {ps + "BAT0/status", "Discharging"},
        {ps + "BAT0/energy_now", "3"},
        {ps + "BAT0/energy_full", "8"}},
       {flag(Kind::PowerSource, true), PowerEvent::battery_level(38), kLight}},
      {"ChargeOnly",
       {{ps + "BAT1/type", "Battery"},
        {ps + "BAT1/status", "Discharging"},
        {ps + "BAT1/charge_now", "1000"},
        {ps + "BAT1/charge_full", "4000"}},
       {flag(Kind::PowerSource, true), PowerEvent::battery_level(25), kLight}},
      {"CapacityOnly",
       {{ps + "BAT0/type", "Battery"},
        {ps + "BAT0/status", "Discharging"},
        {ps + "BAT0/capacity", "61"}},
       {flag(Kind::PowerSource, true), PowerEvent::battery_level(61), kLight}},
      {"DeviceBatteryOnly",
       {{ps + "hidpp_battery_0/type", "Battery"},
        {ps + "hidpp_battery_0/scope", "Device"},
        {ps + "hidpp_battery_0/status", "Discharging"},
        {ps + "hidpp_battery_0/capacity", "5"}},
       {flag(Kind::PowerSource, false), PowerEvent::battery_level(100), kLight}},
      {"LowPowerProfile",
       {{ps + ".keep", ""}, {"firmware/acpi/platform_profile", "low-power"}},
       {flag(Kind::PowerSource, false), PowerEvent::battery_level(100),
        flag(Kind::LowPowerMode, true), kLight}},
      {"NoPowerSupplyDirectory", {}, {kLight}},
  };
}

class SysfsStart : public testing::TestWithParam<Case> {};

// The events are read without waiting, so spawn_power_watcher() must have sent the whole starting
// state before it returns.
TEST_P(SysfsStart, SendsTheStateOfTheTree) {
  write(GetParam().files);
  Collector<PowerEvent> events;
  auto watcher = power_events::spawn_power_watcher(events.sender());
  ASSERT_TRUE(watcher) << watcher.error();
  EXPECT_THAT(events.received(), ElementsAreArray(GetParam().events));
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Trees, SysfsStart, testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SysfsPoll, UnpluggingAndLeavingLowPowerAfterOnePoll) {
  write({{ps + "AC/type", "Mains"},
         {ps + "AC/online", "1"},
         {ps + "BAT0/type", "Battery"},
         {ps + "BAT0/status", "Charging"},
         {ps + "BAT0/capacity", "80"},
         {"firmware/acpi/platform_profile", "low-power"}});
  Collector<PowerEvent> events;
  auto watcher = power_events::spawn_power_watcher(events.sender());
  ASSERT_TRUE(watcher);
  // Power source, level, low power and appearance make four. The comparison below skips exactly
  // that many.
  ASSERT_EQ(events.received().size(), 4u);
  // The capacity file keeps its 80 from the first write. The level still changes, from the 100
  // sent on mains to the real 80 once the machine runs on battery.
  write({{ps + "AC/online", "0"},
         {ps + "BAT0/status", "Discharging"},
         {"firmware/acpi/platform_profile", "balanced"}});
  // The cast holds because install_test_backend() leaves the model's ManualClock in the backend.
  os::model::ManualClock* clock = static_cast<os::model::ManualClock*>(os::backend().clock);
  clock->advance(power_events::kBatteryPoll);
  // The poll runs on a thread of its own, so its three events are waited for. Leaving low power is
  // sent as false here, although a start without low power sends no such event.
  const auto got = events.wait_for(7);
  EXPECT_THAT(std::vector(got.begin() + 4, got.end()),
              ElementsAreArray({flag(Kind::PowerSource, true), PowerEvent::battery_level(80),
                                flag(Kind::LowPowerMode, false)}));
}

}  // namespace
