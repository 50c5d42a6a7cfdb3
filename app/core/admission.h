#pragma once
// Admission of asset requests: at most `permits` handler jobs at once across every front end, and
// one deadline for both the wait for a permit (503 when missed) and the job (504). A job that
// missed its deadline keeps its permit until it ends.

#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "app/core/asset.h"

namespace app {

class AssetAdmission {
 public:
  using Job = std::function<Result<asset::Response>()>;
  using Done = std::function<void(asset::Response)>;

  AssetAdmission(asio::io_context& io, asio::thread_pool& pool, int permits = 4,
                 std::chrono::milliseconds deadline = std::chrono::seconds(8));

  // Runs `job` on the pool under a permit; `done` gets its response, or 503, 504 or 500 with an
  // empty body, exactly once and on any thread.
  void run(Job job, Done done);

 private:
  struct Pending;
  void arm(const std::shared_ptr<Pending>& p);
  void admit(std::shared_ptr<Pending> p);
  void launch(std::shared_ptr<Pending> p);
  void release();

  asio::io_context& io_;
  asio::thread_pool& pool_;
  std::chrono::milliseconds deadline_;
  std::mutex mu_;
  int permits_;
  std::deque<std::shared_ptr<Pending>> waiting_;
};

}  // namespace app
