/*
 * Connects the download code to the session's lock, state and events. `Host` is what a worker or a
 * submitted URL works through; each locked section it opens sees the state through a short-lived
 * `StateView`. Cancelling and prioritizing follow one order: change the queue under the lock,
 * release it, wake the workers, then lock again to publish. A finished job comes back through the
 * view to `apply_downloaded`, which sends its events directly instead of returning them.
 */
#include "engine/session/downloads.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "engine/downloads/cache.h"
#include "engine/downloads/worker.h"
#include "engine/session/apply.h"
#include "engine/session/recording.h"
#include "engine/session/rotation.h"
#include "engine/session/sync/spawn.h"

namespace session {
namespace {

// What the workers' locked sections see of the session state.
class StateView final : public download::DownloadsState {
 public:
  // Valid only inside the locked section that supplied `state`; keeping a view longer would reach
  // the state without the lock.
  StateView(Session& session, SessionState& state) : session_(session), state_(state) {}

  download::DownloadQueue& queue() override { return state_.downloads; }
  const std::optional<download::MediaCache>& cache() const override { return state_.media_cache; }
  // The current item comes first, then the item of each screen. A path shown in several places is
  // listed several times.
  std::vector<std::string> shown_paths() const override {
    std::vector<std::string> paths;
    if (state_.current) paths.push_back(state_.current->path);
    for (const auto& [screen, item] : state_.per_screen) paths.push_back(item.path);
    return paths;
  }
  std::optional<std::string> apply_downloaded(const DownloadJob& job) override {
    // The `session::` prefix is needed, because the member of the same name hides the free
    // function.
    return session::apply_downloaded(session_, state_, job);
  }

 private:
  Session& session_;
  SessionState& state_;
};

// Refers to the session without owning it, so whoever creates a host must keep the session alive
// for as long; the wake-up is shared and needs no such care.
class Host final : public download::DownloadHost {
 public:
  Host(Session& session, std::shared_ptr<Notify> wake)
      : session_(session), wake_(std::move(wake)) {}

  asio::awaitable<void> locked(std::function<void(download::DownloadsState&)> section) override {
    co_await session_.state.locked([&](SessionState& state) {
      // Built inside the section, so the view ends before the lock is released.
      StateView view(session_, state);
      section(view);
    });
  }
  asio::awaitable<void> publish_queue() override { co_await session::publish_queue(session_); }
  Notify& wakeup() override { return *wake_; }
  SessionClock& clock() override { return *session_.clock; }
  const store::LineSink& log() override { return session_.log; }

 private:
  Session& session_;
  const std::shared_ptr<Notify> wake_;
};

// The pointer is part of the state, so it is copied under the lock; the copy can then be used
// outside it.
asio::awaitable<std::shared_ptr<Notify>> wakeup_of(Session& session) {
  co_return co_await session.state.locked([](SessionState& state) { return state.downloads_wake; });
}

// Owning the session here keeps it alive for the whole run of the worker, as `host` only refers to
// it. The parameters outlive the local host.
asio::awaitable<void> run_worker(std::shared_ptr<Session> session, std::shared_ptr<Notify> wake) {
  Host host(*session, std::move(wake));
  co_await download::worker(host);
}

// Changes the queue with `change`, then wakes the workers and publishes; answers what `change`
// did.
template <class Change>
asio::awaitable<bool> change_queue(Session& session, Change change) {
  std::shared_ptr<Notify> wake;
  const bool changed = co_await session.state.locked([&](SessionState& state) {
    // Copied out in the same section as the change, so waking the workers needs no second lock.
    wake = state.downloads_wake;
    return change(state.downloads);
  });
  // Runs after the lock is released, so a woken worker does not find it held by this change. It
  // happens even when `changed` is false, as does the publication, which copies the queue as it
  // stands by then.
  wake->notify_waiters();
  co_await publish_queue(session);
  co_return changed;
}

}  // namespace

asio::awaitable<void> start_download_workers(std::shared_ptr<Session> session,
                                             const asio::any_io_executor& executor) {
  auto wake = co_await session->state.locked([](SessionState& state) {
    // A cache already in the state is kept, so one set beforehand wins over the environment's.
    if (!state.media_cache) state.media_cache = download::default_media_cache();
    return state.downloads_wake;
  });
  // The workers share one wake-up, the same one `change_queue` notifies. A count of 0 starts none.
  for (unsigned i = download::download_concurrency_from_env(); i > 0; --i)
    spawn_logged(executor, run_worker(session, wake), "download worker");
}

asio::awaitable<Result<json::Value>> apply_url(Session& session, const ApplyUrlParams& params) {
  Host host(session, co_await wakeup_of(session));
  // A request that leaves `apply` out asks for the download to be shown once finished.
  co_return co_await download::submit_url(host, params.url, params.label, params.kind,
                                          params.screens, params.apply.value_or(true));
}

asio::awaitable<json::Value> download_cancel(Session& session, const std::string& id) {
  const bool cancelled = co_await change_queue(
      session, [&](download::DownloadQueue& queue) { return queue.cancel(id); });
  co_return json::Value{{"cancelled", cancelled}, {"id", id}};
}

asio::awaitable<json::Value> download_now(Session& session, const std::string& id) {
  const bool queued = co_await change_queue(
      session, [&](download::DownloadQueue& queue) { return queue.prioritize(id); });
  co_return json::Value{{"id", id}, {"queued", queued}};
}

asio::awaitable<void> publish_queue(Session& session) {
  // Sent inside the section, as `change_and_broadcast` does: two publications reach every client
  // in the order of the queue states they copied.
  co_await session.state.locked([&](SessionState& state) {
    session.events.send(Event{Event::DownloadsChanged{state.downloads.jobs()}});
  });
}

// Must run inside a locked section, as it changes `state` directly. An empty answer covers both
// "shown" and "not asked to show"; only a failed apply returns text.
std::optional<std::string> apply_downloaded(Session& session, SessionState& state,
                                            const DownloadJob& job) {
  if (!job.apply) return std::nullopt;
  const WallpaperItem item{job.path, job.kind};
  // On failure this returns before `current`, the records and the title are touched, and the same
  // message goes to the log, the clients and the caller.
  if (auto applied = apply_item(state, ApplyRequest{item, job.screens}); !applied) {
    std::string message =
        fmt::format("downloaded {} but the apply failed: {}", job.path, to_string(applied.error()));
    state.log("kestarad: " + message);
    session.events.send(Event{Event::Error{message, true}});
    return message;
  }
  state.current = item;
  commit_applied(state, item, job.screens);
  const bool share_ended = forget_screen_share_restore(state, job.screens);
  // Reached only after a successful apply, so the label of a job that was not shown is not
  // remembered here.
  if (job.label) state.panel_ui.remember_title(job.path, *job.label, state.data_dir, state.log);
  state.log(fmt::format("kestarad: applied {} ({})", job.path, to_string(job.kind)));
  session.events.send(Event{Event::WallpaperApplied{item}});
  // Follows the applied event, and only if forgetting the restore ended a screen-share state; the
  // reasons are read after that.
  if (share_ended)
    session.events.send(
        Event{Event::StateChanged{PlaybackStatus::from_reasons(effective_pause_reasons(state))}});
  return std::nullopt;
}

}  // namespace session
