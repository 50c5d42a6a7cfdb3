#pragma once
// A real app gate for tests: listens on a Unix socket and keeps every line it is sent; `on_line`
// runs on the listener's thread as each line arrives.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class GateListener {
 public:
  explicit GateListener(std::string path, std::function<void(const std::string&)> on_line = {})
      : path_(std::move(path)), on_line_(std::move(on_line)) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 8);
    thread_ = std::thread([this] {
      for (;;) {
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        char buf[64];
        std::string line;
        ssize_t n;
        while ((n = ::read(client, buf, sizeof buf)) > 0) line.append(buf, static_cast<size_t>(n));
        ::close(client);
        if (line.empty()) continue;  // a probe
        if (on_line_) on_line_(line);
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
      }
    });
  }
  ~GateListener() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
    ::unlink(path_.c_str());
  }

  // The lines so far, after waiting up to 2 s for at least `count` of them.
  std::vector<std::string> lines(std::size_t count = 0) {
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard lock(mutex_);
        if (lines_.size() >= count) return lines_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::string path_;
  std::function<void(const std::string&)> on_line_;
  int fd_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};
