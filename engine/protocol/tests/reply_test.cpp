/*
 * Checks the lines written for replies and events, first byte by byte and then by having a Python
 * script read them back. Replies and events are appended to a string buffer by write_reply and
 * write_event, one line each, ending in a newline. The two differ on purpose: a reply sorts its
 * result's members and repairs text that is not UTF-8, while an event keeps declared order and is
 * dropped whole when its text is not UTF-8. For the Python tests the lines go through a temporary
 * file to the script, and its answers are matched to the written lines by index.
 */
#include "engine/protocol/reply.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json/reader.h"

namespace {

std::string reply_line(const Reply& reply) {
  std::string out;
  protocol::write_reply(out, reply);
  return out;
}

// For events that must be writable. A refused event is recorded as a failure but does not stop the
// caller, which then compares an empty string.
std::string event_line(const Event& event) {
  std::string out;
  EXPECT_TRUE(protocol::write_event(out, event));
  return out;
}

// Inserts members in the order given, which lets a test hand them over unsorted and see the writer
// sort them. A repeated key would overwrite the earlier value.
json::Value object(std::initializer_list<std::pair<const char*, json::Value>> members) {
  json::Value out = json::Value::object();
  for (const auto& [k, v] : members) out[k] = v;
  return out;
}

// The phase is ShortBreak and focus_completed is 1, so in TimerFinished the finished phase (focus)
// and the snapshot's phase (short_break) differ and cannot be mixed up unnoticed.
TimerSnapshot running_snapshot() {
  TimerSnapshot s;
  s.mode = TimerMode::Discreet;
  s.config = PomodoroConfig{25, 5, 15, 4};
  s.phase = TimerPhase::ShortBreak;
  s.focus_completed = 1;
  s.paused = false;
  s.ends_at_unix = 1'704'110'700;
  s.remaining_secs = 300;
  return s;
}

// Differs from the running snapshot in mode, paused and ends_at_unix. The reset end time must be
// written as null, while remaining_secs stays at 300.
TimerSnapshot paused_snapshot() {
  TimerSnapshot s = running_snapshot();
  s.mode = TimerMode::Study;
  s.paused = true;
  s.ends_at_unix.reset();
  return s;
}

// Label, total_bytes and error are left unset, so tests that need them set them on the returned
// copy.
DownloadJob job(std::string id) {
  DownloadJob j;
  j.id = std::move(id);
  j.url = "https://example.invalid/a.webm";
  j.status = DownloadStatus::Downloading;
  j.downloaded_bytes = 1024;
  j.path = "/tmp/a.webm";
  return j;
}

// --- exact bytes -------------------------------------------------------------------------------

TEST(Reply, ExactBytes) {
  struct Case {
    Reply reply;
    std::string_view line;
  };
  const Case cases[] = {
      {Reply::success(7, object({{"changed", false}, {"current", nullptr}})),
       "{\"id\":7,\"ok\":true,\"result\":{\"changed\":false,\"current\":null}}\n"},
      // Members come out in key order whatever the insertion order.
      {Reply::success(1, object({{"pid", 42}, {"cpu_pct", 1.5}})),
       "{\"id\":1,\"ok\":true,\"result\":{\"cpu_pct\":1.5,\"pid\":42}}\n"},
      {Reply::success(2), "{\"id\":2,\"ok\":true,\"result\":null}\n"},
      {Reply::success(3, json::Value::array({2.0, 2, -0.0, std::nan(""), "a/b\x7f\x01"})),
       "{\"id\":3,\"ok\":true,\"result\":[2.0,2,-0.0,null,\"a/b\x7f\\u0001\"]}\n"},
      {Reply::failure(0, "unrecognized request frame"),
       "{\"id\":0,\"ok\":false,\"error\":\"unrecognized request frame\"}\n"},
      {Reply::failure(9, "say \"hi\"\n\tor \\ caf\xc3\xa9"),
       "{\"id\":9,\"ok\":false,\"error\":\"say \\\"hi\\\"\\n\\tor \\\\ caf\xc3\xa9\"}\n"},
      {Reply::success(std::numeric_limits<std::uint64_t>::max(), ""),
       "{\"id\":18446744073709551615,\"ok\":true,\"result\":\"\"}\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(reply_line(c.reply), c.line);
}

TEST(Reply, AppendsToWhatTheBufferHolds) {
  // The buffer starts with a complete line because a caller may collect several replies in one
  // string. Since each reply ends with its own newline, no separator is needed between them.
  std::string out = "{\"id\":1,\"ok\":true,\"result\":null}\n";
  protocol::write_reply(out, Reply::success(2));
  EXPECT_EQ(out, "{\"id\":1,\"ok\":true,\"result\":null}\n{\"id\":2,\"ok\":true,\"result\":null}\n");
}

TEST(Reply, TextThatIsNotUtf8IsRepairedRatherThanFailing) {
  // A path key and value with a stray byte, and an error text with one.
  const json::Value result = object({{"speeds", object({{"/m/\xff.mp4", 1.0}})},
                                     {"current", "/m/a\xc3.mp4"}});
  // Each stray byte here becomes one U+FFFD, written as ef bf bd. The lead byte c3 is followed by
  // a dot instead of a continuation byte, so only c3 is replaced and ".mp4" survives. Keys are
  // repaired in the same way as values.
  EXPECT_EQ(reply_line(Reply::success(4, result)),
            "{\"id\":4,\"ok\":true,\"result\":{\"current\":\"/m/a\xef\xbf\xbd.mp4\","
            "\"speeds\":{\"/m/\xef\xbf\xbd.mp4\":1.0}}}\n");
  // The byte c0 cannot start a UTF-8 sequence and af cannot stand alone, so the pair gives two
  // replacement characters, not one.
  EXPECT_EQ(reply_line(Reply::failure(5, "not found: \xc0\xaf")),
            "{\"id\":5,\"ok\":false,\"error\":\"not found: \xef\xbf\xbd\xef\xbf\xbd\"}\n");
}

TEST(Event, ExactBytes) {
  struct Case {
    Event event;
    std::string_view line;
  };
  // Payload members keep declared order: path comes before kind, and mode before focus_completed,
  // where sorting would swap both pairs. The event name is the single key of params. The cases
  // with PauseReason use at most one reason, so their exact text does not depend on the order of a
  // set.
  const Case cases[] = {
      {{Event::StateChanged{PlaybackStatus::from_reasons({})}},
       "{\"method\":\"event\",\"params\":{\"StateChanged\":\"Active\"}}\n"},
      {{Event::StateChanged{PlaybackStatus::from_reasons({PauseReason::ScreenLocked})}},
       "{\"method\":\"event\",\"params\":{\"StateChanged\":{\"Paused\":{\"reasons\":"
       "[\"ScreenLocked\"]}}}}\n"},
      {{Event::WallpaperApplied{{"/m/z.png", MediaKind::Image}}},
       "{\"method\":\"event\",\"params\":{\"WallpaperApplied\":{\"item\":{\"path\":\"/m/z.png\","
       "\"kind\":\"Image\"}}}}\n"},
      {{Event::Error{"renderer \"x\" died", true}},
       "{\"method\":\"event\",\"params\":{\"Error\":{\"message\":\"renderer \\\"x\\\" died\","
       "\"recoverable\":true}}}\n"},
      {{Event::DownloadsChanged{}},
       "{\"method\":\"event\",\"params\":{\"DownloadsChanged\":{\"entries\":[]}}}\n"},
      {{Event::TimerStopped{TimerMode::Study, 3}},
       "{\"method\":\"event\",\"params\":{\"TimerStopped\":{\"mode\":\"study\","
       "\"focus_completed\":3}}}\n"},
      {{Event::TimerStarted{paused_snapshot()}},
       "{\"method\":\"event\",\"params\":{\"TimerStarted\":{\"timer\":{\"mode\":\"study\","
       "\"config\":{\"focus_min\":25,\"break_min\":5,\"long_break_min\":15,\"long_every\":4},"
       "\"phase\":\"short_break\",\"focus_completed\":1,\"paused\":true,\"ends_at_unix\":null,"
       "\"remaining_secs\":300}}}}\n"},
      {{Event::TimerFinished{TimerPhase::Focus, running_snapshot()}},
       "{\"method\":\"event\",\"params\":{\"TimerFinished\":{\"phase\":\"focus\",\"timer\":"
       "{\"mode\":\"discreet\",\"config\":{\"focus_min\":25,\"break_min\":5,"
       "\"long_break_min\":15,\"long_every\":4},\"phase\":\"short_break\","
       "\"focus_completed\":1,\"paused\":false,\"ends_at_unix\":1704110700,"
       "\"remaining_secs\":300}}}}\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(event_line(c.event), c.line);
}

// Unlike a reply, an event with bad text is not repaired: write_event returns false and leaves the
// buffer as it was.
TEST(Event, TextThatIsNotUtf8SkipsTheEvent) {
  DownloadJob bad_path = job("dl-1");
  bad_path.path = "/tmp/\xfe.webm";
  DownloadJob bad_error = job("dl-2");
  bad_error.error = "open /tmp/\xe2\x82: denied";
  // The bad byte sits at a different depth in each case: in an item's path, in the second entry of
  // a list whose first entry is good, in an error text that ends a three-byte sequence after two
  // bytes, and in a plain message. One bad entry is enough to drop the whole list event.
  const Event cases[] = {
      {Event::WallpaperApplied{{"/m/\xff.mp4", MediaKind::Video}}},
      {Event::DownloadsChanged{{job("dl-0"), bad_path}}},
      {Event::DownloadsChanged{{bad_error}}},
      {Event::Error{"bad \x80 byte", false}},
  };
  for (const Event& e : cases) {
    // The buffer starts out non-empty so that the test would notice both leftover partial output
    // and a buffer cleared on failure.
    std::string out = "earlier line\n";
    EXPECT_FALSE(protocol::write_event(out, e));
    EXPECT_EQ(out, "earlier line\n");  // nothing at all is written for it
  }
}

// --- re-reading every kind of line with Python's json module -----------------------------------

std::string source_dir() {
  const char* env = std::getenv("KESTARA_SOURCE_DIR");
  // The environment variable wins over the path compiled in. Only an unset variable falls back;
  // one that is set but empty is used as it stands.
  return env != nullptr ? env : KESTARA_SOURCE_DIR;
}

// The lines of `text`, each without its newline.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> out;
  // Each pass looks for the next newline and stops when there is none, so text after the last
  // newline is dropped: "a\nb" gives only "a". Empty lines are kept as empty strings.
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string_view::npos;
       start = end + 1)
    out.emplace_back(text.substr(start, end - start));
  return out;
}

// What line_reader.py says of `lines`: one [rewritten line, key lists] array per line.
std::vector<json::Value> python_reading(const std::string& lines) {
  // mkstemp overwrites the XXXXXX in place with the unique name, so the path has to live in a
  // writable string.
  std::string path = (std::filesystem::temp_directory_path() / "protocol-lines-XXXXXX").string();
  const int fd = mkstemp(path.data());
  // The empty result makes the size check in the calling test fail, so no reading is indexed.
  if (fd < 0) {
    ADD_FAILURE() << "cannot create a temporary file";
    return {};
  }
  // Only the name is needed from here on, since the file is opened again by path.
  close(fd);
  // The unnamed stream is flushed and closed at the end of this statement, so the file is complete
  // before Python opens it. Binary mode keeps the bytes unchanged.
  std::ofstream(path, std::ios::binary) << lines;
  // The single quotes keep a path with spaces together as one shell argument.
  const std::string command =
      "python3 '" + source_dir() + "/engine/protocol/tests/line_reader.py' '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  if (pipe != nullptr) {
    char buf[4096];
    // Reads until fread returns 0, so the script's output is drained before pclose waits for it to
    // exit.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    // A non-zero status means the script did not finish normally. EXPECT rather than ASSERT lets
    // the function go on and remove the temporary file.
    EXPECT_EQ(pclose(pipe), 0) << command;
  } else {
    ADD_FAILURE() << "cannot run: " << command;
  }
  std::filesystem::remove(path);

  std::vector<json::Value> readings;
  for (const std::string& line : split_lines(out)) {
    // A line that does not parse is reported and left out. The list then comes out shorter than
    // what was written, and the callers' size check stops them before indexes could be matched
    // wrongly.
    auto v = json::parse(line, json::Duplicates::Reject);
    EXPECT_TRUE(v) << line;
    if (v) readings.push_back(*v);
  }
  return readings;
}

using KeyLists = std::vector<std::vector<std::string>>;

// Element 0 of a reading is the rewritten line and element 1 holds the key lists, with the
// envelope's own list first.
KeyLists key_lists(const json::Value& reading) { return reading.at(1).get<KeyLists>(); }

// These lists give declared order, which is not alphabetical. A change in the order or names of
// the written members must be repeated here.
const std::vector<std::string> kSnapshotKeys{"mode",   "config",       "phase",
                                             "focus_completed", "paused", "ends_at_unix",
                                             "remaining_secs"};
const std::vector<std::string> kConfigKeys{"focus_min", "break_min", "long_break_min",
                                           "long_every"};
const std::vector<std::string> kEntryKeys{"id",          "url",          "label",  "kind",
                                          "status",      "downloaded_bytes", "total_bytes",
                                          "attempts",    "error",        "screens", "apply",
                                          "path"};

TEST(ProtocolLines, PythonReadsEveryReplyWithResultsSortedAtEveryLevel) {
  DownloadJob done = job("dl-2");
  done.status = DownloadStatus::Done;
  done.total_bytes = 1024;
  // Members are given out of order at several levels, such as y before x inside a list inside
  // zeta, so a writer that sorted only the top level would be caught.
  const json::Value state = object({
      {"playback", PlaybackStatus::from_reasons({PauseReason::Idle, PauseReason::User}).to_value()},
      {"downloads", protocol::downloads_to_value({job("dl-1"), done})},
      {"timer", running_snapshot().to_value()},
      {"zeta", object({{"b", json::Value::array({object({{"y", 1}, {"x", 2}})})}, {"a", 2.0}})},
      {"text", "tab\there \xe2\x82\xac \x1f"},
  });
  const Reply replies[] = {
      Reply::success(7, state),
      Reply::success(8),
      Reply::success(std::numeric_limits<std::uint64_t>::max(), json::Value::array()),
      Reply::failure(0, "unrecognized request frame"),
      Reply::failure(9, "quote \" newline \n non-ASCII \xc3\xa9"),
  };
  std::string lines;
  // All replies share one buffer, so line i belongs to replies[i].
  for (const Reply& r : replies) protocol::write_reply(lines, r);

  const std::vector<json::Value> readings = python_reading(lines);
  ASSERT_EQ(readings.size(), std::size(replies));
  const std::vector<std::string> written = split_lines(lines);
  for (std::size_t i = 0; i < readings.size(); ++i) {
    // Python's own rewrite of the parsed line gives back the very bytes.
    EXPECT_EQ(readings[i].at(0).get<std::string>(), written[i]);

    const KeyLists lists = key_lists(readings[i]);
    ASSERT_FALSE(lists.empty());
    const bool ok = std::holds_alternative<Reply::Success>(replies[i].outcome);
    // The envelope is checked by itself because its order is fixed, not sorted: in a failure,
    // error comes after id and ok. The loop over sorted lists therefore starts at 1.
    EXPECT_EQ(lists[0], (std::vector<std::string>{"id", "ok", ok ? "result" : "error"}));
    for (std::size_t j = 1; j < lists.size(); ++j)
      EXPECT_TRUE(std::is_sorted(lists[j].begin(), lists[j].end())) << i << ": object " << j;
  }
  // The nested objects of the first reply were all seen: result, downloads x2, playback,
  // its Paused, timer, its config, zeta, the object in zeta's list.
  EXPECT_EQ(key_lists(readings[0]).size(), 10u);
}

TEST(ProtocolLines, PythonReadsEveryEventWithPayloadsInDeclaredOrder) {
  DownloadJob labelled = job("dl-2");
  labelled.label = "Sea";
  labelled.error = "timed out";
  labelled.status = DownloadStatus::Cancelled;
  const PauseReasons reasons{PauseReason::LowBattery, PauseReason::FullscreenApp,
                             PauseReason::Busy};
  struct Case {
    Event event;
    KeyLists keys;  // after {"method","params"} and the event name
  };
  const Case cases[] = {
      {{Event::StateChanged{PlaybackStatus::from_reasons({})}}, {}},
      {{Event::StateChanged{PlaybackStatus::from_reasons(reasons)}}, {{"Paused"}, {"reasons"}}},
      {{Event::WallpaperApplied{{"/m/\xe6\xb5\xb7.mov", MediaKind::Video}}},
       {{"item"}, {"path", "kind"}}},
      {{Event::Error{"disk full\n", false}}, {{"message", "recoverable"}}},
      {{Event::DownloadsChanged{{job("dl-1"), labelled}}}, {{"entries"}, kEntryKeys, kEntryKeys}},
      {{Event::TimerStarted{running_snapshot()}}, {{"timer"}, kSnapshotKeys, kConfigKeys}},
      {{Event::TimerPhaseChanged{paused_snapshot()}}, {{"timer"}, kSnapshotKeys, kConfigKeys}},
      {{Event::TimerFinished{TimerPhase::LongBreak, running_snapshot()}},
       {{"phase", "timer"}, kSnapshotKeys, kConfigKeys}},
      {{Event::TimerStopped{TimerMode::Discreet, 0}}, {{"mode", "focus_completed"}}},
  };
  std::string lines;
  // Stops at the first refused event, since a missing line would shift the later ones against
  // their cases.
  for (const Case& c : cases) ASSERT_TRUE(protocol::write_event(lines, c.event));

  const std::vector<json::Value> readings = python_reading(lines);
  ASSERT_EQ(readings.size(), std::size(cases));
  const std::vector<std::string> written = split_lines(lines);
  for (std::size_t i = 0; i < readings.size(); ++i) {
    EXPECT_EQ(readings[i].at(0).get<std::string>(), written[i]);

    // Takes the name from the event type itself, so the expected key under params follows kName
    // without a second list of names.
    const std::string name(std::visit([](const auto& e) { return e.kName; }, cases[i].event.variant));
    // For an active StateChanged the expected lists are just these two, because its payload is a
    // string. An object payload adds its own lists after them, outer objects before the ones they
    // contain.
    KeyLists expected{{"method", "params"}, {name}};
    expected.insert(expected.end(), cases[i].keys.begin(), cases[i].keys.end());
    EXPECT_EQ(key_lists(readings[i]), expected) << name;
  }

  // The paused reasons arrive as a set: each active reason once, in some order.
  const auto paused = json::parse(split_lines(lines)[1], json::Duplicates::Reject);
  // Index 1 is the second entry of cases, the one with three reasons, so that entry must keep its
  // place.
  ASSERT_TRUE(paused);
  // A multiset keeps duplicates, so a reason written twice would make the comparison fail.
  std::multiset<std::string> got;
  for (const auto& r : paused->at("params").at("StateChanged").at("Paused").at("reasons"))
    got.insert(r.get<std::string>());
  EXPECT_EQ(got, (std::multiset<std::string>{"LowBattery", "FullscreenApp", "Busy"}));
}

}  // namespace
