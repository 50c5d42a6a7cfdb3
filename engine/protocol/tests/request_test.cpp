// The request envelope, the method table and the answer to frames that are not requests.

#include "engine/protocol/request.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/reader.h"
#include "engine/protocol/reply.h"

namespace {

using json::Value;

// Repeated keys are settled here, before any protocol code sees the frame. Text that does not
// parse is a mistake in the test itself: it is reported, and a null value is returned so that the
// caller can go on.
Value frame(std::string_view text) {
  auto v = json::parse(text, json::Duplicates::LastWins);
  EXPECT_TRUE(v) << text;
  return v ? *v : Value();
}

// What a connection does with the frame: "request <method>", the reply line, or "none".
std::string outcome(std::string_view text) {
  // The error reply is asked for only after read_request has refused the frame, so a valid request
  // never reaches the second step. A frame that gets neither a request nor a reply gives "none".
  const Value f = frame(text);
  if (const auto r = protocol::read_request(f))
    return "request " + std::string(protocol::method_name(r->request));
  if (const auto reply = session::undecodable_frame_error(f)) {
    std::string line;
    protocol::write_reply(line, *reply);
    return line;
  }
  return "none";
}

// On failure a default Request is returned, which holds the variant's first alternative. A
// std::get for another alternative then throws and ends the test, after the failed text has been
// reported.
protocol::Request parse(std::string_view method, std::string_view params) {
  auto r = protocol::parse_request(method, frame(params));
  EXPECT_TRUE(r) << method << " " << params;
  return r ? std::move(*r) : protocol::Request{};
}

// An unknown method and bad parameters give this same text, so the reply does not tell the client
// which of them was wrong.
constexpr std::string_view kUnrecognized7 =
    "{\"id\":7,\"ok\":false,\"error\":\"unrecognized request frame\"}\n";

TEST(Envelope, FramesAndTheirOutcome) {
  struct Case {
    std::string_view frame;
    std::string_view outcome;
  };
  // The id decides first. It must be written as an integer from 0 to 2^64 - 1: 1.0 and 1e2 are
  // refused although their values are whole, and 18446744073709551616 is one too large. Without a
  // usable id there is no reply, even when the method is also wrong. With one, a bad method or bad
  // parameters give the error line. Method names must match exactly, including case and spaces,
  // while next takes params of any type.
  const Case cases[] = {
      {R"({"id":7,"method":"next"})", "request next"},
      {R"({"method":"next","id":7,"params":null})", "request next"},
      {R"({"id":7,"method":"next","params":[1,{"a":2}]})", "request next"},
      {R"({"id":7,"method":"next","params":"x","extra":true})", "request next"},
      {R"({"id":7,"method":"pause","method":"next"})", "request next"},  // the last key wins
      {R"({"id":0,"method":"get_state"})", "request get_state"},
      {R"({"id":-0,"method":"get_state"})",
       "request get_state"},  // the reader makes -0 the integer 0
      {R"({"id":7,"method":"nxt"})", kUnrecognized7},
      {R"({"id":7,"method":"Next"})", kUnrecognized7},
      {R"({"id":7,"method":"next "})", kUnrecognized7},
      {R"({"id":7,"method":" next"})", kUnrecognized7},
      {R"({"id":7,"method":""})", kUnrecognized7},
      {R"({"id":7})", kUnrecognized7},
      {R"({"id":7,"method":null})", kUnrecognized7},
      {R"({"id":7,"method":["next"]})", kUnrecognized7},
      {R"({"id":7,"method":"set_shuffle"})", kUnrecognized7},
      {R"({"id":7,"method":"set_shuffle","params":{"on":1}})", kUnrecognized7},
      {R"({"id":-1,"method":"next"})", "none"},
      {R"({"id":1.5,"method":"next"})", "none"},
      {R"({"id":1.0,"method":"next"})", "none"},
      {R"({"id":1e2,"method":"next"})", "none"},
      {R"({"id":"7","method":"next"})", "none"},
      {R"({"id":null,"method":"next"})", "none"},
      {R"({"id":true,"method":"next"})", "none"},
      {R"({"id":18446744073709551616,"method":"next"})", "none"},
      {R"({"method":"next"})", "none"},
      {R"({"id":-1,"method":"nxt"})", "none"},
      {R"({})", "none"},
      {R"([{"id":7,"method":"next"}])", "none"},
      {R"("next")", "none"},
      {R"(7)", "none"},
      {R"(true)", "none"},
      {R"(null)", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.frame), c.outcome) << c.frame;
}

TEST(Envelope, LargestIdComesBackExactly) {
  const Value f = frame(R"({"id":18446744073709551615,"method":"restart"})");
  const auto r = protocol::read_request(f);
  ASSERT_TRUE(r);
  // The id must survive without passing through a double, which would round this value up to 2^64.
  EXPECT_EQ(r->id, std::numeric_limits<std::uint64_t>::max());
  // The added "!" makes the method unknown, so the same id is now checked on the error path, which
  // reads it separately from read_request.
  EXPECT_EQ(
      outcome(R"({"id":18446744073709551615,"method":"restart!"})"),
      "{\"id\":18446744073709551615,\"ok\":false,\"error\":\"unrecognized request frame\"}\n");
}

TEST(Envelope, PartsOfTheFrame) {
  const Value f = frame(R"({"id":42,"method":"set_speed","params":{"rate":2}})");
  const auto e = protocol::read_envelope(f);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->id, 42u);
  EXPECT_EQ(e->method, "set_speed");
  // The envelope carries params as they came, not yet checked against the method; that is left to
  // parse_request.
  EXPECT_EQ(*e->params, frame(R"({"rate":2})"));

  const Value bare = frame(R"({"id":1,"method":"next"})");
  const auto b = protocol::read_envelope(bare);
  ASSERT_TRUE(b);
  // Missing params read as JSON null, so params can be dereferenced without a check and an absent
  // member needs no case of its own.
  EXPECT_TRUE(b->params->is_null());
}

// Good and bad parameters for every method of the table.
TEST(MethodTable, EveryMethodWithGoodAndBadParameters) {
  // Each good text must parse to the named method and each bad one must be refused. The texts are
  // values of params alone, without the envelope.
  struct Case {
    std::string_view method;
    std::vector<std::string_view> good;
    std::vector<std::string_view> bad;
  };
  // For methods that take no parameters: whatever is sent is ignored, so these rows have an empty
  // bad list.
  const std::vector<std::string_view> anything = {"null", "5", R"("x")", "[1]", R"({"on":1})"};
  // Only the type of the id is checked at this stage. An empty string passes, and other members
  // are ignored.
  const std::vector<std::string_view> id_good = {R"({"id":"x-1"})", R"({"id":"","other":1})"};
  // The id must be a string member of an object; neither a bare string nor the one-element array
  // form is accepted.
  const std::vector<std::string_view> id_bad = {"null",           "{}",         R"({"id":1})",
                                                R"({"id":null})", R"(["x-1"])", R"("x-1")"};
  const std::vector<std::string_view> flag_good = {R"({"on":true})", R"({"on":false,"x":1})"};
  // A flag must be a real boolean: 1, "true" and null are not converted, and the array form is
  // refused.
  const std::vector<std::string_view> flag_bad = {
      "null", "{}", R"({"on":1})", R"({"on":"true"})", R"({"on":null})", "[true]"};
  // Some rows hold less obvious rules. The array form of apply needs exactly two elements, so one
  // or three are refused. set_config accepts an empty object or array, as no member is required.
  // set_rotation needs interval_ms once items is present, but then ignores a default of the wrong
  // type. set_speed checks only that rate is a number, so -1e300 parses. For timer_start,
  // long_every 4294967296 is 2^32 and does not fit in 32 bits.
  const Case cases[] = {
      {"apply",
       {R"({"item":{"path":"/m/a.mp4","kind":"Video"},"screens":[]})",
        R"({"item":{"path":"a.png","kind":"Image"},"screens":["s1","s2"],"extra":0})",
        R"([{"path":"/m/a.mp4","kind":"Video"},["s1"]])"},
       {"null", R"({"item":{"path":"/m/a.mp4","kind":"Video"}})", R"({"screens":[]})",
        R"({"item":{"path":"/m/a.mp4","kind":"video"},"screens":[]})",
        R"({"item":{"path":"/m/a.mp4","kind":"Video"},"screens":"s1"})",
        R"({"item":{"path":"/m/a.mp4","kind":"Video"},"screens":[1]})",
        R"([{"path":"/m/a.mp4","kind":"Video"}])", R"([{"path":"/m/a.mp4","kind":"Video"},[],1])"}},
      {"set_rotation",
       {R"({"items":[],"interval_ms":5000})", R"({"per_screen":{}})", R"({"default":null})",
        R"({"items":[{"path":"/a.mp4","kind":"Video"}],"interval_ms":1,"default":7})"},
       {"null", "{}", R"({"version":1})", R"({"interval_ms":5})", R"({"items":[]})",
        R"({"per_screen":[]})", R"([[],5000])", R"("items")"}},
      {"get_state", anything, {}},
      {"set_config",
       {"{}", R"({"fps_cap":60,"unknown":1})", "[]"},
       {"null", R"({"fps_cap":-1})", R"({"fps_cap":"60"})", R"({"pause_on_lock":1})", "5"}},
      {"get_system", anything, {}},
      {"next", anything, {}},
      {"previous", anything, {}},
      {"pause", anything, {}},
      {"resume", anything, {}},
      {"set_shuffle", flag_good, flag_bad},
      {"set_speed",
       {R"({"rate":2})", R"({"rate":0.25})", R"({"rate":-1e300})"},
       {"null", "{}", R"({"rate":"2"})", R"({"rate":null})", R"({"rate":true})", "[2]"}},
      {"set_audio", flag_good, flag_bad},
      {"restart", anything, {}},
      {"toggle_favorite", id_good, {R"({"path":"/m/a.mp4"})", R"({"id":5})", "null"}},
      {"set_lock_screen",
       {R"({"per_screen":{}})",
        R"({"version":2,"per_screen":{"s1":{"path":"/l.png","kind":"Image"}}})"},
       {"null", "{}", R"({"version":1})", R"({"per_screen":null})", R"({"per_screen":[]})",
        R"([1,{}])"}},
      {"set_gravity",
       {R"({"screen":"s1","fit":"fit"})", R"({"screen":"","fit":{"center":null}})"},
       {"null", R"({"screen":"s1"})", R"({"fit":"fit"})", R"({"screen":"s1","fit":"Fit"})",
        R"({"screen":1,"fit":"fit"})"}},
      {"apply_url",
       {R"({"url":"https://example.invalid/a.mp4","kind":"Video"})",
        R"({"url":"u","kind":"Image","screens":["s1"],"label":null,"apply":false})"},
       {"null", R"({"url":"u"})", R"({"kind":"Video"})", R"({"url":"u","kind":"video"})",
        R"({"url":5,"kind":"Video"})", R"(["u","Video"])"}},
      {"download_queue", anything, {}},
      {"download_cancel", id_good, id_bad},
      {"download_now", id_good, id_bad},
      {"set_scene",
       {R"({"id":"focus"})", R"({"id":null})"},
       {"null", "{}", R"({"id":5})", "[null]"}},
      {"list_scenes", anything, {}},
      {"save_scene",
       {R"({"scene":{"id":"s","name":"S","source":"Keep"}})",
        R"({"scene":["s","S",{"Playlist":"p"},1.5]})"},
       {"null", "{}", R"({"scene":null})", R"({"scene":{"id":"s","name":"S"}})",
        R"({"id":"s","name":"S","source":"Keep"})"}},
      {"delete_scene", id_good, id_bad},
      {"timer_start",
       {R"({"mode":"study"})", R"({"mode":"discreet","focus_min":10,"long_every":null})"},
       {"null", "{}", R"({"focus_min":10})", R"({"mode":"Study"})", R"({"mode":null})",
        R"({"mode":"study","focus_min":-1})", R"({"mode":"study","long_every":4294967296})"}},
      {"timer_pause", anything, {}},
      {"timer_skip", anything, {}},
      {"timer_stop", anything, {}},
      {"set_ui_language",
       {R"({"lang":"fr"})"},
       {"null", "{}", R"({"lang":null})", R"({"lang":1})"}},
      {"set_autostart", flag_good, flag_bad},
      {"set_static_wallpaper", flag_good, flag_bad},
      {"playlists_list", anything, {}},
      {"playlist_create",
       {R"({"name":"Mine"})",
        R"({"name":"Mine","items":[],"displays":["s1"],"interval_min":null})"},
       {"null", "{}", R"({"items":[]})", R"({"name":null})", R"({"name":"x","interval_min":-5})",
        R"({"name":"x","interval_min":2.5})", R"(["Mine"])"}},
      {"playlist_update",
       {R"({"id":"custom-1"})", R"({"id":"p","active":null,"name":"N"})"},
       {"null", "{}", R"({"name":"N"})", R"({"id":1})", R"({"id":"p","active":1})"}},
      {"playlist_delete", id_good, id_bad},
      {"playlist_activate", id_good, id_bad},
      {"playlist_deactivate", id_good, id_bad},
  };

  // Holds the variant index of each request that parsed, for the completeness check at the end.
  std::set<std::size_t> covered;
  for (const auto& c : cases) {
    for (const auto params : c.good) {
      const auto r = protocol::parse_request(c.method, frame(params));
      // ASSERT is needed because the result is dereferenced below; a bad text that gets accepted
      // is only reported, and the loop goes on.
      ASSERT_TRUE(r) << c.method << " " << params << ": " << r.error();
      // Checks the way back as well: the request type must map to the name it was parsed from.
      EXPECT_EQ(protocol::method_name(*r), c.method);
      covered.insert(r->index());
    }
    for (const auto params : c.bad)
      EXPECT_FALSE(protocol::parse_request(c.method, frame(params))) << c.method << " " << params;
  }
  // Ties the table to the Request variant: an alternative that no good text produces leaves its
  // index out of the set and fails here. A new method therefore needs a row with at least one good
  // text.
  EXPECT_EQ(covered.size(), std::variant_size_v<protocol::Request>);
}

TEST(MethodTable, Payloads) {
  using namespace protocol;
  const auto apply = std::get<req::Apply>(
      parse("apply", R"({"item":{"path":"/m/a.mp4","kind":"Video"},"screens":["s2","s1"]})"));
  // The item and the screens are compared separately; the screens are given as s2, s1 and must
  // keep that order, not be sorted.
  EXPECT_EQ(apply.request.item, (WallpaperItem{"/m/a.mp4", MediaKind::Video}));
  EXPECT_EQ(apply.request.screens, (std::vector<ScreenId>{"s2", "s1"}));

  const auto speed = std::get<req::SetSpeed>(parse("set_speed", R"({"rate":2})"));
  // The frame holds the integer 2, so this also shows that an integer is accepted and converted
  // for a floating-point rate.
  EXPECT_EQ(speed.rate, 2.0);

  EXPECT_TRUE(std::get<req::SetShuffle>(parse("set_shuffle", R"({"on":true})")).on);
  // The member is called id in the frame but is stored as path, so the two names must not be
  // brought into line on one side only.
  EXPECT_EQ(std::get<req::ToggleFavorite>(parse("toggle_favorite", R"({"id":"/m/a.mp4"})")).path,
            "/m/a.mp4");
  // A null id is a valid request that carries no scene, whereas leaving id out is refused, as the
  // table above shows.
  EXPECT_EQ(std::get<req::SetScene>(parse("set_scene", R"({"id":null})")).id, std::nullopt);
  EXPECT_EQ(std::get<req::SetScene>(parse("set_scene", R"({"id":"night"})")).id, "night");

  const auto gravity =
      std::get<req::SetGravity>(parse("set_gravity", R"({"screen":"s1","fit":"stretch"})"));
  EXPECT_EQ(gravity.screen, "s1");
  EXPECT_EQ(gravity.fit, FitMode::Stretch);

  const auto timer =
      std::get<req::TimerStart>(parse("timer_start", R"({"mode":"study","break_min":3})"));
  EXPECT_EQ(timer.mode, TimerMode::Study);
  // Only break_min is set, so the whole-record comparison also proves that lengths missing from
  // the frame stay at their defaults. The mode is kept outside TimerParams.
  TimerParams lengths;
  lengths.break_min = 3;
  EXPECT_EQ(timer.params, lengths);

  const auto url = std::get<req::ApplyUrl>(parse("apply_url", R"({"url":"u","kind":"Image"})"));
  // Screens, label and apply are left untouched, since leaving them out of the frame must give the
  // same record as a default one.
  ApplyUrlParams download;
  download.url = "u";
  download.kind = MediaKind::Image;
  EXPECT_EQ(url.params, download);

  const auto update = std::get<req::PlaylistUpdate>(
      parse("playlist_update", R"({"id":"custom-2","interval_min":15,"active":null})"));
  // The id is held next to the changes, not among them.
  EXPECT_EQ(update.id, "custom-2");
  PlaylistUpdateParams change;
  // The frame also sends "active":null, yet the expected record does not mention it: null counts
  // as no change, like a missing member.
  change.interval_min = 15;
  EXPECT_EQ(update.params, change);

  const auto config = std::get<req::SetConfig>(parse("set_config", R"({"fps_cap":60})"));
  // Members missing from the frame take the defaults of DaemonConfig. Parsing does not see the
  // current configuration, so nothing is merged at this step.
  DaemonConfig expected;
  expected.fps_cap = 60;
  EXPECT_EQ(config.config, expected);
}

TEST(MethodTable, SetRotationShapes) {
  using namespace protocol;
  // "items" wins over the per-screen members: the rotation becomes the default, per-screen cleared.
  const auto legacy = std::get<req::SetRotation>(parse(
      "set_rotation",
      R"({"items":[{"path":"/a.mp4","kind":"Video"}],"interval_ms":5000,"dark_variants":[null],)"
      R"("per_screen":{"s1":{"items":[],"interval_ms":1}},"default":null,"version":9})"));
  // Checked with ASSERT because the lines below read through default_.
  ASSERT_TRUE(legacy.spec.default_);
  EXPECT_EQ(legacy.spec.default_->items,
            (std::vector<WallpaperItem>{{"/a.mp4", MediaKind::Video}}));
  EXPECT_EQ(legacy.spec.default_->interval_ms, 5000u);
  // The frame does contain an s1 entry, so an empty map shows that it was discarded, not that it
  // was never sent.
  EXPECT_TRUE(legacy.spec.per_screen.empty());
  // The 9 in the frame is ignored when items is present, and the version comes out as 1.
  EXPECT_EQ(legacy.spec.version, 1u);

  const auto per_screen = std::get<req::SetRotation>(
      parse("set_rotation", R"({"per_screen":{"s1":{"items":[],"interval_ms":1}}})"));
  // Without items the per-screen map is used as given and the absent default stays unset.
  EXPECT_FALSE(per_screen.spec.default_);
  // Makes sure s1 exists before at() looks it up. Its empty item list is accepted and stored as it
  // is.
  ASSERT_EQ(per_screen.spec.per_screen.count("s1"), 1u);
  EXPECT_TRUE(per_screen.spec.per_screen.at("s1").items.empty());
}

TEST(UndecodableFrame, ReplyOnlyWithAUsableId) {
  // A negative id cannot be echoed, and an array has no id member, so in both cases the client
  // gets no reply.
  EXPECT_FALSE(session::undecodable_frame_error(frame(R"({"id":-1})")));
  EXPECT_FALSE(session::undecodable_frame_error(frame(R"([7])")));
  // Zero is a valid id and must not be taken for a missing one. The method is a number here, which
  // makes the frame unreadable as a request but still answerable.
  const auto reply = session::undecodable_frame_error(frame(R"({"id":0,"method":7})"));
  ASSERT_TRUE(reply);
  std::string line;
  // Writing the reply out checks that the id and the fixed text reach the client unchanged.
  protocol::write_reply(line, *reply);
  EXPECT_EQ(line, "{\"id\":0,\"ok\":false,\"error\":\"unrecognized request frame\"}\n");
}

}  // namespace
