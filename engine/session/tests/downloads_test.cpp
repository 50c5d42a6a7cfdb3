// The session's share of the downloads over the recording fakes: the apply of a finished download
// and the download requests' arms. The workers and the network are tested end to end.
#include "engine/session/downloads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "common/json/tests/json_testing.h"
#include "engine/session/dispatch.h"
#include "engine/session/tests/session_fixture.h"

namespace session::test {
namespace {

namespace req = protocol::req;

// Each test drives a session that shares the fixture's recording fakes and temporary data
// directory, then compares the return value, the published events, the log and the state.
class DownloadsTest : public SessionTest {
 protected:
  // Builds a job as it stands once the transfer is over, so no network is touched. The kind picks
  // both the media type and the file name, and the label is optional because a title is stored
  // only when there is one.
  DownloadJob job(MediaKind kind, std::optional<std::string> label = std::nullopt) {
    DownloadJob j;
    j.id = "0123456789abcdef";
    j.url = "http://127.0.0.1:1/v1/media/dl";
    j.kind = kind;
    j.status = DownloadStatus::Done;
    j.screens = {"1", "2"};
    j.apply = true;
    j.label = std::move(label);
    j.path = data.path() + (kind == MediaKind::Image ? "/dl.jpg" : "/dl.mp4");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before an apply opens it.
    std::ofstream(j.path) << "media";
    return j;
  }

  // Runs the apply inside with_state and returns its error text, or nullopt when nothing failed.
  // With screen_share, the mode flag and an empty restore record are set first, in the same access
  // to the state.
  std::optional<std::string> apply(const DownloadJob& j, bool screen_share = false) {
    return with_state(*session, [&](SessionState& state) {
      if (screen_share) {
        state.screen_share_active = true;
        state.screen_share_saved = ScreenShareRestore{};
      }
      return apply_downloaded(*session, state, j);
    });
  }

  // Runs the dispatched task to its end and parses the reply, so events it published can be read
  // right after.
  json::Value call(protocol::Request request) {
    return json::testing::parse(run_task(dispatch(*session, 9, std::move(request))));
  }

  // Drains the receiver, so each check sees just the events published since the previous call.
  // Received values of another type than Event are dropped.
  std::vector<Event> events() {
    std::vector<Event> out;
    while (auto received = receiver.try_recv())
      if (auto* event = std::get_if<Event>(&*received)) out.push_back(*event);
    return out;
  }

  bool logged(const std::string& line) {
    const auto all = lines.take();
    return std::find(all.begin(), all.end(), line) != all.end();
  }

  std::shared_ptr<Session> session = make_session();
  // Declared after the session because members are initialised in that order and this one
  // subscribes to it.
  BroadcastReceiver<Event> receiver = session->events.subscribe();
};

TEST_F(DownloadsTest, AFinishedDownloadIsShownRecordedTitledAndAnnounced) {
  const DownloadJob j = job(MediaKind::Video, "  Sea at dusk  ");
  const WallpaperItem item{j.path, MediaKind::Video};
  EXPECT_EQ(apply(j, true), std::nullopt);
  // Both screens changed by the user: screen-share mode ends, which the status announces.
  EXPECT_EQ(events(),
            (std::vector<Event>{Event{Event::WallpaperApplied{item}},
                                Event{Event::StateChanged{PlaybackStatus::from_reasons({})}}}));
  EXPECT_TRUE(logged("kestarad: applied " + j.path + " (Video)"));
  with_state(*session, [&](SessionState& state) {
    EXPECT_EQ(state.current, item);
    EXPECT_EQ(state.per_screen.at("1"), item);
    EXPECT_EQ(state.per_screen.at("2"), item);
    EXPECT_FALSE(state.screen_share_active);
    EXPECT_EQ(state.panel_ui.title_for(j.path), "Sea at dusk");
  });

  // Outside screen-share mode nothing but the apply is announced.
  EXPECT_EQ(apply(j), std::nullopt);
  EXPECT_EQ(events(), (std::vector<Event>{Event{Event::WallpaperApplied{item}}}));

  // A job that only downloads shows nothing.
  DownloadJob quiet = job(MediaKind::Image);
  // Only a cleared apply flag holds this job back: it is finished, names both screens and its file
  // exists. It also returns nullopt, so that value alone does not mean something was shown.
  quiet.apply = false;
  EXPECT_EQ(apply(quiet), std::nullopt);
  EXPECT_TRUE(events().empty());
}

TEST_F(DownloadsTest, AFailedApplyIsLoggedAnnouncedAndAnswered) {
  // The failure is planted in the fake for stills, hence the image job below.
  system.stills->set_apply_failure(RenderError::decode("broken picture"));
  const DownloadJob j = job(MediaKind::Image, "Label");
  // One text serves as the returned error, the published event and, behind the program's prefix,
  // the log line.
  const std::string text =
      "downloaded " + j.path + " but the apply failed: decode error: broken picture";
  EXPECT_EQ(apply(j), text);
  EXPECT_EQ(events(), (std::vector<Event>{Event{Event::Error{text, true}}}));
  EXPECT_TRUE(logged("kestarad: " + text));
  // The title is stored only after a successful apply, so a failed one leaves neither a current
  // item nor the label.
  with_state(*session, [&](SessionState& state) {
    EXPECT_EQ(state.current, std::nullopt);
    EXPECT_EQ(state.panel_ui.title_for(j.path), std::nullopt);
  });
}

TEST_F(DownloadsTest, TheDownloadRequestsAnswerAndPublishTheQueue) {
  const Event empty{Event::DownloadsChanged{}};
  EXPECT_EQ(call(req::DownloadQueue{})["result"], json::testing::parse(R"({"downloads":[]})"));
  EXPECT_TRUE(events().empty());
  // An unknown id is answered with a result of false, not an error, and the queue is published
  // even though it did not change. Reading the queue, above, publishes nothing.
  EXPECT_EQ(call(req::DownloadCancel{"nope"})["result"],
            json::testing::parse(R"({"cancelled":false,"id":"nope"})"));
  EXPECT_EQ(events(), std::vector<Event>{empty});
  EXPECT_EQ(call(req::DownloadNow{"nope"})["result"],
            json::testing::parse(R"({"id":"nope","queued":false})"));
  EXPECT_EQ(events(), std::vector<Event>{empty});
  // No media cache (the session start fills it): the request fails and nothing is queued.
  ApplyUrlParams params;
  params.url = "http://127.0.0.1:1/x";
  const json::Value reply = call(req::ApplyUrl{params});
  EXPECT_EQ(reply["error"], std::string("download cache unavailable"));
  EXPECT_EQ(call(req::DownloadQueue{})["result"]["downloads"], json::Value::array());
}

}  // namespace
}  // namespace session::test
