/*
 * Checks how wallpaper requests are read, how reply objects are built, how values travel as JSON
 * in frames, and how the handler answers its selectors. Incoming objects are opaque, so they are
 * read by letting them encode themselves into a recording coder; Scripted plays such an object by
 * replaying a list of coder calls. Replies go the other way: a registered class is handed a coder
 * and decodes from it, and RecordingClass keeps that coder for the test to question. The last test
 * goes through a fake agent, first with the reply classes registered and then without them.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/json/writer.h"
#include "extension/platform/objc/ca_context.h"
#include "extension/platform/xpc/wire.h"
#include "extension/testing/fake_wallpaper_agent.h"
#include "extension/wek/wek.h"
#include "extension/xpc/reply_objects.h"
#include "extension/xpc/request_decoding.h"

namespace ext {
namespace {

using objc::Ref;

// An object that encodes a scripted list of calls.
class Scripted final : public objc::Object {
 public:
  using Step = std::function<void(objc::Coder&)>;
  // An empty description means that none was given, and description() then falls back to the one
  // of the base class.
  Scripted(std::vector<Step> steps, std::string description = "")
      : steps_(std::move(steps)), description_(std::move(description)) {}
  std::string class_name() const override { return "Scripted"; }
  std::string description() const override {
    return description_.empty() ? Object::description() : description_;
  }
  // Replays the steps in their order and does not use them up, so the same object can be encoded
  // again, as the archive test does.
  void encode_with_coder(objc::Coder& coder) const override {
    for (const auto& step : steps_) step(coder);
  }

 private:
  std::vector<Step> steps_;
  std::string description_;
};

Ref data(const std::string& bytes) { return std::make_shared<objc::Data>(bytes); }
// value() throws if the JSON cannot be written, so a bad fixture fails its test at once.
Ref json_data(const json::Value& v) { return data(json::write_compact(v).value()); }
Scripted::Step object(Ref value, std::string key) {
  // Captured by value, because the step runs long after this helper has returned.
  return [value, key](objc::Coder& c) { c.encode_object(value, key); };
}
Ref scripted(std::vector<Scripted::Step> steps, std::string description = "") {
  return std::make_shared<Scripted>(std::move(steps), std::move(description));
}

// Goes through the selector, as a caller that knows nothing of the object's class would, and
// returns the strings in the order they were recorded.
std::vector<std::string> strings_of(const Ref& o) {
  auto coder = std::make_shared<RequestExtractorCoder>();
  o->perform("encodeWithCoder:", coder);
  return coder->extracted_strings;
}

TEST(RequestDecoding, Summaries) {
  // One request in JSON with the fields expected from it. An absent display id differs from 0: the
  // text "2" gives no id, while the number 1e300 gives the id 0.
  struct Case {
    json::Value request;
    std::string summary;
    std::optional<std::uint32_t> display;
    std::optional<Size> size;
    bool preview, lock;
  };
  const json::Value empty = json::Value::object();
  // In the summary, [nil] stands for a missing object and [] for an empty one, and the names
  // inside are sorted: lock and idle give [idle,lock]. The modes lock, idle and ambient set the
  // last flag; desktop does not. A size counts only inside destination and as two numbers: a zero
  // width, a single number, or numbers written as text leave it unset.
  const Case cases[] = {
      {empty, "did=nil preview=false mode=[nil] act=[nil]", {}, {}, false, false},
      {{{"destination", {{"directDisplayID", 2}, {"size", {800, 600}}}},
        {"isPreview", true},
        {"presentationMode", {{"lock", empty}}},
        {"activityState", {{"locked", empty}}}},
       "did=2 preview=true mode=[lock] act=[locked]",
       2,
       Size{800, 600},
       true,
       true},
      {{{"presentationMode", {{"ambient", 1}}}},
       "did=nil preview=false mode=[ambient] act=[nil]",
       {},
       {},
       false,
       true},
      {{{"presentationMode", {{"desktop", empty}}}},
       "did=nil preview=false mode=[desktop] act=[nil]",
       {},
       {},
       false,
       false},
      {{{"presentationMode", {{"lock", empty}, {"idle", empty}}}, {"activityState", empty}},
       "did=nil preview=false mode=[idle,lock] act=[]",
       {},
       {},
       false,
       true},
      {{{"destination", {{"size", {0, 600}}}}},
       "did=nil preview=false mode=[nil] act=[nil]",
       {},
       {},
       false,
       false},
      {{{"destination", {{"size", {800}}}}},
       "did=nil preview=false mode=[nil] act=[nil]",
       {},
       {},
       false,
       false},
      {{{"destination", {{"size", {"800", "600"}}}}},
       "did=nil preview=false mode=[nil] act=[nil]",
       {},
       {},
       false,
       false},
      {{{"size", {800, 600}}}, "did=nil preview=false mode=[nil] act=[nil]", {}, {}, false, false},
      {{{"destination", {{"directDisplayID", "2"}}}},
       "did=nil preview=false mode=[nil] act=[nil]",
       {},
       {},
       false,
       false},
      // The display id keeps its low 32 bits; doubles are truncated; the rest gives 0.
      {{{"destination", {{"directDisplayID", -1}}}},
       "did=4294967295 preview=false mode=[nil] act=[nil]",
       4294967295u,
       {},
       false,
       false},
      {{{"destination", {{"directDisplayID", 4294967301ull}}}},
       "did=5 preview=false mode=[nil] act=[nil]",
       5,
       {},
       false,
       false},
      {{{"destination", {{"directDisplayID", 1e300}}}},
       "did=0 preview=false mode=[nil] act=[nil]",
       0,
       {},
       false,
       false},
      {{{"destination", {{"directDisplayID", 2.7}}}},
       "did=2 preview=false mode=[nil] act=[nil]",
       2,
       {},
       false,
       false},
  };
  for (const auto& c : cases) {
    // The key does not matter to the parser; further down the same kind of data is found under "a"
    // and "b".
    const auto p = parse_request(scripted({object(json_data(c.request), "codable")}));
    EXPECT_EQ(p.raw_summary, c.summary);
    EXPECT_EQ(p.display_id, c.display) << c.summary;
    EXPECT_EQ(p.size, c.size) << c.summary;
    EXPECT_EQ(p.is_preview, c.preview) << c.summary;
    EXPECT_EQ(p.is_lock_or_idle_presentation, c.lock) << c.summary;
  }
  // No object, or data that is not JSON, gives an empty summary. An empty JSON object differs: it
  // gives the full line with its nil entries, as in the first row.
  EXPECT_EQ(parse_request(nullptr).raw_summary, "");
  EXPECT_EQ(parse_request(scripted({object(data("x"), "a")})).raw_summary, "");
  // The later JSON object wins.
  EXPECT_TRUE(parse_request(scripted({object(json_data({{"isPreview", false}}), "a"),
                                      object(json_data({{"isPreview", true}}), "b")}))
                  .is_preview);
}

TEST(RequestDecoding, RecordingRules) {
  // The length is passed because the third byte is zero: without it the string would end after two
  // bytes. 0xff never occurs in UTF-8, so these bytes cannot be read as text.
  const std::string invalid16("\xff\xfe\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d",
                              16);
  const unsigned char three[] = {0x01, 0xab, 0xff};
  // The step keeps only the pointer, so the arrays must live until the object has been encoded;
  // here both are locals of the test.
  const auto bytes = [](const unsigned char* p, std::int64_t n) {
    return [p, n](objc::Coder& c) { c.encode_bytes(p, n, "b"); };
  };
  const auto* raw16 = reinterpret_cast<const unsigned char*>(invalid16.data());
  // Data holding a JSON string loses its quotes, while other JSON stays as written. Sixteen bytes
  // that are not text become a UUID, but sixteen readable characters stay text. Raw bytes of
  // another length, like the three here, turn into hex: 01abff.
  const std::vector<std::string> got = strings_of(scripted({
      object(data("\"quoted\""), "k"),
      object(data("[1,2]"), "k"),
      object(data("42"), "k"),
      object(data(invalid16), "k"),
      object(data("0123456789abcdef"), "k"),
      object(data(""), "k"),
      object(std::make_shared<objc::String>(""), "k"),
      object(std::make_shared<objc::Number>(2.0), "k"),
      object(std::make_shared<objc::Number>(true), "k"),
      bytes(three, 3),
      bytes(raw16, 16),
      bytes(three, 0),
      bytes(nullptr, 3),
      [](objc::Coder& c) {
        // Scalars and conditional objects are not recorded: none of these calls adds to the list,
        // so "no" must not turn up in it.
        c.encode_bool(true, "x");
        c.encode_integer(1, "x");
        c.encode_int32(1, "x");
        c.encode_int64(1, "x");
        c.encode_float(1, "x");
        c.encode_double(1, "x");
        c.encode_conditional_object(std::make_shared<objc::String>("no"), "x");
      },
  }));
  // The sixteen bytes in their order, in upper-case hex. It is expected twice, once from the data
  // object and once from the raw bytes. The calls with length 0 or a null pointer add nothing
  // after it.
  const std::string uuid = "FFFE0001-0203-0405-0607-08090A0B0C0D";
  EXPECT_EQ(got, (std::vector<std::string>{"quoted", "[1,2]", "42", uuid, "0123456789abcdef", "",
                                           "2", "1", "01abff", uuid}));
}

TEST(RequestDecoding, DepthKeysAndDescriptions) {
  // id > uuid > box: the first two are entered, the third only describes itself.
  const Ref third = scripted({object(std::make_shared<objc::String>("deep"), "k")}, "third");
  const Ref second = scripted(
      {object(third, "box"), object(std::make_shared<objc::String>("two"), "k")}, "second");
  const Ref first = scripted({object(second, "uuid")}, "first");
  const Ref other = scripted({object(std::make_shared<objc::String>("hidden"), "k")}, "other");
  const Ref anonymous = scripted({object(std::make_shared<objc::String>("inside"), "k")});
  // What an object contains is recorded before its own description: third is only described, then
  // "two" follows, then second and first close. The object under the key "other" is not entered,
  // so "hidden" is missing. The last one has no description of its own and leaves just "inside".
  EXPECT_EQ(
      strings_of(scripted({object(first, "id"), object(other, "other"), object(anonymous, "id")})),
      (std::vector<std::string>{"third", "two", "second", "first", "other", "inside"}));

  struct Case {
    Ref id;
    std::optional<std::string> key;
  };
  // An id that is not a string is passed over: with id 5 and rawValue "x" the result is "x". An
  // object that records nothing and a null object both give no value.
  const Case cases[] = {
      {scripted({object(json_data({{"id", "A1"}}), "k")}), "A1"},
      {scripted({object(json_data({{"id", 5}, {"rawValue", "x"}}), "k")}), "x"},
      {scripted({object(std::make_shared<objc::String>(""), "k"),
                 object(std::make_shared<objc::String>("B2"), "k")}),
       "B2"},
      {scripted({object(json_data({{"id", ""}}), "k")}), ""},
      {scripted({}), std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_wallpaper_uuid(c.id), c.key);
  // A key is formed in any case: null gives the word nil, and an object without an id falls back
  // to its description, wrapped in Optional().
  EXPECT_EQ(wallpaper_key(nullptr), "nil");
  EXPECT_EQ(wallpaper_key(scripted({}, "plain")), "Optional(plain)");
}

TEST(Numbers, StringAndUnsignedValues) {
  using N = objc::Number;
  // A whole double is written without a decimal point, and true as 1.
  EXPECT_EQ(N(2.0).string_value(), "2");
  EXPECT_EQ(N(2.5).string_value(), "2.5");
  EXPECT_EQ(N(true).string_value(), "1");
  // Integers keep their low 32 bits: -1 becomes 4294967295, and 4294967301, which is 2^32 + 5,
  // becomes 5.
  EXPECT_EQ(N(std::int64_t{-1}).unsigned_int_value(), 4294967295u);
  EXPECT_EQ(N(std::uint64_t{4294967301ull}).unsigned_int_value(), 5u);
  // Huge doubles and NaN must be caught before the conversion, since casting them to an integer
  // type is undefined in C++. They give 0.
  EXPECT_EQ(N(1e300).unsigned_int_value(), 0u);
  EXPECT_EQ(N(-1e300).unsigned_int_value(), 0u);
  EXPECT_EQ(N(std::nan("")).unsigned_int_value(), 0u);
  EXPECT_EQ(N(2.7).unsigned_int_value(), 2u);
  // The fraction is cut towards zero first, giving -2, and then the value wraps: 2^32 - 2 =
  // 4294967294.
  EXPECT_EQ(N(-2.7).unsigned_int_value(), 4294967294u);
}

// A reply class that records what its initialiser was given.
struct Recorded {
  // Holds the coder past the end of the call that made it, so the test can decode from it. The
  // next initialisation replaces it.
  std::shared_ptr<objc::Coder> coder;
  // Makes the initialiser return null, as a class does that rejects its input.
  bool refuse = false;
};
// Plays both the class and its instances: "alloc" answers with a new object that shares the same
// record, so what an instance is given is visible to the test.
class RecordingClass final : public objc::Object {
 public:
  explicit RecordingClass(std::shared_ptr<Recorded> r) : r_(std::move(r)) {}
  std::string class_name() const override { return "Recording"; }
  Ref perform(std::string_view selector, const Ref& argument) override {
    if (selector == "alloc") return std::make_shared<RecordingClass>(r_);
    if (selector != "initWithCoder:") return nullptr;
    r_->coder = std::dynamic_pointer_cast<objc::Coder>(argument);
    // shared_from_this() needs an owner; the instance has one because "alloc" made it with
    // make_shared.
    return r_->refuse ? nullptr : shared_from_this();
  }

 private:
  std::shared_ptr<Recorded> r_;
};

TEST(ReplyObjects, Coders) {
  objc::Runtime runtime;
  EXPECT_EQ(make_remote_context_xpc(runtime, 3), nullptr);  // no class: nothing is made
  const auto recorded = std::make_shared<Recorded>();
  runtime.register_class(kRemoteContextClass, std::make_shared<RecordingClass>(recorded));
  // Both classes write to one record, so the coder in it belongs to whichever object was made
  // last.
  runtime.register_class(kSnapshotClass, std::make_shared<RecordingClass>(recorded));
  // The smallest and the largest 32-bit id; the second would come out as -1 if it were written as
  // a signed number.
  for (const auto& [id, digits] :
       {std::pair<std::uint32_t, const char*>{0, "0"}, {4294967295u, "4294967295"}}) {
    ASSERT_TRUE(make_remote_context_xpc(runtime, id));
    auto& coder = *recorded->coder;
    EXPECT_TRUE(coder.allows_keyed_coding());
    EXPECT_FALSE(coder.requires_secure_coding());
    // Decoding does not use the value up: the second round must get the same digits.
    for (int twice = 0; twice < 2; ++twice)
      EXPECT_EQ(static_cast<const objc::Data&>(*coder.decode_object("UInt32")).bytes, digits);
    // Keys are matched exactly, so another case, a shortened name or the key of the other coder
    // yields null.
    for (const char* other : {"uint32", "UInt3", "", "surface"})
      EXPECT_EQ(coder.decode_object(other), nullptr);
  }
  const auto surface = objc::make_surface(3, 2);
  // A row three pixels wide still takes 64 bytes, so code that walks the surface has to step by
  // bytes_per_row and not by the width.
  EXPECT_EQ(surface->bytes_per_row, 64);
  ASSERT_TRUE(make_surface_snapshot_xpc(runtime, surface));
  auto& snap = *recorded->coder;
  // The two coders differ here: the one for the remote context answers false.
  EXPECT_TRUE(snap.requires_secure_coding());
  const Ref first = snap.decode_xpc_object("surface");
  // The same object each time, not merely an equal one.
  EXPECT_EQ(snap.decode_xpc_object("surface"), first);
  EXPECT_EQ(static_cast<const objc::XpcObject&>(*first).surface, surface);
  EXPECT_EQ(snap.decode_xpc_object("Surface"), nullptr);
  EXPECT_EQ(snap.decode_xpc_object("UInt32"), nullptr);
  // A refused initialisation looks the same to the caller as a missing class: null.
  recorded->refuse = true;
  EXPECT_EQ(make_remote_context_xpc(runtime, 3), nullptr);
}

TEST(Wire, ArchivesReplayAndFramesAreChecked) {
  const Ref id =
      scripted({object(json_data({{"id", "A"}}), "box"),
                object(std::make_shared<objc::Uuid>(
                           objc::Uuid::parse("00112233-4455-6677-8899-AABBCCDDEEFF").value()),
                       "u"),
                object(std::make_shared<objc::Number>(std::int64_t{-3}), "n")},
               "an id");
  // The rebuilt object is no longer a Scripted, but replaying it has to give the same strings,
  // description and id as the original.
  const auto rebuilt = xpc::decode_value(xpc::encode_value(id)).value();
  EXPECT_EQ(rebuilt->description(), "an id");
  EXPECT_EQ(strings_of(rebuilt), strings_of(id));
  EXPECT_EQ(extract_wallpaper_uuid(rebuilt), "A");
  // One broken input for each check: text that is not base64, a malformed UUID, an unknown tag,
  // and a value that is not an object. Each has to come back as a failed result.
  for (const char* bad : {R"({"data":"!!"})", R"({"uuid":"nope"})", R"({"what":1})", "[1]"})
    EXPECT_FALSE(xpc::decode_value(json::Value::parse(bad))) << bad;
  EXPECT_EQ(xpc::base64_decode(xpc::base64_encode("ab\xff")), "ab\xff");

  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // The length comes first, in four bytes with the highest one leading: 0x04000001 is 67108865.
  const unsigned char huge[4] = {0x04, 0x00, 0x00, 0x01};  // 64 MiB + 1
  ASSERT_EQ(write(pair[0], huge, 4), 4);
  // Refused on the length alone. No body was sent and the other end is still open, so a reader
  // that went on to fetch one would block here.
  EXPECT_FALSE(xpc::read_frame(pair[1]));
  // Only the four length bytes were taken from the stream, so the next frame can still be read
  // from its start.
  ASSERT_TRUE(xpc::write_frame(pair[0], "{}"));
  close(pair[0]);
  EXPECT_EQ(xpc::read_frame(pair[1]).value(), "{}");
  // The end of the stream between two frames is a success without a frame, not an error like the
  // oversized length above.
  EXPECT_EQ(xpc::read_frame(pair[1]).value(), std::nullopt);
  close(pair[1]);
}

TEST(Handler, TwentyOneSelectors) {
  testing::TempDir dir;
  testing::FakeEnv fakes;
  *fakes.documents = dir.path();
  testing::FakeWallpaperAgent agent(fakes);
  const Ref id = testing::wallpaper_id("A");
  const Ref any = std::make_shared<objc::String>("x");
  struct Case {
    std::string selector;
    // Counts the objects before the reply block, which is not part of the argument list built
    // below.
    int arguments;
    std::vector<std::string> reply;  // "nil", "YES", "NO", "object", "error1"
  };
  const Case cases[] = {
      {"acquireWithId:request:reply:", 2, {"object", "nil"}},
      {"snapshotWithId:reply:", 1, {"object", "nil"}},
      {"updateWithId:request:reply:", 2, {"nil"}},
      {"invalidateWithId:reply:", 1, {"nil"}},
      {"selectedChoicesDidChangeFor:reply:", 1, {"nil"}},
      {"provideSettingsViewModelsWithContentTypes:reply:", 1, {"nil", "nil"}},
      {"handleNotificationWithNamed:reply:", 1, {"nil"}},
      {"handleDebugRequestFor:reply:", 1, {"nil", "nil"}},
      {"addChoiceRequestWithChoiceRequest:onBehalfOfProcess:reply:", 2, {"nil", "nil"}},
      {"removeChoiceRequestWithChoiceRequest:reply:", 1, {"nil"}},
      {"migrateSelectedChoiceFor:reply:", 1, {"nil", "nil"}},
      {"migrateFrom:to:reply:", 2, {"nil"}},
      {"canSkipShuffledContentWithId:reply:", 1, {"NO", "nil"}},
      {"skipShuffledContentWithId:reply:", 1, {"nil"}},
      {"isChoiceDownloadedWith:reply:", 1, {"YES", "nil"}},
      {"downloadWithChoiceID:reply:", 1, {"nil"}},
      {"pauseDownloadFor:reply:", 1, {"nil"}},
      {"resumeDownloadFor:reply:", 1, {"nil"}},
      {"cancelDownloadFor:reply:", 1, {"nil"}},
      {"removeDownloadFor:reply:", 1, {"nil"}},
      {"invokeContextMenuActionWithMenuItemID:groupItemID:reply:", 2, {"nil"}},
  };
  const auto word = [](const Ref& v) -> std::string {
    // Null has to be tested first: both casts below give null for it, and it would end up as
    // "object".
    if (!v) return "nil";
    if (const auto* n = dynamic_cast<const objc::Number*>(v.get()))
      return n->bool_value() ? "YES" : "NO";
    if (const auto* e = dynamic_cast<const objc::Error*>(v.get()))
      return "error" + std::to_string(e->code);
    return "object";
  };
  for (const auto& c : cases) {
    std::vector<Ref> args{id};
    // Only the acquire call gets a real request object; the other calls with two arguments take a
    // plain string there.
    if (c.arguments == 2)
      args.push_back(c.selector.rfind("acquire", 0) == 0 ? testing::request_object({}) : any);
    const auto reply = agent.call(c.selector, args);
    ASSERT_TRUE(reply) << c.selector;
    std::vector<std::string> words;
    for (const auto& v : reply->values) words.push_back(word(v));
    EXPECT_EQ(words, c.reply) << c.selector;
    // The answer travels through the reply alone, so nothing may come back as a return value.
    EXPECT_EQ(reply->returned, nullptr);
    // A call with the wrong number of objects is refused by the interface.
    args.push_back(any);
    EXPECT_FALSE(agent.call(c.selector, args)) << c.selector;
  }
  EXPECT_FALSE(agent.call("noSuchSelector:reply:", {id}));

  // The failures: no reply class gives code 1 for acquire and code 2 for snapshot.
  agent.runtime.unregister_class(kRemoteContextClass);
  // Done after the table has run, since its acquire and snapshot rows need these classes to get an
  // object back.
  agent.runtime.unregister_class(kSnapshotClass);
  for (const auto& [selector, code] :
       {std::pair<std::string, const char*>{"acquireWithId:request:reply:", "error1"},
        {"snapshotWithId:reply:", "error2"}}) {
    std::vector<Ref> args{id};
    // The request may be null: the call is still accepted and gets as far as building the reply,
    // where the missing class makes it fail.
    if (selector[0] == 'a') args.push_back(nullptr);
    const auto reply = agent.call(selector, args);
    ASSERT_TRUE(reply);
    EXPECT_EQ(word(reply->values[0]), "nil");
    EXPECT_EQ(word(reply->values[1]), code);
    EXPECT_EQ(static_cast<const objc::Error&>(*reply->values[1]).domain,
              "app.corvane.ui.wallpaper-extension");
  }
}

}  // namespace
}  // namespace ext
