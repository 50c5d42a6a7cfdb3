// The camera watch's cost on the idle engine: with two stand-in video nodes in a folder of their
// own and 5,000 descriptors held open by this process (the machine's other processes add theirs),
// one poll of the meeting watcher lists the devices twice and asks each whether it runs. The
// counter `core_pct` is the poll's CPU time as a share of one core at the 400 ms poll period.
// `BM_PollWalkingPerDevice` lists the devices before each question, so that every device walks
// the descriptors again: the cost of a walk per device.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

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

void count_core_share(benchmark::State& state) {
  // CPU seconds per poll over the period, in percent.
  state.counters["core_pct"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kPollSeconds / 100.0,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Poll(benchmark::State& state) {
  os::linux_x11::LinuxCamera camera(dev_dir());
  for (auto _ : state) {
    benchmark::DoNotOptimize(camera.devices());  // the listeners' look
    for (std::uint32_t id : camera.devices().value()) benchmark::DoNotOptimize(camera.running(id));
  }
  count_core_share(state);
}
BENCHMARK(BM_Poll)->Unit(benchmark::kMillisecond);

void BM_PollWalkingPerDevice(benchmark::State& state) {
  os::linux_x11::LinuxCamera camera(dev_dir());
  for (auto _ : state) {
    for (std::uint32_t id : camera.devices().value()) {
      benchmark::DoNotOptimize(camera.devices());
      benchmark::DoNotOptimize(camera.running(id));
    }
  }
  count_core_share(state);
}
BENCHMARK(BM_PollWalkingPerDevice)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  dev_dir();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(dev_dir());
  return 0;
}
