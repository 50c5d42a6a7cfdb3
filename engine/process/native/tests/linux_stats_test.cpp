// The statistics over the real /proc of this machine, and the /proc parsing on a fixture.

#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/process/native/power_events.h"
#include "engine/process/native/proc_stats.h"
#include "os/api/backend.h"
#include "os/linux/linux_system.h"
#include "os/linux/proc_table.h"
#include "os/linux/x11_backend.h"

// POSIX leaves the declaration of environ to the program. The child gets this environment, so its
// shell finds date through the same PATH.
extern char** environ;

namespace {

using namespace std::chrono_literals;

// Fills only the clock, the system facts and the process table. The objects are function statics
// because the backend holds plain pointers to them, which must stay valid after the constructor
// returns.
struct Installed {
  Installed() {
    static os::SystemClock clock;
    static os::linux_x11::X11Queries queries(nullptr);
    static os::linux_x11::X11Backend no_display(nullptr);
    static os::linux_x11::DesktopAppearance appearance(no_display, std::nullopt);
    static os::linux_x11::LinuxSystem system(queries, appearance);
    static os::linux_proc::ProcTable processes;
    os::Backend backend;
    backend.clock = &clock;
    backend.system = &system;
    backend.processes = &processes;
    os::install(backend);
  }
};
// Constructed during static initialisation, so the backend is installed before main starts running
// tests.
const Installed installed;

TEST(LinuxStats, ABusyChildRaisesTheSystemLoad) {
  // A load needs two readings. The first call only records the tick counters and has nothing to
  // report.
  power_events::SystemCpu cpu;
  EXPECT_EQ(cpu.sample(), std::nullopt);
  pid_t child = 0;
  const char* argv[] = {"sh", "-c",
                        "end=$(($(date +%s%N) + 300000000)); "
                        "while [ $(date +%s%N) -lt $end ]; do :; done",
                        nullptr};
  // The shell loop keeps a CPU busy for 300000000 ns, that is 0.3 s. Waiting for its end puts all
  // of that work between the two samples.
  ASSERT_EQ(::posix_spawnp(&child, "sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  int status = 0;
  ::waitpid(child, &status, 0);
  const auto load = cpu.sample();
  ASSERT_TRUE(load);
  EXPECT_GT(*load, 0);
}

TEST(LinuxStats, ASpinningThreadShowsInTheSampler) {
  proc_stats::Sampler sampler;
  EXPECT_EQ(sampler.sample(), std::nullopt);
  EXPECT_GT(sampler.memory_mb(), 0);
  std::atomic<bool> stop{false};
  std::thread spin([&] {
    while (!stop) {
    }
  });
  // The thread spins for 0.3 s of real time and is joined before the checks, since an ASSERT that
  // returned early would otherwise destroy a joinable thread and end the process.
  std::this_thread::sleep_for(300ms);
  stop = true;
  spin.join();
  const auto sample = sampler.sample();
  ASSERT_TRUE(sample);
  EXPECT_GT(sample->cpu_pct, 0);
  EXPECT_GT(sample->ram_mb, 0);
}

TEST(ProcFixture, NamesWithParenthesesAndSpaces) {
  namespace fs = std::filesystem;
  char path[] = "/tmp/kestara-proc-XXXXXX";
  const fs::path root = ::mkdtemp(path);
  fs::create_directories(root / "42");
  // A directory whose name is not a number, as the real /proc has, which all_pids() must leave
  // out.
  fs::create_directories(root / "self");
  std::ofstream(root / "42" / "comm") << "(a) b (c)\n";
  // The name itself holds spaces and parentheses, so the fields can only be counted from the last
  // closing one. User time 250 and system time 50 then add up to the 300 expected below.
  std::ofstream(root / "42" / "stat")
      << "42 ((a) b (c)) S 1 42 42 0 -1 4194304 100 0 0 0 250 50 0 0 20 0 1 0 1 1 1\n";
  std::ofstream(root / "42" / "smaps_rollup")
      << "55d0-7ffc ---p 00000000 00:00 0 [rollup]\nRss:  2048 kB\nPss:  1536 kB\n";
  std::ofstream(root / "stat") << "cpu  10 2 30 400 5 6 7 8 0 0\ncpu0 1 1 1 1\n";
  os::linux_proc::ProcTable table(root);
  EXPECT_EQ(table.all_pids(), std::vector<os::Pid>{42});
  EXPECT_EQ(table.name(42), "(a) b (c)");
  EXPECT_EQ(table.cpu_time(42), 300u);
  // The footprint is the Pss line, 1536 kB, and not the larger Rss of 2048 kB.
  EXPECT_EQ(table.footprint_bytes(42), 1536u * 1024);
  EXPECT_EQ(table.cpu_time(43), std::nullopt);
  // The file's order is user, nice, system, idle, while CpuTicks holds user, system, idle, nice.
  // The cpu0 line and the later columns do not enter the result.
  EXPECT_EQ(os::linux_proc::cpu_ticks(root), (os::CpuTicks{10, 30, 400, 2}));
  fs::remove_all(root);
}

}  // namespace
