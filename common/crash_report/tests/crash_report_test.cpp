/*
 * Runs real crashes in forked children and reads the reports they leave behind. Each child
 * inherits an XDG_STATE_HOME that points to a folder of this test process, installs the reports,
 * then panics or faults. The parent waits for it, checks how it ended and parses the single file
 * found. File naming is checked directly with fixed times.
 */
#include "common/crash_report/crash_report.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "common/fs/tests/env_var.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> reports(const fs::path& dir) {
  std::vector<fs::path> out;
  if (fs::exists(dir))
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
  return out;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The fields and frames the web UI's ".crash" reader relies on.
void expect_parseable(const std::string& text, const std::string& exception_type) {
  // The bracketed number is the child's process id, since installation happens after the fork.
  EXPECT_TRUE(std::regex_search(text, std::regex("^Process: +crashy \\[\\d+\\]\n"))) << text;
  // The version is spelled out here, so this line has to change along with version::kVersion.
  EXPECT_NE(text.find("\nVersion:         0.2.0\n"), std::string::npos) << text;
  EXPECT_TRUE(std::regex_search(text, std::regex("\nOS Version: +\\S.*\n"))) << text;
  EXPECT_TRUE(std::regex_search(
      text, std::regex("\nDate/Time: +\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\+0000\n")))
      << text;
  EXPECT_NE(text.find("\nException Type:  " + exception_type + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nException Codes: "), std::string::npos) << text;
  // The blank line before the thread heading is part of the expected format. Searching for frame 0
  // from this point on keeps header lines from matching.
  const auto thread = text.find("\n\nThread 0 Crashed:\n");
  ASSERT_NE(thread, std::string::npos) << text;
  EXPECT_TRUE(std::regex_search(text.substr(thread), std::regex("\n0  \\S+"))) << text;
}

class CrashReport : public ::testing::Test {
 protected:
  // Members are initialised in this order: the variable and the report folder are both built from
  // root, so root must come first. The process id keeps simultaneous runs apart.
  fs::path root = fs::temp_directory_path() / ("crash-report-" + std::to_string(::getpid()));
  EnvVar state{"XDG_STATE_HOME", root.string()};
  fs::path dir = root / "kestara/crash-reports";

  void TearDown() override { fs::remove_all(root); }

  // Runs `body` in a forked child that first installs the reports; answers its wait status.
  template <class F>
  int in_child(F body) {
    // The handlers and the prepared header belong to a whole process, so they are set up in a
    // child and the test runner keeps its own signal actions. The child leaves through _exit,
    // which skips the runner's exit handlers.
    const pid_t pid = ::fork();
    if (pid == 0) {
      crash_report::install("crashy");
      body();
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  }
};

TEST_F(CrashReport, APanicLeavesOneReport) {
  const int status = in_child([] {
    (void)crash_report::write_panic("main", "it broke");
    ::_exit(101);
  });
  // The child's own exit code comes through, so writing the report neither ended the process nor
  // hung it.
  EXPECT_EQ(WEXITSTATUS(status), 101);
  const auto found = reports(dir);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(std::regex_match(found[0].filename().string(),
                               std::regex("crashy-\\d{4}-\\d\\d-\\d\\d-\\d{6}\\.crash")));
  const std::string text = slurp(found[0]);
  expect_parseable(text, "PANIC");
  EXPECT_NE(text.find("Exception Codes: thread 'main': it broke\n"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(CrashReport, ASegfaultLeavesOneReportAndStillDiesOfIt) {
  const int status = in_child([] {
    // A page nobody may touch: a real fault, not one the sanitizers see coming.
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
  });
  // The signal number has meaning just when a signal ended the child, so this is asserted first.
  // It also shows that the handler passed the signal on and did not swallow it.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  const auto found = reports(dir);
  ASSERT_EQ(found.size(), 1u);
  expect_parseable(slurp(found[0]), "SIGSEGV");
}

TEST(CrashReportNames, UseTheUtcTimeOfTheCrash) {
  // 1777630210 is 20574 whole days plus 36610 seconds, which is 10:10:10.
  EXPECT_EQ(crash_report::file_name("kestarad", 1777630210), "kestarad-2026-05-01-101010.crash");
  EXPECT_EQ(crash_report::file_name("kestara-ui", 0), "kestara-ui-1970-01-01-000000.crash");
}

}  // namespace
