#pragma once
// One job of the download queue, as the control protocol reads it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/media.h"

enum class DownloadStatus { Pending, Downloading, Done, Failed, Cancelled };

// "pending", "downloading", "done", "failed", "cancelled"
std::string_view to_string(DownloadStatus s);

struct DownloadJob {
  std::string id;  // unique within the queue
  std::string url;
  std::optional<std::string> label;
  MediaKind kind = MediaKind::Video;
  DownloadStatus status = DownloadStatus::Pending;
  std::uint64_t downloaded_bytes = 0;
  std::optional<std::uint64_t> total_bytes;  // once known
  std::uint32_t attempts = 0;
  std::optional<std::string> error;  // the last failure's text
  std::vector<ScreenId> screens;     // the screens to apply to
  bool apply = true;                 // apply the media when done
  std::string path;                  // the local file of the media

  bool operator==(const DownloadJob&) const = default;
};

// Record readers for the event form, its twelve members by name (throw json::DecodeError).
DownloadStatus read_download_status(const json::Value& v);
DownloadJob read_download_job(const json::Value& v);
