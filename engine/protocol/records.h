#pragma once
// The records that exist only to cross the control socket: the parameters of `apply_url`, the
// download entries clients see, and the playback status.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/json/value.h"
#include "common/result.h"
#include "engine/core/download.h"
#include "engine/core/media.h"
#include "engine/core/pause.h"

// The parameters of `apply_url`.
struct ApplyUrlParams {
  std::string url;
  MediaKind kind = MediaKind::Video;
  std::vector<ScreenId> screens;  // absent: empty
  std::optional<std::string> label;  // absent or null: none
  std::optional<bool> apply;         // absent or null: none (the handler then applies)

  bool operator==(const ApplyUrlParams&) const = default;

  // Fails on a missing `url` or `kind`, a member of the wrong type, or a kind other than "Video"
  // and "Image".
  static Result<ApplyUrlParams> from_value(const json::Value& v);
};

ApplyUrlParams read_apply_url_params(const json::Value& v);  // record reader

// The status as a JSON string: "pending", "downloading", "done", "failed", "cancelled".
json::Value to_value(DownloadStatus s);

// Whether playback runs, or is paused and why.
struct PlaybackStatus {
  struct Active {
    bool operator==(const Active&) const = default;
  };
  struct Paused {
    PauseReasons reasons;  // may be empty
    bool operator==(const Paused&) const = default;
  };

  std::variant<Active, Paused> variant;

  bool operator==(const PlaybackStatus&) const = default;

  // Active when no reason is active, else paused for those reasons.
  static PlaybackStatus from_reasons(const PauseReasons& active);

  // "Active", or {"Paused":{"reasons":[...]}}; the reasons come in enumeration order, which
  // clients must not rely on.
  json::Ordered to_json() const;
  json::Value to_value() const;  // the same value (it has a single key at every level)
};

namespace protocol {

// One download entry in its event form: the twelve members in declaration order, with null for
// an absent label, total size or error.
json::Ordered download_entry_to_json(const DownloadJob& job);

// The queue as a reply value: one entry object per job, in queue order, keys sorted.
json::Value downloads_to_value(const std::vector<DownloadJob>& jobs);

}  // namespace protocol
