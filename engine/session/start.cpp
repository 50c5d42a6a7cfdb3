#include "engine/session/start.h"

#include <sys/socket.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <utility>

#include "engine/session/apply.h"
#include "engine/session/apply_worker.h"
#include "engine/session/bridge.h"
#include "engine/session/connection.h"
#include "engine/session/downloads.h"
#include "engine/session/meeting_watch.h"
#include "engine/session/recording.h"
#include "engine/session/rotation.h"
#include "engine/session/rotation_timer.h"
#include "engine/session/scene_tick.h"
#include "engine/session/smart_tick.h"
#include "engine/session/store_loading.h"
#include "engine/session/sync/as_tuple.h"
#include "engine/session/sync/async_queue.h"
#include "engine/session/sync/spawn.h"
#include "engine/session/watches.h"
#include "engine/session/weather_task.h"

namespace session {
namespace {

using Socket = asio::local::stream_protocol::socket;
using Acceptor = asio::local::stream_protocol::acceptor;

// The back-off after a failed accept, so a persistent failure (no descriptors left) cannot spin.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(10);

// Each connected screen gets its saved item, else the saved current one.
std::vector<Event> initial_apply(SessionState& state, const WallpaperState& saved) {
  std::vector<Event> events;
  for (const auto& screen : connected_screens(*state.workspace)) {
    const auto own = saved.per_screen.find(screen);
    const auto& item = own != saved.per_screen.end() ? std::optional(own->second) : saved.current;
    if (!item) continue;
    if (auto applied = apply_item(state, ApplyRequest{*item, {screen}}); !applied) {
      events.push_back(Event{Event::Error{to_string(applied.error()), true}});
      continue;
    }
    state.current = *item;
    commit_applied(state, *item, {screen});
    events.push_back(Event{Event::WallpaperApplied{*item}});
  }
  return events;
}

// Loads the stores, revives the timer and applies the saved wallpapers in the lock scopes of the
// start, never holding the lock while waiting on anything else.
asio::awaitable<void> restore_saved_state(Session& session) {
  const auto wallpaper = co_await session.state.locked(
      [](SessionState& state) { return read_wallpaper_state(state.data_dir); });
  report_wallpaper_state(wallpaper, session.log);
  co_await session.state.locked([&](SessionState& state) { load_stores(state, wallpaper.record); });
  // The panel's state was published before the stores were loaded; the tray loop republishes it
  // from them (scenes, recents, favourites), as it does after every panel command.
  send_tray_command(*session.cells, TrayCommand{TrayCommand::Refresh{}});
  const WallClockTime now = session.platform->now();
  co_await session.state.locked([&](SessionState& state) { revive_timer(state, now); });
  co_await change_and_broadcast(
      session, [&](SessionState& state) { return initial_apply(state, wallpaper.record); });
  co_await change_and_broadcast(session, [](SessionState& state) {
    return retheme_screens(state, connected_screens(*state.workspace));
  });
}

// A platform watcher's sending end into `queue`; the queue closes when the watcher has dropped
// every copy.
template <class T>
Sender<T> sender_into(std::shared_ptr<AsyncQueue<T>> queue) {
  struct Closing {
    explicit Closing(std::shared_ptr<AsyncQueue<T>> q) : queue(std::move(q)) {}
    Closing(const Closing&) = delete;
    Closing& operator=(const Closing&) = delete;
    ~Closing() { queue->close(); }
    const std::shared_ptr<AsyncQueue<T>> queue;
  };
  auto closing = std::make_shared<Closing>(std::move(queue));
  return [closing](T value) { closing->queue->send(std::move(value)); };
}

// The app and meeting watches; `epoch` is the scene tick's, so both measure from one instant.
void start_watch_tasks(SessionArgs& args, const asio::any_io_executor& executor,
                       std::vector<std::string> bundles,
                       std::chrono::steady_clock::time_point epoch) {
  const auto& session = args.session;
  Platform& platform = *session->platform;

  if (!bundles.empty()) {
    auto apps = std::make_shared<AsyncQueue<std::string>>();
    if (auto watch = platform.spawn_app_watcher(std::move(bundles), sender_into(apps))) {
      args.app_watch = std::move(*watch);
      spawn_logged(executor, app_watch(session, apps), "app watch");
    } else {
      session->log("kestarad: app-open signal disabled (" + watch.error() + ")");
    }
  }

  auto meetings = std::make_shared<AsyncQueue<MeetingSignal>>();
  if (auto watch = platform.spawn_meeting_watcher(sender_into(meetings))) {
    args.meeting_watch = std::move(*watch);
    spawn_logged(executor, meeting_watch(session, meetings, epoch), "meeting watch");
  } else {
    session->log("kestarad: meeting detection disabled (" + watch.error() + ")");
  }
}

// The session's own tasks, in their order; a watcher that cannot start is reported and its task
// left out.
// `bundles` are the app ids the scene rules watch.
asio::awaitable<void> start_tasks(SessionArgs& args, const asio::any_io_executor& executor,
                                  std::vector<std::string> bundles) {
  const auto& session = args.session;
  Platform& platform = *session->platform;
  spawn_logged(executor, rotation_supervisor(session), "rotation supervisor");
  co_await start_download_workers(session, executor);

  auto power = std::make_shared<AsyncQueue<PowerEvent>>();
  if (auto watch = platform.spawn_power_watcher(sender_into(power))) {
    args.power_watch = std::move(*watch);
    spawn_logged(executor, power_event_loop(session, power), "power events");
  } else {
    session->log("kestarad: power watching disabled (" + watch.error() + ")");
  }
  auto user_events = std::make_shared<AsyncQueue<PowerEvent>>();
  if (session->cells->fill(&ProcessCells::user_events, user_events))
    spawn_logged(executor, power_event_loop(session, std::move(user_events)), "user events");

  spawn_logged(executor, idle_watch(session, kIdleWatchPeriod), "idle watch");
  spawn_logged(executor, busy_watch(session, kBusyWatchPeriod), "busy watch");
  const auto epoch = session->clock->now().steady;
  spawn_logged(executor, scene_tick(session, kSceneTickInterval, epoch), "scene tick");
  spawn_logged(executor, smart_tick(session, kSmartTickPeriod), "smart tick");
  spawn_logged(executor, weather_task(session, kWeatherPeriod), "weather");
  start_watch_tasks(args, executor, std::move(bundles), epoch);

  auto screens = std::make_shared<AsyncQueue<ScreenSignal>>();
  if (auto watch = platform.spawn_screen_watcher(sender_into(screens))) {
    args.screen_watch = std::move(*watch);
    spawn_logged(executor, apply_worker(session, screens, platform.screen_settle_delay()),
                 "apply worker");
  } else {
    session->log("kestarad: screen watching disabled (" + watch.error() + ")");
  }
}

asio::awaitable<void> sleep_for(const asio::any_io_executor& executor,
                                std::chrono::milliseconds delay) {
  asio::steady_timer timer(executor, delay);
  co_await timer.async_wait(kAsTuple);
}

// Accepts for ever. Readiness first, then a non-blocking accept, so that the new descriptor is
// close-on-exec from its first moment.
asio::awaitable<void> accept_loop(std::shared_ptr<Session> session, Acceptor& acceptor) {
  // Connections run on the io_context itself, not on the strand of this task.
  const auto clients =
      static_cast<asio::io_context&>(asio::query(acceptor.get_executor(), asio::execution::context))
          .get_executor();
  for (;;) {
    const auto [waited] = co_await acceptor.async_wait(Acceptor::wait_read, kAsTuple);
    if (waited) {
      co_await sleep_for(acceptor.get_executor(), kAcceptRetryDelay);
      continue;
    }
    const int fd =
        ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        co_await sleep_for(acceptor.get_executor(), kAcceptRetryDelay);
      continue;
    }
    Socket socket(clients);
    std::error_code registered;
    socket.assign(asio::local::stream_protocol(), fd, registered);
    if (registered) {
      ::close(fd);
      co_await sleep_for(acceptor.get_executor(), kAcceptRetryDelay);
      continue;
    }
    spawn_logged(clients, serve_client(session, std::move(socket)), "client");
  }
}

}  // namespace

asio::awaitable<Result<void, StartError>> run(SessionArgs& args) {
  const auto executor = co_await asio::this_coro::executor;
  auto claimed = claim_socket(executor, args.socket_path, args.socket_file);
  if (!claimed) co_return Err(claimed.error());
  Acceptor acceptor = std::move(*claimed);

  co_await restore_saved_state(*args.session);
  auto bundles = co_await args.session->state.locked(
      [](SessionState& state) { return state.scenes.watched_bundles(); });
  co_await start_tasks(args, executor, std::move(bundles));
  co_await accept_loop(args.session, acceptor);
  co_return Result<void, StartError>();
}

}  // namespace session
