// The camera watch's cost on the idle engine: with two stand-in video nodes in a folder of their
// own and 5,000 descriptors held open by this process (the machine's other processes add theirs),
// one poll of the meeting watcher lists the devices twice and asks each whether it runs. The
// counter `core_pct` is the poll's CPU time as a share of one core at the 400 ms poll period.
// `BM_Poll` is the idle poll; `BM_PollAfterAnOpen` opens and closes a node before each poll, so
// that every poll walks every process's descriptors once (what a poll cost before the nodes were
// watched was two such walks, one per device).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "os/linux/camera.h"

namespace {

namespace fs = std::filesystem;

constexpr int kDescriptors = 5000;
constexpr double kPollSeconds = 0.4;

// The stand-in nodes and the held descriptors, made once.
const std::string& dev_dir() {
  static const std::string dir = [] {
    const fs::path path = fs::temp_directory_path() / ("camera-bench-" + std::to_string(getpid()));
    fs::create_directories(path);
    for (const char* name : {"video0", "video1"}) std::ofstream(path / name).put('\0');
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    for (int i = 0; i < kDescriptors; ++i)
      if (::open("/dev/null", O_RDONLY | O_CLOEXEC) < 0) std::abort();
    return path.string();
  }();
  return dir;
}

double cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The polls' CPU time since `start` as a percentage of one core at the poll period.
void count_core_share(benchmark::State& state, double start) {
  const double per_poll = (cpu_seconds() - start) / static_cast<double>(state.iterations());
  state.counters["core_pct"] = per_poll / kPollSeconds * 100.0;
}

void BM_Poll(benchmark::State& state) {
  os::linux_x11::LinuxCamera camera(dev_dir());
  const double start = cpu_seconds();
  for (auto _ : state) {
    benchmark::DoNotOptimize(camera.devices());  // the listeners' look
    const std::vector<std::uint32_t> devices = camera.devices().value();
    for (std::uint32_t id : devices) benchmark::DoNotOptimize(camera.running(id));
  }
  count_core_share(state, start);
}
BENCHMARK(BM_Poll)->Unit(benchmark::kMillisecond);

void BM_PollAfterAnOpen(benchmark::State& state) {
  os::linux_x11::LinuxCamera camera(dev_dir());
  const std::string node = dev_dir() + "/video0";
  const double start = cpu_seconds();
  for (auto _ : state) {
    ::close(::open(node.c_str(), O_RDONLY | O_CLOEXEC));  // some program looks at the camera
    benchmark::DoNotOptimize(camera.devices());
    const std::vector<std::uint32_t> devices = camera.devices().value();
    for (std::uint32_t id : devices) benchmark::DoNotOptimize(camera.running(id));
  }
  count_core_share(state, start);
}
BENCHMARK(BM_PollAfterAnOpen)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  dev_dir();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(dev_dir());
  return 0;
}
