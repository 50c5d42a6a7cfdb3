// Benchmarks of the control protocol's receiving and answering path for three typical request
// lines: `next` (no parameters), `apply` (a small record) and `set_config` with every member
// (the largest record a client sends), whose reply echoes the settings.
//
// For each line: framing (bytes to JSON value), parsing (value to request), reply writing, and the
// whole path from bytes to reply line.

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "common/json/reader.h"
#include "engine/protocol/ipc.h"
#include "engine/protocol/reply.h"
#include "engine/protocol/request.h"

namespace {

constexpr std::pair<std::string_view, std::string_view> kLines[] = {
    {"next", R"({"id":7,"method":"next"})"
             "\n"},
    {"apply", R"({"id":8,"method":"apply","params":{"item":{"path":"/Users/me/Movies/sea.mp4",)"
              R"("kind":"Video"},"screens":["screen-1"]}})"
              "\n"},
    {"set_config",
     R"({"id":9,"method":"set_config","params":{"fps_cap":60,"pause_on_battery_pct":20,)"
     R"("pause_on_fullscreen":true,"pause_on_lock":false,"pause_on_busy":true,)"
     R"("low_quality_on_battery":false,"idle_minutes":10,"hotkeys":{"pause":"ctrl+alt+p",)"
     R"("next":"ctrl+alt+right","previous":"ctrl+alt+left","pomodoro":"","study":"ctrl+shift+s"},)"
     R"("overlay_style_pomodoro":"studio","ring_color":{"custom":"#20B2AA"},"pomodoro_focus_min":30,)"
     R"("pomodoro_break_min":5,"pomodoro_long_break_min":20,"pomodoro_long_every":3,)"
     R"("study_focus_min":45,"study_break_min":15,"overlay_screen":"screen-2","overlay_on_lock":true,)"
     R"("weather_enabled":true,"screen_share_enabled":true,)"
     R"("screen_share_wallpaper":{"path":"/Users/me/Pictures/calm.png","kind":"Image"},)"
     R"("weather_location":{"latitude":48.85,"longitude_east":2.35}}})"
     "\n"},
};

// What a handler would answer: `set_config` echoes the settings, the others have no result.
Reply reply_for(const protocol::IdentifiedRequest& r) {
  if (const auto* c = std::get_if<protocol::req::SetConfig>(&r.request))
    return Reply::success(r.id, c->config.to_value());
  return Reply::success(r.id);
}

protocol::IdentifiedRequest request_of(std::string_view line) {
  return *protocol::read_request(*json::parse(line, json::Duplicates::LastWins));
}

void framing(benchmark::State& state, std::string_view line) {
  ipc::FrameDecoder decoder;
  for (auto _ : state) benchmark::DoNotOptimize(decoder.feed(line));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}

void parsing(benchmark::State& state, std::string_view line) {
  const json::Value frame = *json::parse(line, json::Duplicates::LastWins);
  for (auto _ : state) benchmark::DoNotOptimize(protocol::read_request(frame));
}

void reply_writing(benchmark::State& state, std::string_view line) {
  const Reply reply = reply_for(request_of(line));
  std::string out;
  for (auto _ : state) {
    out.clear();
    protocol::write_reply(out, reply);
    benchmark::DoNotOptimize(out.data());
  }
}

void whole_line(benchmark::State& state, std::string_view line) {
  ipc::FrameDecoder decoder;
  std::string out;
  for (auto _ : state) {
    out.clear();
    for (const auto& frame : decoder.feed(line))
      if (const auto request = protocol::read_request(frame))
        protocol::write_reply(out, reply_for(*request));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}

}  // namespace

int main(int argc, char** argv) {
  for (const auto& [name, line] : kLines) {
    const std::string n(name);
    benchmark::RegisterBenchmark(("framing/" + n).c_str(), framing, line);
    benchmark::RegisterBenchmark(("parsing/" + n).c_str(), parsing, line);
    benchmark::RegisterBenchmark(("reply_writing/" + n).c_str(), reply_writing, line);
    benchmark::RegisterBenchmark(("whole_line/" + n).c_str(), whole_line, line);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
