/*
 * Checks how apply_url parameters are read from JSON and how download jobs and playback statuses
 * are written to it. Input text goes through parse and then ApplyUrlParams::from_value, and the
 * result is either compared as a whole record or expected to be an error. Output is checked in two
 * forms that must agree in content: an ordered one for events, which keeps members in declared
 * order, and a plain value for replies, whose members come out sorted. The tests share no mutable
 * state, since queued_job builds a fresh job at each call.
 */
#include "engine/protocol/records.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json/reader.h"
#include "common/json/writer.h"
#include "common/json/tests/json_testing.h"

namespace {

using json::testing::parse;
using json::testing::compact;

// Returns member names in the order items() yields them, so a test can check order apart from the
// values.
std::vector<std::string> keys(const json::Ordered& object) {
  std::vector<std::string> out;
  for (const auto& [k, v] : object.items()) out.push_back(k);
  return out;
}

// --- apply_url parameters ----------------------------------------------------------------------

TEST(ApplyUrlParams, AcceptedForms) {
  // The expected record is filled by position: url, kind, screens, label, apply. Reordering those
  // fields breaks these initialisers as well as the array form.
  struct Case {
    std::string_view params;
    ApplyUrlParams expected;
  };
  const Case cases[] = {
      // Only the required members: no screens, no label, apply left to the handler.
      {R"({"url":"https://x/a.mp4","kind":"Video"})",
       {"https://x/a.mp4", MediaKind::Video, {}, std::nullopt, std::nullopt}},
      // Null label and apply are the same as leaving them out; unknown members are ignored.
      {R"({"url":"u","kind":"Image","label":null,"apply":null,"extra":[1,{}]})",
       {"u", MediaKind::Image, {}, std::nullopt, std::nullopt}},
      {R"({"url":"u","kind":"Image","screens":["1","screen-0"],"label":"Dunes","apply":false})",
       {"u", MediaKind::Image, {"1", "screen-0"}, "Dunes", false}},
      // A repeated key has already been settled by the reader: the last one wins.
      {R"({"url":"first","kind":"Video","url":"last"})",
       {"last", MediaKind::Video, {}, std::nullopt, std::nullopt}},
      // The array form of a record, members in declaration order.
      {R"(["u","Video",["2"],"L",true])", {"u", MediaKind::Video, {"2"}, "L", true}},
  };
  for (const Case& c : cases) {
    const Result<ApplyUrlParams> got = ApplyUrlParams::from_value(parse(c.params));
    // ASSERT stops the test here because the next line dereferences the result. The error text is
    // evaluated only when the check fails, so error() is not called on a success.
    ASSERT_TRUE(got) << c.params << ": " << got.error();
    EXPECT_EQ(*got, c.expected) << c.params;
  }
}

// Nothing is coerced: 1 and "true" are not booleans, 5 is not a string, and a single screen must
// still come in a list. Null is refused for url and screens, although label and apply treat it as
// absent.
TEST(ApplyUrlParams, RejectedForms) {
  const std::string_view cases[] = {
      R"({"url":"u","kind":"video"})",  // kinds are case-sensitive
      R"({"url":"u","kind":"Audio"})",
      R"({"kind":"Video"})",
      R"({"url":"u"})",
      R"({"url":5,"kind":"Video"})",
      R"({"url":null,"kind":"Video"})",
      R"({"url":"u","kind":"Video","screens":null})",
      R"({"url":"u","kind":"Video","screens":"1"})",
      R"({"url":"u","kind":"Video","screens":[1]})",
      R"({"url":"u","kind":"Video","label":7})",
      R"({"url":"u","kind":"Video","apply":1})",
      R"({"url":"u","kind":"Video","apply":"true"})",
      R"("u")",
      "null",
  };
  for (const std::string_view c : cases) EXPECT_FALSE(ApplyUrlParams::from_value(parse(c))) << c;
}

// --- download entries --------------------------------------------------------------------------

DownloadJob queued_job() {
  // Label, total_bytes and error stay unset and the two counters keep their defaults, which the
  // tests below expect as null and 0. A value changed here must also be changed in the exact texts
  // of both DownloadEntry tests.
  DownloadJob job;
  job.id = "dl-1";
  job.url = "https://example.invalid/a.mp4";
  job.kind = MediaKind::Video;
  job.status = DownloadStatus::Pending;
  job.screens = {"1"};
  job.apply = true;
  job.path = "/tmp/media/a.mp4";
  return job;
}

TEST(DownloadEntry, EventFormHasTwelveMembersInDeclaredOrderWithNulls) {
  const json::Ordered entry = protocol::download_entry_to_json(queued_job());
  // Names are compared first, so a moved member shows up as a short list difference before the
  // byte comparison that also covers the values.
  EXPECT_EQ(keys(entry), (std::vector<std::string>{"id", "url", "label", "kind", "status",
                                                    "downloaded_bytes", "total_bytes", "attempts",
                                                    "error", "screens", "apply", "path"}));
  EXPECT_EQ(compact(entry),
            R"({"id":"dl-1","url":"https://example.invalid/a.mp4","label":null,"kind":"Video",)"
            R"("status":"pending","downloaded_bytes":0,"total_bytes":null,"attempts":0,)"
            R"("error":null,"screens":["1"],"apply":true,"path":"/tmp/media/a.mp4"})");
}

TEST(DownloadEntry, ReplyFormSortsMembersAndKeepsQueueOrder) {
  DownloadJob failed = queued_job();
  failed.id = "dl-2";
  failed.label = "Dunes";
  failed.kind = MediaKind::Image;
  failed.status = DownloadStatus::Failed;
  // This is 2^64 - 1, the largest 64-bit unsigned value. A double cannot hold it exactly, so the
  // digits in the expected text show that the number stays an integer all the way.
  failed.downloaded_bytes = 18'446'744'073'709'551'615u;
  // This is 2^32, one more than 32 bits can hold; a total cut to 32 bits would be written as 0.
  failed.total_bytes = 4'294'967'296u;
  failed.attempts = 4'294'967'295u;
  failed.error = "HTTP 404";
  // Clears the list copied from queued_job: no screens is written as [], while an unset optional
  // is written as null.
  failed.screens = {};
  failed.apply = false;

  // The array follows the vector's order and only the members inside an entry are sorted, so apply
  // leads here where id leads in the event form.
  const json::Value list = protocol::downloads_to_value({queued_job(), failed});
  EXPECT_EQ(compact(list),
            R"([{"apply":true,"attempts":0,"downloaded_bytes":0,"error":null,"id":"dl-1",)"
            R"("kind":"Video","label":null,"path":"/tmp/media/a.mp4","screens":["1"],)"
            R"("status":"pending","total_bytes":null,"url":"https://example.invalid/a.mp4"},)"
            R"({"apply":false,"attempts":4294967295,"downloaded_bytes":18446744073709551615,)"
            R"("error":"HTTP 404","id":"dl-2","kind":"Image","label":"Dunes",)"
            R"("path":"/tmp/media/a.mp4","screens":[],"status":"failed",)"
            R"("total_bytes":4294967296,"url":"https://example.invalid/a.mp4"}])");
  EXPECT_EQ(compact(protocol::downloads_to_value({})), "[]");
}

TEST(DownloadStatus, WrittenAsLowerCaseWords) {
  const std::pair<DownloadStatus, std::string_view> cases[] = {
      {DownloadStatus::Pending, "pending"},   {DownloadStatus::Downloading, "downloading"},
      {DownloadStatus::Done, "done"},         {DownloadStatus::Failed, "failed"},
      {DownloadStatus::Cancelled, "cancelled"},
  };
  for (const auto& [status, word] : cases) {
    // Each status is checked alone and then inside an entry, since both must give the same word.
    EXPECT_EQ(to_value(status), json::Value(std::string(word)));
    DownloadJob job = queued_job();
    job.status = status;
    EXPECT_EQ(protocol::download_entry_to_json(job)["status"], std::string(word));
  }
}

// --- playback status ---------------------------------------------------------------------------

std::set<std::string> reason_set(const json::Value& status) {
  // Works only on a paused status, because the active form is a plain string with no Paused
  // member. A set is returned so that callers need not depend on the order of the reasons.
  std::set<std::string> out;
  for (const auto& r : status.at("Paused").at("reasons")) out.insert(r.get<std::string>());
  return out;
}

TEST(PlaybackStatus, ActiveIsAPlainString) {
  // An empty set of reasons gives Active; the tests below show that one or more give Paused.
  const PlaybackStatus active = PlaybackStatus::from_reasons({});
  EXPECT_EQ(active, PlaybackStatus{PlaybackStatus::Active{}});
  EXPECT_EQ(compact(active.to_value()), R"("Active")");
  EXPECT_EQ(compact(active.to_json()), R"("Active")");
}

TEST(PlaybackStatus, PausedListsEachActiveReasonOnce) {
  // One reason has only one possible order, so the exact text can be compared here. The seven
  // below need a comparison that ignores order.
  EXPECT_EQ(compact(PlaybackStatus::from_reasons({PauseReason::LowBattery}).to_value()),
            R"({"Paused":{"reasons":["LowBattery"]}})");

  const PauseReasons all{PauseReason::User,         PauseReason::Busy,
                         PauseReason::Idle,         PauseReason::ScreenLocked,
                         PauseReason::FullscreenApp, PauseReason::LowPowerMode,
                         PauseReason::LowBattery};
  const json::Value value = PlaybackStatus::from_reasons(all).to_value();
  // The size is checked on the array itself, because reason_set would hide a reason written twice.
  EXPECT_EQ(value.at("Paused").at("reasons").size(), 7u);
  EXPECT_EQ(reason_set(value),
            (std::set<std::string>{"LowBattery", "LowPowerMode", "FullscreenApp", "ScreenLocked",
                                   "Idle", "Busy", "User"}));
  // The event form carries the same value.
  EXPECT_EQ(json::sorted(PlaybackStatus::from_reasons(all).to_json()), value);
}

TEST(PlaybackStatus, PausedWithoutReasonsWritesAnEmptyList) {
  // Built directly, since from_reasons turns an empty set into Active. The alternative held, not
  // the number of reasons, decides which form is written.
  const PlaybackStatus paused{PlaybackStatus::Paused{}};
  EXPECT_EQ(compact(paused.to_value()), R"({"Paused":{"reasons":[]}})");
}

}  // namespace
