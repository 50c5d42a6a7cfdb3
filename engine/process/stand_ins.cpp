/*
 * Turns each window request into the same decode error without looking at its arguments, while the
 * screen list still comes from the workspace query and is empty when that query fails.
 */
#include "engine/process/stand_ins.h"

#include "engine/stills/native/workspace.h"

namespace process {

Result<std::unique_ptr<VideoWindow>, RenderError> UnavailableVideoHost::create(const ScreenId&,
                                                                               const std::string&,
                                                                               std::uint32_t) {
  return Err(RenderError::decode("AVFoundation is not available on this system"));
}

std::vector<ScreenId> UnavailableVideoHost::screens() {
  auto ids = workspace::screen_ids();
  if (!ids) return {};
  return std::move(*ids);
}

}  // namespace process
