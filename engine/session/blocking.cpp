#include "engine/session/blocking.h"

namespace session {

asio::thread_pool& blocking_pool() {
  // Never destroyed: a job still blocked at exit must not hold the process up.
  static auto* pool = new asio::thread_pool(2);
  return *pool;
}

}  // namespace session
