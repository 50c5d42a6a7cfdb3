// The GoogleTest main of tests that need the main-thread pump: the tests run on a second thread
// while the process main thread pumps, as in the engine.

#include "engine/process/native/testing/pump_main.h"

#include <gtest/gtest.h>

#include <thread>

#include "engine/process/native/main_thread.h"
#include "engine/process/native/panic.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // A death test re-runs this binary instead of forking a process that has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  install_test_backend();
  auto receiver = main_thread::install();
  std::thread([] { process::exit_process(RUN_ALL_TESTS()); }).detach();
  main_thread::run(std::move(receiver));
}
