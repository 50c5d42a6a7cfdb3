/*
 * Copies the line to append its line end, so one fwrite carries both.
 */
#include "engine/session/diagnostics.h"

#include <cstdio>
#include <string>

namespace session {

void stderr_line(std::string_view line) {
  std::string whole(line);
  whole += '\n';
  std::fwrite(whole.data(), 1, whole.size(), stderr);
}

}  // namespace session
