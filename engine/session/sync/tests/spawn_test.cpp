#include "engine/session/sync/spawn.h"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <stdexcept>

namespace session {
namespace {

asio::awaitable<void> fails() {
  throw std::runtime_error("socket gone");
  co_return;
}

asio::awaitable<void> succeeds(bool& ran) {
  ran = true;
  co_return;
}

TEST(SpawnLogged, AnEscapedExceptionIsPrintedWithTheTaskName) {
  asio::io_context io;
  bool ran = false;
  testing::internal::CaptureStderr();
  spawn_logged(io.get_executor(), fails(), "accept loop");
  spawn_logged(io.get_executor(), succeeds(ran), "quiet");
  io.run();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "kestarad: task accept loop failed: socket gone\n");
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace session
