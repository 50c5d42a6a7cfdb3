/*
 * Keeps the windows in step with screens that come and go. The worker takes the starting layout
 * under the session lock, then turns each burst of signals into one process_layout_change call
 * inside change_and_broadcast. That call diffs the layout against `seen`, drops the windows of
 * removed screens, rebuilds the rotation engines and hands added screens to show_on_added,
 * collecting the events to broadcast.
 */
#include "engine/session/apply_worker.h"

#include <algorithm>
#include <asio/experimental/awaitable_operators.hpp>
#include <optional>

#include "common/fs/paths.h"
#include "engine/session/apply.h"
#include "engine/session/recording.h"
#include "engine/session/rotation.h"
#include "engine/session/smart_pause.h"

namespace session {
namespace {

using namespace asio::experimental::awaitable_operators;

Event error_event(const RenderError& error) { return Event{Event::Error{to_string(error), true}}; }

struct Group {
  WallpaperItem item;
  std::vector<ScreenId> screens;
};

// Each added screen's own item, else `current`; screens with equal items share a group.
std::vector<Group> groups_for(const SessionState& state, const std::vector<ScreenId>& added) {
  // If A and C both have x as their own item, B has none and y is current, adding A, B, C gives x
  // for A and C, then y for B. Groups hold copies, so they stay valid while the caller changes the
  // state.
  std::vector<Group> groups;
  for (const auto& screen : added) {
    const auto own = state.per_screen.find(screen);
    const WallpaperItem* item = own != state.per_screen.end() ? &own->second
                                : state.current               ? &*state.current
                                                              : nullptr;
    // With neither an own item nor a current one, the screen is left out.
    if (!item) continue;
    const auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
      return g.item.kind == item->kind && paths::same_path(g.item.path, item->path);
    });
    if (group != groups.end())
      group->screens.push_back(screen);
    else
      groups.push_back(Group{*item, {screen}});
  }
  return groups;
}

void show_on_added(SessionState& state, const std::vector<ScreenId>& added,
                   std::vector<Event>& events) {
  // During a screen share, added screens get the shared item, and this path returns before
  // commit_applied and the re-theme.
  if (state.screen_share_active) {
    if (!state.screen_share_applied) return;
    if (auto applied = apply_item(state, ApplyRequest{*state.screen_share_applied, added});
        !applied) {
      events.push_back(error_event(applied.error()));
      return;
    }
    state.video.audio_on = false;
    state.video.route_audio();
    return;
  }
  for (const auto& group : groups_for(state, added)) {
    if (auto applied = apply_item(state, ApplyRequest{group.item, group.screens}); !applied) {
      events.push_back(error_event(applied.error()));
      // A failed group is reported and not committed; the remaining groups are still tried.
      continue;
    }
    commit_applied(state, group.item, group.screens);
  }
  for (auto& event : retheme_screens(state, added)) events.push_back(std::move(event));
}

}  // namespace

std::vector<Event> process_layout_change(Session& session, SessionState& state,
                                         ScreenLayout& seen) {
  ScreenLayout now = current_screen_layout(*state.workspace);
  const ScreenDiff diff = screens::diff_layout(seen, now);
  // Stored before any apply, so a screen whose apply fails does not count as added again at the
  // next signal.
  seen = std::move(now);
  if (diff.added.empty() && diff.removed.empty()) return {};
  notify_rotation_changed(session);
  std::vector<Event> events;
  if (!diff.removed.empty()) {
    state.video.close_screens(diff.removed);
    state.video.still_windows().stop_screens(diff.removed);
    state.video.sync_standalone_overlays();
  }
  build_rotation_engines(state);
  if (!diff.added.empty()) show_on_added(state, diff.added, events);
  if (!effective_pause_reasons(state).empty()) {
    state.video.set_paused(true);
    state.paused = true;
  }
  events.push_back(raw_state_changed(state));
  return events;
}

asio::awaitable<void> apply_worker(std::shared_ptr<Session> session,
                                   std::shared_ptr<AsyncQueue<ScreenSignal>> signals,
                                   std::chrono::nanoseconds settle) {
  // 946,080,000 seconds are 30 years of 365 days; the cap keeps now plus settle within 64-bit
  // nanoseconds, which reach about 292 years.
  settle = std::min<std::chrono::nanoseconds>(settle, std::chrono::seconds(946'080'000));
  auto seen = co_await session->state.locked(
      [](SessionState& state) { return current_screen_layout(*state.workspace); });
  bool closed = false;
  while (!closed) {
    if (!co_await signals->recv()) co_return;
    // Each further notification starts the settle delay over.
    for (;;) {
      const auto deadline = session->clock->now().steady + settle;
      auto woke = co_await (signals->recv() || session->clock->sleep_until(deadline));
      if (woke.index() == 1) break;
      if (!std::get<0>(woke)) {
        // A close during the wait still falls through to one last layout check before the loop
        // ends.
        closed = true;
        break;
      }
    }
    co_await change_and_broadcast(*session, [&](SessionState& state) {
      return process_layout_change(*session, state, seen);
    });
  }
}

}  // namespace session
