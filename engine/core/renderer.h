#pragma once
// The interface through which the engine session hands an item to a renderer that is not a video
// host (the still-picture renderer), and the renderer's error.

#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "engine/core/media.h"

// The parameters of an `apply` request: the item and the screens it is meant for (an empty list
// means every screen).
struct ApplyRequest {
  WallpaperItem item;
  std::vector<ScreenId> screens;
};

// The failure of a renderer operation.
struct RenderError {
  enum class Kind { Unsupported, Decode };

  Kind kind = Kind::Unsupported;
  std::string message;  // Decode only: what the renderer had to report

  static RenderError unsupported() { return {Kind::Unsupported, {}}; }
  static RenderError decode(std::string message) { return {Kind::Decode, std::move(message)}; }

  bool operator==(const RenderError&) const = default;
};

// "unsupported wallpaper format", or "decode error: " followed by the message.
std::string to_string(const RenderError& e);

namespace renderer {

class WallpaperRenderer {
 public:
  virtual ~WallpaperRenderer() = default;

  // Shows the item on the request's screens, or says why it cannot.
  virtual Result<void, RenderError> apply(const ApplyRequest& request) = 0;
  // Records the fit for the screen, applies it at once to what the screen shows and keeps it for
  // every later picture there.
  virtual void set_gravity(const ScreenId& screen, FitMode fit) = 0;
};

}  // namespace renderer
