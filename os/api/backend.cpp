#include "os/api/backend.h"

#include <atomic>
#include <stdexcept>

namespace os {
namespace {

Backend the_backend;
std::atomic<bool> set{false};
std::atomic<bool> ready{false};

}  // namespace

bool install(const Backend& backend) {
  if (set.exchange(true)) return false;
  the_backend = backend;
  ready.store(true, std::memory_order_release);
  return true;
}

const Backend& backend() {
  if (!ready.load(std::memory_order_acquire))
    throw std::logic_error("the operating-system backend is not installed");
  return the_backend;
}

bool installed() { return ready.load(std::memory_order_acquire); }

int level_for_key(int key) {
  // Spaced so that a window one below a key's level still stacks above the key below it.
  switch (static_cast<LevelKey>(key)) {
    case LevelKey::Desktop:
      return -2000;
    case LevelKey::DesktopIcon:
      return -1980;
    case LevelKey::Normal:
      return 0;
  }
  return 0;
}

}  // namespace os
