#include "engine/process/stand_ins.h"

namespace process {

Result<void, RenderError> UnavailableStills::apply(const ApplyRequest&) {
  return Err(RenderError::decode("not available yet: still wallpapers"));
}

}  // namespace process
