/*
 * Turns a renderer's error into text; an Unsupported error's message is ignored.
 */
#include "engine/core/renderer.h"

std::string to_string(const RenderError& e) {
  if (e.kind == RenderError::Kind::Unsupported) return "unsupported wallpaper format";
  return "decode error: " + e.message;
}
