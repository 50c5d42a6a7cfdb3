/*
 * Decides from repeated observations whether a screen share is running. While the indicator is on,
 * each update takes one branch: an overlay seen long enough confirms a share, otherwise the
 * capture process's CPU rate is judged against a learned floor by three tests. Once confirmed,
 * keep_alive looks for that load to fade and ends the share after enough misses. Losing the
 * indicator clears everything. The branches share one last CPU reading, so those that judge
 * nothing still refresh it.
 */
#include "engine/process/share_detector.h"

#include <fmt/format.h>

#include <algorithm>

#include "engine/process/native/proc_stats.h"
#include "engine/session/diagnostics.h"

namespace meeting_watcher {
namespace {

using namespace std::chrono_literals;

// Also the unit of every rate here: CPU nanoseconds per 280 ms, so 1,100,000 means 1.1 ms of CPU,
// about 0.4% of one core.
constexpr auto kSampleGap = 280ms;
constexpr auto kMaxGap = 2s;
constexpr std::uint64_t kConsecutiveExcess = 1'100'000;
constexpr std::uint64_t kBurstRate = 1'500'000;

__extension__ typedef unsigned __int128 U128;  // g++ has no standard 128-bit type

// Stops at zero, since an unsigned difference would wrap to a huge rate if a counter went back.
std::uint64_t minus(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Time between two instants; a reading earlier than the stored one counts as no time.
std::chrono::nanoseconds since(Instant earlier, Instant now) {
  return now > earlier ? std::chrono::duration_cast<std::chrono::nanoseconds>(now - earlier)
                       : std::chrono::nanoseconds(0);
}

std::string path_text(const std::optional<SharePath>& p) {
  if (!p) return "None";
  // Indexed by the enum's value, so the order must match SharePath.
  static constexpr const char* kNames[] = {"ShareOverlay", "Consecutive", "DutyCycle", "Sparse"};
  return fmt::format("Some({})", kNames[static_cast<int>(*p)]);
}

long long micros(const std::optional<std::uint64_t>& v) {
  return v ? static_cast<long long>(*v / 1000) : -1;
}

}  // namespace

std::uint64_t normalised_rate(std::uint64_t cpu_before, std::uint64_t cpu_after,
                              std::chrono::nanoseconds elapsed) {
  // 2 ms of CPU over 560 ms gives 2,000,000 * 280,000,000 / 560,000,000 = 1,000,000. In 64 bits
  // the product would overflow from about 66 s of CPU time; the divisor is at least 1.
  const U128 delta = minus(cpu_after, cpu_before);
  const U128 ns = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 1));
  const U128 rate = delta * 280'000'000u / ns;
  return rate > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(rate);
}

std::optional<os::Pid> find_process(os::ProcessTable& table, const std::vector<std::string>& names) {
  for (const os::Pid pid : table.all_pids()) {
    const auto name = table.name(pid);
    if (name && std::find(names.begin(), names.end(), *name) != names.end()) return pid;
  }
  return std::nullopt;
}

namespace {

std::optional<std::uint64_t> cpu_time_ns(os::ProcessTable& table, os::Pid pid) {
  const auto units = table.cpu_time(pid);
  if (!units) return std::nullopt;
  return proc_stats::to_nanoseconds(*units, table.time_base());
}

}  // namespace

std::optional<std::uint64_t> ProcessCpuSampler::sample(os::ProcessTable& table, Instant now) {
  if (!name_) return std::nullopt;
  if (pid_) {
    // The found pid is reused until a reading fails; only then is the table searched again, at
    // most once per interval_, and fruitless searches count too.
    if (auto cpu = cpu_time_ns(table, *pid_)) return cpu;
    pid_.reset();
  }
  if (last_lookup_ && since(*last_lookup_, now) < interval_) return std::nullopt;
  last_lookup_ = now;
  pid_ = find_process(table, {*name_});
  if (!pid_) return std::nullopt;
  return cpu_time_ns(table, *pid_);
}

CaptureShareDetector::CaptureShareDetector(os::ProcessTable& table, const os::Clock& clock,
                                           bool display_link, bool trace,
                                           std::optional<std::string> capture_daemon)
    : table_(table),
      clock_(clock),
      trace_(trace),
      replayd_(capture_daemon, 1s),
      alttab_(capture_daemon ? std::optional<std::string>("AltTab") : std::nullopt, 5s),
      display_link_(display_link) {}

std::uint64_t CaptureShareDetector::floor() const {
  // Zero until the window is full, so early rates count whole as excess.
  if (!floor_window_.full()) return 0;
  return *std::min_element(floor_window_.items.begin(), floor_window_.items.end());
}

bool CaptureShareDetector::due(Instant now) const {
  return !last_replayd_ || since(last_replayd_->at, now) >= kSampleGap;
}

void CaptureShareDetector::sample_if_due(Instant now) {
  if (!due(now)) return;
  // Only renews the baseline: no rate is computed and no window or streak changes.
  if (auto cpu = replayd_.sample(table_, now))
    last_replayd_ = Sample{now, *cpu};
  else
    last_replayd_.reset();
}

void CaptureShareDetector::decay() {
  // After a burst sets hold_ to 2, the next two calls keep burst_ true and the third clears it.
  burst_ = hold_ > 0;
  if (hold_ > 0) --hold_;
}

void CaptureShareDetector::alt_tab(Instant now) {
  if (confirmed_) {
    burst_ = false;
    hold_ = 0;
    last_alttab_.reset();
    return;
  }
  if (!last_alttab_) {
    if (auto cpu = alttab_.sample(table_, now)) last_alttab_ = Sample{now, *cpu};
    decay();
    return;
  }
  const auto gap = since(last_alttab_->at, now);
  // Too early for a new reading, so burst_ and hold_ stay as they are.
  if (gap < kSampleGap) return;
  auto cpu = alttab_.sample(table_, now);
  if (!cpu) {
    last_alttab_.reset();
    decay();
    return;
  }
  const Sample before = *last_alttab_;
  last_alttab_ = Sample{now, *cpu};
  if (gap > kMaxGap) {
    decay();
    return;
  }
  if (normalised_rate(before.cpu, *cpu, gap) >= kBurstRate) {
    burst_ = true;
    hold_ = 2;
  } else {
    decay();
  }
}

void CaptureShareDetector::reset() {
  share_level_.reset();
  last_rate_.reset();
  recent_.items.clear();
  floor_window_.items.clear();
  sparse_.items.clear();
  last_replayd_.reset();
  floor_at_confirmation_ = 0;
  active_streak_ = overlay_streak_ = misses_ = 0;
  confirmed_ = false;
  path_.reset();
  last_alttab_.reset();
  burst_ = false;
  hold_ = 0;
}

// Unlike reset, this keeps the floor window and the last reading, so detection resumes with the
// floor it has learned.
void CaptureShareDetector::end_share() {
  share_level_.reset();
  active_streak_ = overlay_streak_ = misses_ = 0;
  confirmed_ = false;
  path_.reset();
  recent_.items.clear();
  sparse_.items.clear();
}

void CaptureShareDetector::confirm(SharePath path) {
  const std::uint64_t f = floor();
  std::vector<std::uint64_t> excesses;
  for (std::uint64_t rate : floor_window_.items)
    if (minus(rate, f) >= 300'000) excesses.push_back(minus(rate, f));
  std::sort(excesses.begin(), excesses.end());
  // The upper median of the rates at least 300,000 above the floor: of four sorted values, the
  // third. None if no rate stood out, and keep_alive_level then uses its default.
  share_level_ =
      excesses.empty() ? std::nullopt : std::optional<std::uint64_t>(excesses[excesses.size() / 2]);
  floor_at_confirmation_ = f;
  confirmed_ = true;
  path_ = path;
  active_streak_ = 0;
  misses_ = 0;
  recent_.items.clear();
  sparse_.items.clear();
}

void CaptureShareDetector::detection(Instant now) {
  if (!due(now)) return;
  if (!last_replayd_) {
    sample_if_due(now);
    active_streak_ = 0;
    return;
  }
  const Sample before = *last_replayd_;
  auto cpu = replayd_.sample(table_, now);
  const auto gap = since(before.at, now);
  if (!cpu || gap > kMaxGap) {
    last_replayd_ = cpu ? std::optional<Sample>(Sample{now, *cpu}) : std::nullopt;
    active_streak_ = 0;
    recent_.items.clear();
    return;
  }
  const std::uint64_t rate = normalised_rate(before.cpu, *cpu, gap);
  last_replayd_ = Sample{now, *cpu};
  last_rate_ = rate;
  // Only detection feeds this window, so the load of a confirmed share never raises the floor.
  floor_window_.push(rate);
  const std::uint64_t f = floor();
  recent_.push(rate);
  const std::uint64_t excess = minus(rate, f);
  // With the floor still 0, a steady 1,200,000 would look like excess; rates are gathered but not
  // yet judged.
  if (display_link_ && !floor_window_.full()) {
    active_streak_ = 0;
    return;
  }
  if (excess >= kConsecutiveExcess) {
    // Six rates in a row span at least 1.68 s. The return matters: confirm clears the windows that
    // the tests below would fill again.
    if (++active_streak_ >= 6) return confirm(SharePath::Consecutive);
  } else {
    active_streak_ = 0;
  }
  if (recent_.full()) {
    // With a floor of 1,200,000 busy is 600,000, so rates from 1,800,000 up count.
    const std::uint64_t busy = std::max<std::uint64_t>(f / 2, 450'000);
    const auto count = std::count_if(recent_.items.begin(), recent_.items.end(),
                                     [&](std::uint64_t r) { return minus(r, f) >= busy; });
    if (count >= 18) return confirm(SharePath::DutyCycle);
  }
  sparse_.push(excess >= std::max<std::uint64_t>(f / 2, 300'000) && excess <= 5'000'000);
  if (sparse_.full()) {
    // Both the first 20 entries and the rest need five hits, so activity confined to one part is
    // not enough.
    const auto mid = sparse_.items.begin() + 20;
    if (std::count(sparse_.items.begin(), mid, true) >= 5 &&
        std::count(mid, sparse_.items.end(), true) >= 5)
      confirm(SharePath::Sparse);
  }
}

void CaptureShareDetector::keep_alive(Instant now) {
  if (!due(now)) return;
  const std::optional<Sample> before = last_replayd_;
  auto cpu = replayd_.sample(table_, now);
  bool miss = false;
  if (!cpu) {
    last_replayd_.reset();
    last_rate_.reset();
    miss = true;
  } else {
    last_replayd_ = Sample{now, *cpu};
    const auto gap = before ? since(before->at, now) : std::chrono::nanoseconds(0);
    // Without a usable pair of readings this is neither a miss nor a sign of life.
    if (!before || gap > kMaxGap) return;
    const std::uint64_t rate = normalised_rate(before->cpu, *cpu, gap);
    last_rate_ = rate;
    if (rate < floor_at_confirmation_ + keep_alive_level())
      miss = true;
    else
      misses_ = 0;
  }
  // One rate above the threshold clears the count, so the eight misses must come without such a
  // rate between them.
  if (miss && ++misses_ >= 8) end_share();
}

std::uint64_t CaptureShareDetector::keep_alive_level() const {
  if (!share_level_) return 700'000;
  // A level of 1,000,000 gives 350,000; 400,000 would give 140,000 and is raised to 150,000.
  return std::clamp<std::uint64_t>(*share_level_ * 35 / 100, 150'000, 700'000);
}

bool CaptureShareDetector::update(const Observation& seen) {
  const Instant now = clock_.now();
  const bool was = confirmed_;
  // Runs before the branches below, because they read burst_.
  if (seen.indicator) {
    alt_tab(now);
  } else {
    burst_ = false;
    hold_ = 0;
    last_alttab_.reset();
  }
  if (!seen.indicator) {
    reset();
  } else if (seen.overlay && seen.suppressor) {
    overlay_streak_ = 0;
    if (confirmed_)
      keep_alive(now);
    else
      sample_if_due(now);
  } else if (seen.overlay && confirmed_) {
    active_streak_ = 0;
    misses_ = 0;
    sample_if_due(now);
  } else if (seen.overlay) {
    if (overlay_streak_ < UINT32_MAX) ++overlay_streak_;
    sample_if_due(now);
    if (overlay_streak_ >= 5) confirm(SharePath::ShareOverlay);
  } else {
    overlay_streak_ = 0;
    // A suppressor or an AltTab burst pauses detection, keeping rates from that time out of the
    // floor and the windows.
    if (confirmed_)
      keep_alive(now);
    else if (seen.suppressor || burst_)
      sample_if_due(now);
    else
      detection(now);
  }
  if (trace_ && seen.indicator)
    session::stderr_line(
        fmt::format("share-trace indicator=1 overlay={:d} suppressor={:d} alttab_burst={:d} "
                    "replayd_norm_us={} floor_us={} active={} recent={} confirmed={:d} path={}",
                    seen.overlay, seen.suppressor, burst_, micros(last_rate_), floor() / 1000,
                    active_streak_, recent_.items.size(), confirmed_, path_text(path_)));
  // Printed only on a change. By the time a share has ended its path and level are cleared, so
  // they show as None and -1.
  if (confirmed_ != was)
    session::stderr_line(fmt::format(
        "screen-share: {} (path={}, share_level_us={}, floor_us={}, keepalive_us={}, "
        "last_norm_us={})",
        confirmed_ ? "detected" : "ended", path_text(path_), micros(share_level_), floor() / 1000,
        (floor_at_confirmation_ + keep_alive_level()) / 1000, micros(last_rate_)));
  return confirmed_;
}

}  // namespace meeting_watcher
