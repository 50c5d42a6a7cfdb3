#pragma once
// Where the engine's one-line diagnostics go by default: standard error, one write per line, so
// lines from several threads never interleave.

#include <string_view>

namespace session {

// Writes `line` and a line end to standard error.
void stderr_line(std::string_view line);

}  // namespace session
