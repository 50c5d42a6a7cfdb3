#pragma once
// "runtime.json": how many wallpapers this process renders, for the engine to read.

#include <cstdint>
#include <mutex>
#include <string>

#include "extension/files/config.h"

namespace ext {

// Exactly {"pid":P,"active":N}, no spaces, no newline.
std::string runtime_state_text(std::int32_t pid, std::int64_t active);

// Writes "runtime.json" in the Documents directory, creating missing parents; silent on failure.
// Callers take `seq` together with the count under their own lock; a write whose `seq` is older
// than the last one written is skipped, so a stale count never lands last.
class RuntimeStateWriter {
 public:
  explicit RuntimeStateWriter(DocumentsDir documents) : documents_(std::move(documents)) {}
  void write(std::uint64_t seq, std::int64_t active);

 private:
  DocumentsDir documents_;
  std::mutex mutex_;
  bool written_ = false;
  std::uint64_t last_seq_ = 0;
};

}  // namespace ext
