/*
 * Checks the single-instance gate: a socket file that one running instance listens on, and a spool
 * file through which later instances hand over links. The first tests cover message parsing and
 * the age rule as plain functions; the fixture tests claim a gate in a temporary folder. A claim
 * either takes the path and returns a listening descriptor, which the tests close, or reports
 * another instance after leaving its links in the spool.
 */
#include "app/core/gate.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

using app::GateMessage;
using namespace std::chrono_literals;

TEST(Gate, Messages) {
  // Only the first line counts, so "quit\nreopen" means quit. Whitespace around the word is
  // trimmed, including the UTF-8 no-break and ideographic spaces in the last case, but letter case
  // must match.
  const std::vector<std::pair<std::string, GateMessage>> cases = {
      {"reopen\n", GateMessage::Reopen},
      {"reopen", GateMessage::Reopen},
      {"  quit \n", GateMessage::Quit},
      {"quit\nreopen\n", GateMessage::Quit},
      {"QUIT\n", GateMessage::Other},
      {"Reopen\n", GateMessage::Other},
      {"", GateMessage::Other},
      {"\xFFquit", GateMessage::Other},
      {"\xC2\xA0quit\xE3\x80\x80", GateMessage::Quit},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(app::read_gate_message(bytes), want) << bytes;
}

TEST(Gate, FreshnessInWholeSeconds) {
  const auto now = std::chrono::system_clock::now();
  EXPECT_TRUE(app::gate_file_is_fresh(now, now));
  // The age is cut to whole seconds: 1999 ms counts as 1 and is fresh, 2 s is stale.
  EXPECT_TRUE(app::gate_file_is_fresh(now - 1999ms, now));
  EXPECT_FALSE(app::gate_file_is_fresh(now - 2s, now));
  EXPECT_FALSE(app::gate_file_is_fresh(now + 1s, now));  // the future is stale
}

class GateFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/gate-test-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    path_ = dir_ + "/kestara-ui.sock";
    spool_ = dir_ + "/kestara-ui.urls";
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  std::string dir_, path_, spool_;
};

TEST_F(GateFiles, ClaimTakesAFreePathAndReplacesAPlainFile) {
  // The plain file is brand new, yet it is replaced at once: a recent file holds back a claim only
  // when it is a socket.
  std::ofstream(path_) << "not a socket";
  const auto claim = app::claim_gate(path_, spool_, {});
  ASSERT_EQ(claim.outcome, app::GateClaim::Outcome::Taken);
  struct stat st;
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  ::close(claim.listener);
}

TEST_F(GateFiles, ASecondInstanceForwardsItsLinksAndReopen) {
  const auto first = app::claim_gate(path_, spool_, {});
  ASSERT_EQ(first.outcome, app::GateClaim::Outcome::Taken);
  std::vector<GateMessage> got;
  std::thread server([&] {
    // The probe, then the message (serve_gate never returns, so by hand).
    for (int i = 0; i < 2; ++i) {
      // Reading runs until the peer closes its end, so each connection gives one complete message.
      // The probe sends nothing that parses, hence Other. With fewer than two connections accept
      // would block, and so would the join below.
      const int c = ::accept(first.listener, nullptr, nullptr);
      std::string bytes;
      char buf[64];
      for (ssize_t n; (n = ::read(c, buf, sizeof buf)) > 0;) bytes.append(buf, n);
      got.push_back(app::read_gate_message(bytes));
      ::close(c);
    }
  });
  const auto second = app::claim_gate(path_, spool_, {"kestara://a", "corvane://b?x=1"});
  EXPECT_EQ(second.outcome, app::GateClaim::Outcome::AnotherInstance);
  server.join();
  EXPECT_EQ(got, (std::vector<GateMessage>{GateMessage::Other, GateMessage::Reopen}));
  EXPECT_EQ(app::drain_forwarded_urls(spool_),
            (std::vector<std::string>{"kestara://a", "corvane://b?x=1"}));
  // Draining also empties the spool, so no link is delivered twice.
  EXPECT_TRUE(app::drain_forwarded_urls(spool_).empty());
  ::close(first.listener);
}

TEST_F(GateFiles, ALeftoverSocketBacksOffWhileFreshAndIsRetakenWhenStale) {
  auto left = app::claim_gate(path_, spool_, {});
  ASSERT_EQ(left.outcome, app::GateClaim::Outcome::Taken);
  ::close(left.listener);  // the instance died; its file stays
  EXPECT_EQ(app::claim_gate(path_, spool_, {}).outcome, app::GateClaim::Outcome::AnotherInstance);
  // Five seconds back is past the two-second limit, so the same dead socket that was respected a
  // moment ago may now be replaced.
  const timespec old[2] = {{::time(nullptr) - 5, 0}, {::time(nullptr) - 5, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path_.c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
  const auto retaken = app::claim_gate(path_, spool_, {});
  EXPECT_EQ(retaken.outcome, app::GateClaim::Outcome::Taken);
  ::close(retaken.listener);
}

}  // namespace
