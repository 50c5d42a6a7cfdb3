#pragma once
// The lines the engine writes to a client: the reply to each request and the event lines that
// announce changes to every connection. Each line is one compact JSON object and a newline.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json/value.h"
#include "engine/core/download.h"
#include "engine/core/media.h"
#include "engine/core/pomodoro.h"
#include "engine/protocol/records.h"

// The answer to one request.
struct Reply {
  struct Success {
    json::Value result;  // null when the handler has nothing to return
    bool operator==(const Success&) const = default;
  };
  struct Failure {
    std::string error;
    bool operator==(const Failure&) const = default;
  };

  std::uint64_t id = 0;
  std::variant<Success, Failure> outcome;

  bool operator==(const Reply&) const = default;

  static Reply success(std::uint64_t id, json::Value result = nullptr);
  static Reply failure(std::uint64_t id, std::string error);
};

// One broadcast event; `kName` is the name its line carries.
struct Event {
  struct StateChanged {
    static constexpr std::string_view kName = "StateChanged";
    PlaybackStatus status;
    bool operator==(const StateChanged&) const = default;
  };
  struct WallpaperApplied {
    static constexpr std::string_view kName = "WallpaperApplied";
    WallpaperItem item;
    bool operator==(const WallpaperApplied&) const = default;
  };
  struct Error {
    static constexpr std::string_view kName = "Error";
    std::string message;
    bool recoverable = false;
    bool operator==(const Error&) const = default;
  };
  struct DownloadsChanged {
    static constexpr std::string_view kName = "DownloadsChanged";
    std::vector<DownloadJob> entries;  // the whole queue, in queue order
    bool operator==(const DownloadsChanged&) const = default;
  };
  struct TimerStarted {
    static constexpr std::string_view kName = "TimerStarted";
    TimerSnapshot timer;
    bool operator==(const TimerStarted&) const = default;
  };
  struct TimerPhaseChanged {
    static constexpr std::string_view kName = "TimerPhaseChanged";
    TimerSnapshot timer;
    bool operator==(const TimerPhaseChanged&) const = default;
  };
  struct TimerFinished {
    static constexpr std::string_view kName = "TimerFinished";
    TimerPhase phase = TimerPhase::Focus;  // the phase that ended
    TimerSnapshot timer;
    bool operator==(const TimerFinished&) const = default;
  };
  struct TimerStopped {
    static constexpr std::string_view kName = "TimerStopped";
    TimerMode mode = TimerMode::Discreet;
    std::uint32_t focus_completed = 0;
    bool operator==(const TimerStopped&) const = default;
  };

  std::variant<StateChanged, WallpaperApplied, Error, DownloadsChanged, TimerStarted,
               TimerPhaseChanged, TimerFinished, TimerStopped>
      variant;

  bool operator==(const Event&) const = default;
};

namespace protocol {

// Appends `{"id":N,"ok":true,"result":R}` or `{"id":N,"ok":false,"error":"E"}` and a newline;
// result objects come out with their keys in ascending byte order at every level. It cannot fail:
// a result or error that holds text which is not valid UTF-8 (the handlers should never build
// one) is written with each invalid sequence replaced by U+FFFD, the same repair the framing
// applies to what clients send; two object keys that become equal by this keep the later one.
void write_reply(std::string& out, const Reply& reply);
// The success line of `write_reply` for a result already written by `write_value`.
void write_success(std::string& out, std::uint64_t id, std::string_view result);
// Appends `value` as a result is written in a reply line, repaired alike.
void write_value(std::string& out, const json::Value& value);

// Appends `{"method":"event","params":{"<Name>":payload}}` and a newline, payload members in
// their declared order. An event holding text that is not valid UTF-8 (a wallpaper path, a
// download's path or error) cannot be written: nothing is appended and the result is false.
bool write_event(std::string& out, const Event& event);

}  // namespace protocol
