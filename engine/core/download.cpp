#include "engine/core/download.h"

std::string_view to_string(DownloadStatus s) {
  switch (s) {
    case DownloadStatus::Pending: return "pending";
    case DownloadStatus::Downloading: return "downloading";
    case DownloadStatus::Done: return "done";
    case DownloadStatus::Failed: return "failed";
    case DownloadStatus::Cancelled: return "cancelled";
  }
  return "pending";
}
