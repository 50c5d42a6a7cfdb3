/*
 * Runs real programs such as sh, sleep and true to check spawning, stream setup, waiting,
 * signalling and the /proc lookups. must_spawn unwraps the Result for the tests that expect a
 * start. Where an outcome arrives asynchronously, a test polls in 10 ms steps up to a fixed limit
 * instead of relying on one delay.
 */
#include "common/process/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using process::Stdio;

process::Child must_spawn(process::Spec spec) {
  auto c = process::spawn(spec);
  EXPECT_TRUE(c) << (c ? "" : c.error());
  // A Child cannot be copied, so it is moved out of the Result.
  return std::move(*c);
}

// The state letter of /proc/<pid>/stat ('Z' for a zombie), or 0 when the process is gone.
char state_of(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(f, line)) return 0;
  // The name in parentheses may itself contain spaces or ")", so the last ")" counts. In "1234
  // (sleep) S 1" it is at index 11 and the state at 13.
  const auto close = line.rfind(')');
  return close + 2 < line.size() ? line[close + 2] : 0;
}

TEST(Process, ExitStatusesInTheUsualWords) {
  EXPECT_EQ(process::describe_status(must_spawn(process::Spec({"true"})).wait()), "exit status: 0");
  EXPECT_EQ(process::describe_status(must_spawn(process::Spec({"sh", "-c", "exit 3"})).wait()),
            "exit status: 3");
  auto sleeper = must_spawn(process::Spec({"sleep", "30"}));
  ASSERT_TRUE(sleeper.signal(SIGKILL));
  EXPECT_EQ(process::describe_status(sleeper.wait()), "signal: 9 (SIGKILL)");
}

TEST(Process, MissingProgramFailsWithTheSystemText) {
  auto c = process::spawn(process::Spec({"/nonexistent/program"}));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "No such file or directory");
}

TEST(Process, ArgumentsReachTheChildUnchangedAndStreamsGoWhereAsked) {
  char path[] = "/tmp/process-test-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  // The "sh" after the script becomes $0, so the odd string is $1; a shell parsing it as code
  // would split or expand it. cat reads /dev/null, ends at once and adds nothing to the output.
  process::Spec spec(
      {"sh", "-c", "printf '%s|%s' \"$1\" \"$KT_VAR\"; echo oops >&2; cat", "sh", "a b;$(x)*"},
      Stdio::null(), Stdio::from_fd(fd), Stdio::pipe());
  spec.env_overrides = {"KT_VAR=set"};
  auto child = must_spawn(spec);
  EXPECT_EQ(child.read_stderr(), "oops\n");
  EXPECT_TRUE(process::exited_ok(child.wait()));
  ::close(fd);
  // Opened anew because fd shares its file offset with the child's stdout and stands at the end of
  // the output.
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  EXPECT_EQ(ss.str(), "a b;$(x)*|set");
  ::unlink(path);
}

TEST(Process, TryWaitDoesNotBlock) {
  auto child = must_spawn(process::Spec({"sleep", "30"}));
  EXPECT_FALSE(child.try_wait());
  child.signal(SIGTERM);
  std::optional<int> st;
  // Waits about two seconds at most, far less than the 30 of the sleep, so the end must come from
  // the signal.
  for (int i = 0; i < 200 && !st; ++i) {
    st = child.try_wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(st);
  EXPECT_EQ(process::describe_status(*st), "signal: 15 (SIGTERM)");
}

TEST(Process, AChildNobodyWaitsForIsReaped) {
  pid_t pid;
  {
    auto child = must_spawn(process::Spec({"true"}));
    pid = child.pid();
  }  // dropped unwaited: the reaper's
  // A zombie keeps its /proc entry until it is waited for, so state 0 shows that it was collected.
  char state = 'Z';
  for (int i = 0; i < 300 && state != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    state = state_of(pid);
  }
  EXPECT_EQ(state, 0) << "the child stays a zombie";
}

TEST(Process, ProcFindsOurOwnProcessesAndTheirExecutables) {
  auto child = must_spawn(process::Spec({"sleep", "30"}));
  const auto own = process::own_processes();
  EXPECT_NE(std::find(own.begin(), own.end(), child.pid()), own.end());
  char real[4096];
  // /proc reports the resolved path, while /bin or sleep may be a link.
  ASSERT_NE(::realpath("/bin/sleep", real), nullptr);
  std::optional<std::string> exe;
  for (int i = 0; i < 100 && exe != real; ++i) {  // until the exec has happened
    exe = process::executable_of(child.pid());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(exe, std::string(real));
  EXPECT_EQ(process::command_name_of(child.pid()), "sleep");
  EXPECT_TRUE(process::signal_checked(child.pid(), SIGKILL, [](pid_t) { return true; }));
  EXPECT_EQ(process::describe_status(child.wait()), "signal: 9 (SIGKILL)");
  // The child has been waited for, so opening a pidfd for its pid fails before the check is asked.
  EXPECT_FALSE(process::signal_checked(child.pid(), SIGKILL, [](pid_t) { return true; }));
}

}  // namespace
