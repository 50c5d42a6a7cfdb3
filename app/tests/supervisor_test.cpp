#include "app/core/supervisor.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using app::ServeOutcome;
using app::Supervisor;

// A world in virtual time: the engine is up or down, relaunches bring it up or fail.
struct FakeWorld : app::SupervisorWorld {
  bool up = true;
  bool marker = false;
  bool relaunch_works = true;
  int relaunches = 0;
  std::vector<std::string> events;
  bool probe() override { return up; }
  bool consume_quit_marker() override { return std::exchange(marker, false); }
  ServeOutcome relaunch() override {
    ++relaunches;
    up = relaunch_works;
    return relaunch_works ? ServeOutcome::Launched : ServeOutcome::NotStarted;
  }
  void emit(const std::string& e) override { events.push_back(e); }
  std::string log_path() override { return "/log"; }
};

struct Clocked {
  app::SupervisorFlags flags;
  Supervisor sup{flags};
  FakeWorld world;
  Supervisor::Clock::time_point now{};
  void cycles(int n) {
    for (int i = 0; i < n; ++i) {
      now += Supervisor::kPeriod;
      sup.step(now, world);
    }
  }
};

TEST(Supervisor, OneFailedProbeIsForgiven) {
  Clocked c;
  c.world.up = false;
  c.cycles(1);
  c.world.up = true;
  c.cycles(3);
  EXPECT_EQ(c.world.relaunches, 0);
  EXPECT_TRUE(c.world.events.empty());
}

TEST(Supervisor, FourDeathsInAMinuteGiveThreeRestartsThenOneGaveUp) {
  Clocked c;
  for (int death = 0; death < 6; ++death) {
    c.world.up = false;
    c.cycles(2);
  }
  EXPECT_EQ(c.world.relaunches, 3);
  EXPECT_EQ(c.world.events, (std::vector<std::string>{"daemon://restarted", "daemon://restarted",
                                                      "daemon://restarted", "daemon://gave-up"}));
}

TEST(Supervisor, FailedAttemptsCountAndEmitNothing) {
  Clocked c;
  c.world.up = false;
  c.world.relaunch_works = false;
  c.cycles(10);
  EXPECT_EQ(c.world.relaunches, 3);
  EXPECT_EQ(c.world.events, (std::vector<std::string>{"daemon://gave-up"}));
}

TEST(Supervisor, AUserRestartStartsAfresh) {
  Clocked c;
  c.world.up = false;
  c.world.relaunch_works = false;
  c.cycles(8);
  ASSERT_EQ(c.world.events.back(), "daemon://gave-up");
  c.flags.restart_generation++;
  c.world.relaunch_works = true;
  c.cycles(2);
  EXPECT_EQ(c.world.relaunches, 4);
  EXPECT_EQ(c.world.events.back(), "daemon://restarted");
}

TEST(Supervisor, AfterGivingUpAnEngineThatServesAMinuteIsWatchedAgain) {
  Clocked c;
  c.world.up = false;
  c.world.relaunch_works = false;
  c.cycles(8);
  ASSERT_EQ(c.world.events.back(), "daemon://gave-up");
  c.world.up = true;  // started some other way
  c.cycles(6);        // 30 s: not yet forgiven
  c.world.up = false;
  c.cycles(2);
  EXPECT_EQ(c.world.relaunches, 3);
  EXPECT_EQ(c.world.events.back(), "daemon://gave-up");  // reported again after a good probe
  c.world.up = true;
  c.world.relaunch_works = true;
  c.cycles(14);  // 70 s serving
  c.world.up = false;
  c.cycles(2);
  EXPECT_EQ(c.world.relaunches, 4);
  EXPECT_EQ(c.world.events.back(), "daemon://restarted");
}

TEST(Supervisor, QuitMarkerStopsOnceAndNeverRelaunches) {
  Clocked c;
  c.world.up = false;
  c.world.marker = true;
  c.cycles(5);
  EXPECT_EQ(c.world.relaunches, 0);
  EXPECT_EQ(c.world.events, (std::vector<std::string>{"daemon://stopped"}));
}

TEST(Supervisor, NothingHappensWhileAnUpdateIsPrepared) {
  Clocked c;
  c.flags.updating = true;
  c.world.up = false;
  c.cycles(10);
  EXPECT_EQ(c.world.relaunches, 0);
  c.flags.updating = false;
  c.cycles(2);
  EXPECT_EQ(c.world.relaunches, 1);
}

}  // namespace
