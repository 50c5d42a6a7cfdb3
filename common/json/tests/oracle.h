#pragma once
// Python's json module (json_oracle.py beside this file), run as a child process, as a reference
// that shares no code with the reader and writer under test.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace json_test {

inline std::string source_dir() {
  const char* env = std::getenv("KESTARA_SOURCE_DIR");
  return env != nullptr ? env : KESTARA_SOURCE_DIR;
}

// The oracle's standard output for `mode` and the file `path`; a failed run fails the test.
inline std::string oracle(const std::string& mode, const std::string& path) {
  const std::string command =
      "python3 '" + source_dir() + "/common/json/tests/json_oracle.py' " + mode + " '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run: " << command;
    return {};
  }
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  const int status = pclose(pipe);
  EXPECT_EQ(status, 0) << command;
  return out;
}

// The oracle applied to `text`, passed through a temporary file.
inline std::string oracle_of_text(const std::string& mode, const std::string& text) {
  std::string path = (std::filesystem::temp_directory_path() / "json-oracle-XXXXXX").string();
  const int fd = mkstemp(path.data());
  if (fd < 0) {
    ADD_FAILURE() << "cannot create a temporary file";
    return {};
  }
  close(fd);
  std::ofstream(path, std::ios::binary) << text;
  std::string out = oracle(mode, path);
  std::filesystem::remove(path);
  return out;
}

}  // namespace json_test
