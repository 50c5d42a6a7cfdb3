#pragma once
// One XPC connection from the agent: the interface it exports (checked on every call), the object
// that answers, and two transports: in-process (tests; each connection delivers on its own thread)
// and a socket inherited from the agent (the real program: one connection per process).

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"
#include "extension/platform/log.h"
#include "extension/platform/objc/runtime.h"

namespace ext::xpc {

struct CallReply {
  std::vector<objc::Ref> values;  // what the reply block is called with
  objc::Ref returned;             // what the method returns (nil for all but one)
};

using Exported = std::function<std::optional<CallReply>(std::string_view selector,
                                                        const std::vector<objc::Ref>& args)>;

class Connection {
 public:
  virtual ~Connection() = default;
  void set_exported_interface(std::optional<objc::Protocol> protocol) {
    exported_interface_ = std::move(protocol);
  }
  void set_remote_interface(std::optional<objc::Protocol> protocol) {
    remote_interface_ = std::move(protocol);
  }
  void set_exported_object(Exported exported) { exported_ = std::move(exported); }
  virtual void resume() = 0;

 protected:
  // The answer to one call; none when nothing is exported, or the exported interface (when one is
  // set) does not have the selector with that many arguments.
  std::optional<CallReply> deliver(std::string_view selector,
                                   const std::vector<objc::Ref>& args) const;

 private:
  std::optional<objc::Protocol> exported_interface_;
  std::optional<objc::Protocol> remote_interface_;
  Exported exported_;
};

class InProcessConnection final : public Connection {
 public:
  ~InProcessConnection() override;
  void resume() override;
  // The agent's call: delivered on the connection's thread; blocks until answered.
  std::optional<CallReply> call(std::string selector, std::vector<objc::Ref> args);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool stop_ = false;
  std::thread thread_;
};

class SocketConnection final : public Connection {
 public:
  // `on_closed` runs on the connection's thread when the agent goes or speaks nonsense.
  SocketConnection(int fd, std::shared_ptr<Log> log, std::function<void()> on_closed)
      : fd_(fd), log_(std::move(log)), on_closed_(std::move(on_closed)) {}
  ~SocketConnection() override;
  void resume() override;

 private:
  void serve();
  int fd_;
  std::shared_ptr<Log> log_;
  std::function<void()> on_closed_;
  std::thread thread_;
};

// The agent's end of a socket connection: one call at a time.
class SocketClient {
 public:
  explicit SocketClient(int fd) : fd_(fd) {}
  Result<CallReply> call(std::string_view selector, const std::vector<objc::Ref>& args);

 private:
  int fd_;
  std::uint64_t seq_ = 0;
};

}  // namespace ext::xpc
