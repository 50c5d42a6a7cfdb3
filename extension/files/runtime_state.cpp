/*
 * Formats the count as JSON and replaces "runtime.json" while holding a mutex, so concurrent
 * writes land one by one.
 */
#include "extension/files/runtime_state.h"

#include <fmt/format.h>
#include <unistd.h>

#include "common/fs/paths.h"
#include "extension/platform/files.h"

namespace ext {

std::string runtime_state_text(std::int32_t pid, std::int64_t active) {
  return fmt::format("{{\"pid\":{},\"active\":{}}}", pid, active);
}

void RuntimeStateWriter::write(std::uint64_t seq, std::int64_t active) {
  std::lock_guard lock(mutex_);
  if (written_ && seq < last_seq_) return;
  // Recorded before the directory is known, so even a write that finds none blocks older ones.
  written_ = true;
  last_seq_ = seq;
  const auto dir = documents_();
  if (!dir) return;
  files::create_directories(*dir);
  files::write_atomically(paths::join(*dir, "runtime.json"), runtime_state_text(getpid(), active));
}

}  // namespace ext
