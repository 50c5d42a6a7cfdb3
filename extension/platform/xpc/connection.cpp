/*
 * Carries Objective-C style calls to an exported handler and brings the answers back. Both
 * transports end in deliver(), which screens a call before the handler sees it. The in-process one
 * queues closures for a worker thread and blocks the caller on a future. The socket one reads a
 * frame, decodes it, delivers it and writes the reply before reading the next, while SocketClient
 * does the mirror image on the other end. Set the exported interface and object before resume(),
 * because the worker reads them without a lock.
 */
#include "extension/platform/xpc/connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "common/json/reader.h"
#include "common/json/writer.h"
#include "extension/platform/xpc/wire.h"

namespace ext::xpc {

std::optional<CallReply> Connection::deliver(std::string_view selector,
                                             const std::vector<objc::Ref>& args) const {
  if (!exported_) return std::nullopt;
  // Without the framework's protocol there is nothing to check against; the exported object still
  // refuses what it does not know.
  if (exported_interface_) {
    const objc::Method* method = exported_interface_->find(selector);
    // Only the argument count is compared, not the types: a selector declared with two arguments
    // is refused when it comes with one or three.
    if (method == nullptr || method->arguments != static_cast<int>(args.size()))
      return std::nullopt;
  }
  return exported_(selector, args);
}

InProcessConnection::~InProcessConnection() {
  {
    // The flag changes under the mutex so that the worker cannot test it, miss the notification
    // and then sleep for good.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void InProcessConnection::resume() {
  thread_ = std::thread([this] {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return stop_ || !tasks_.empty(); });
        // Stopping alone does not end the loop: queued tasks run first, so a caller already
        // waiting in call() still gets its answer.
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // Runs with the mutex released, so new calls can be queued while the handler works.
      task();
    }
  });
}

std::optional<CallReply> InProcessConnection::call(std::string selector,
                                                   std::vector<objc::Ref> args) {
  std::promise<std::optional<CallReply>> answer;
  auto future = answer.get_future();
  {
    std::lock_guard lock(mutex_);
    // Capturing locals by reference works because call() stays in future.get() until the task has
    // set the value. Before resume() no thread runs the task, so the caller waits.
    tasks_.push_back([&] { answer.set_value(deliver(selector, args)); });
  }
  cv_.notify_one();
  return future.get();
}

SocketConnection::~SocketConnection() {
  // Wakes a serve() that is blocked in read; without it the join below could wait forever. The
  // descriptor is closed last, so its number cannot be reused while the thread still reads from
  // it.
  shutdown(fd_, SHUT_RDWR);
  if (thread_.joinable()) {
    // The closing callback runs on this thread and may drop the last owner; a thread cannot join
    // itself.
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
  close(fd_);
}

void SocketConnection::resume() {
  thread_ = std::thread([this] { serve(); });
}

// Malformed input ends the connection, while a well-formed call that deliver() turns down gets a
// "refused" reply and the loop goes on. Each way out of the loop reaches on_closed_, including the
// shutdown done by the destructor.
void SocketConnection::serve() {
  for (;;) {
    auto frame = read_frame(fd_);
    if (!frame) {
      log_->error("XPC connection closed: {}", frame.error());
      break;
    }
    if (!*frame) break;  // the agent is gone
    auto call = json::parse(**frame, json::Duplicates::Reject);
    const auto bad = [&](const std::string& why) { log_->error("XPC connection closed: {}", why); };
    if (!call || !call->is_object() || !call->contains("seq") ||
        !(*call)["seq"].is_number_unsigned() || !call->contains("sel") ||
        !(*call)["sel"].is_string() || !call->contains("args") || !(*call)["args"].is_array()) {
      bad(call ? "a call without seq, sel and args" : call.error().message());
      break;
    }
    std::vector<objc::Ref> args;
    bool ok = true;
    for (const auto& a : (*call)["args"]) {
      auto value = decode_value(a);
      if (!value) {
        bad(value.error());
        ok = false;
        break;
      }
      args.push_back(std::move(*value));
    }
    if (!ok) break;
    json::Value reply{{"seq", (*call)["seq"]}};
    if (const auto answer = deliver((*call)["sel"].get<std::string>(), args)) {
      json::Value values = json::Value::array();
      for (const auto& v : answer->values) values.push_back(encode_value(v));
      reply["reply"] = std::move(values);
      reply["returned"] = encode_value(answer->returned);
    } else {
      reply["refused"] = true;
    }
    const auto text = json::write_compact(reply);
    if (!text || !write_frame(fd_, *text)) break;
  }
  if (on_closed_) on_closed_();
}

Result<CallReply> SocketClient::call(std::string_view selector,
                                     const std::vector<objc::Ref>& args) {
  // The first call carries seq 1. The next frame read is taken as its answer, so calls on one
  // descriptor must not overlap.
  json::Value call{{"seq", ++seq_}, {"sel", std::string(selector)}, {"args", json::Value::array()}};
  for (const auto& a : args) call["args"].push_back(encode_value(a));
  const auto text = json::write_compact(call);
  if (!text) return Err(text.error());
  if (!write_frame(fd_, *text)) return Err(std::string("the extension is gone"));
  auto frame = read_frame(fd_);
  if (!frame) return Err(frame.error());
  if (!*frame) return Err(std::string("the extension is gone"));
  auto reply = json::parse(**frame, json::Duplicates::Reject);
  if (!reply || !reply->is_object()) return Err(std::string("a reply that is no JSON object"));
  if (reply->value("refused", false)) return Err(std::string("the extension refused the call"));
  const auto values = reply->find("reply");
  if (values == reply->end() || !values->is_array())
    return Err(std::string("a reply without values"));
  CallReply out;
  for (const auto& v : *values) {
    auto decoded = decode_value(v);
    if (!decoded) return Err(decoded.error());
    out.values.push_back(std::move(*decoded));
  }
  // A missing or undecodable "returned" leaves nil, whereas one bad entry in "reply" fails the
  // whole call.
  if (const auto r = reply->find("returned"); r != reply->end())
    if (auto decoded = decode_value(*r)) out.returned = std::move(*decoded);
  return out;
}

}  // namespace ext::xpc
