/*
 * Drives the app's command dispatcher by command name and JSON arguments, and checks the answers
 * and the exact error texts. One test compares the command table with the JSON contract; the
 * others share a fixture that wires a recording host, an app and the dispatcher together. Its call
 * helper turns the callback into a blocking result, while host events pile up in a list that some
 * tests read afterwards. The engine socket path lies under /nonexistent, so connecting to it ends
 * in a system error.
 */
#include "app/core/commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "app/core/app.h"
#include "common/fs/tests/env_var.h"
#include "common/json/reader.h"

namespace {

// Jobs for the main thread run inline, so their effects are complete when post_main returns, and a
// dialog is answered at once with null. The lock keeps emits from different threads from
// corrupting the list; tests read it without the lock, after their calls have returned.
struct RecordingHost : app::Host {
  std::vector<std::pair<std::string, json::Ordered>> events;
  std::mutex mu;
  void post_main(std::function<void()> job) override { job(); }
  void emit(std::string_view e, const json::Ordered& p) override {
    std::lock_guard lock(mu);
    events.emplace_back(std::string(e), p);
  }
  void show_window() override {}
  void hide_window() override {}
  void open_dialog(const json::Value&, std::function<void(json::Value)> done) override {
    done(nullptr);
  }
  void request_exit(int) override {}
};

// A parse failure is recorded as a test failure and yields a null value, so the empty result is
// not dereferenced.
json::Value contract() {
  std::ifstream f(std::string(KESTARA_SOURCE_DIR) + "/app/bridge/contract.json");
  std::string text(std::istreambuf_iterator<char>(f), {});
  auto v = json::parse(text, json::Duplicates::Reject);
  EXPECT_TRUE(v);
  return v ? *v : json::Value();
}

TEST(Commands, TheTableIsTheContract) {
  const json::Value c = contract();
  json::Value listed = c["commands"];
  // Commands and module entries are merged into one lookup, because the app's table holds both
  // kinds in a single list.
  for (const auto& [name, spec] : c["modules"].items()) listed[name] = spec;
  std::size_t seen = 0;
  for (const auto& cmd : app::Commands::table()) {
    const std::string name(cmd.name);
    ASSERT_TRUE(listed.contains(name)) << name << " is missing from contract.json";
    const auto& spec = listed[name];
    EXPECT_EQ(spec["kind"], cmd.kind == app::CommandKind::Sync ? "sync" : "async") << name;
    std::vector<std::string> args;
    for (const auto& [arg, type] : spec["args"].items()) args.push_back(arg);
    // Only the table's arguments are sorted, so the contract's must already iterate in key order
    // for the two lists to match.
    std::vector<std::string> table_args(cmd.args.begin(), cmd.args.end());
    std::sort(table_args.begin(), table_args.end());
    EXPECT_EQ(args, table_args) << name;
    ++seen;
  }
  // Every table name was found in the contract above, so equal counts leave no contract entry
  // without a command.
  EXPECT_EQ(seen, listed.size()) << "contract.json lists commands the app does not have";
  EXPECT_EQ(c["commands"].size(), 23u);
}

class Dispatch : public ::testing::Test {
 protected:
  // Waits on the future, so a command that answers later still looks synchronous here. Each
  // command must answer exactly once: no answer would hang the test, and a second set_value would
  // throw.
  Result<json::Value> call(std::string_view name, const json::Value& args) {
    std::promise<Result<json::Value>> done;
    commands_.invoke(name, args, [&](Result<json::Value> r) { done.set_value(std::move(r)); });
    return done.get_future().get();
  }
  std::string error_of(std::string_view name, const json::Value& args) {
    auto r = call(name, args);
    return r ? "(answered)" : r.error();
  }
  // Declaration order matters: the app is built on the host and the dispatcher on the app, and
  // destruction runs in reverse.
  RecordingHost host_;
  app::App app_{
      host_, {"/nonexistent/kestarad.sock", "", ""}, {"kestara-ui", " kestara://view/settings "}};
  app::Commands commands_{app_};
};

TEST_F(Dispatch, Refusals) {
  EXPECT_EQ(error_of("no_such", {}), "command no_such not found");
  EXPECT_EQ(error_of("plugin:fs|remove", {}), "plugin:fs|remove not allowed");
  // A missing argument is reported as if it were null, hence "invalid type: null".
  EXPECT_EQ(error_of("ui_log", json::Value::object()),
            "invalid args `line` for command `ui_log`: invalid type: null, expected a string");
  EXPECT_EQ(error_of("ui_log", {{"line", 5}}),
            "invalid args `line` for command `ui_log`: invalid type: integer `5`, expected a "
            "string");
  EXPECT_EQ(error_of("move_to_applications", {{"overwrite", "yes"}}),
            "invalid args `overwrite` for command `move_to_applications`: invalid type: string "
            "\"yes\", expected a boolean");
  // The error names the argument, but the type it complains about is that of the list element, the
  // integer 1.
  EXPECT_EQ(error_of("prefetch_duskline_media", {{"relPaths", {1}}}),
            "invalid args `relPaths` for command `prefetch_duskline_media`: invalid type: integer "
            "`1`, expected a string");
}

TEST_F(Dispatch, PendingLinkOnceThenNull) {
  // The link comes from the second launch argument, with its surrounding spaces trimmed. Taking it
  // also clears it, so the next call answers null.
  EXPECT_EQ(*call("url_scheme_take_pending", {}), "kestara://view/settings");
  EXPECT_EQ(*call("url_scheme_take_pending", {}), nullptr);
}

TEST_F(Dispatch, RelayRefusesAnyPathButTheEngineSocket) {
  EXPECT_EQ(*call("ipc_socket_path", {}), "/nonexistent/kestarad.sock");
  EXPECT_EQ(error_of("ipc_connect", {{"path", "/tmp/other.sock"}}),
            "ipc: only the engine socket can be connected");
  // The explicit length 4 keeps the bytes after the null; built from a plain C string, the path
  // would end at "/a" and test nothing.
  EXPECT_EQ(error_of("ipc_connect", {{"path", std::string("/a\0b", 4)}}),
            "paths must not contain interior null bytes");
  // The slash and 103 letters make 104 bytes. This is not the engine socket either, yet the length
  // error wins, so length is checked before the path is compared.
  EXPECT_EQ(error_of("ipc_connect", {{"path", "/" + std::string(103, 'a')}}),
            "path must be shorter than SUN_LEN");
  EXPECT_EQ(error_of("ipc_connect", {{"path", "/nonexistent/kestarad.sock"}}),
            "No such file or directory");
  EXPECT_EQ(error_of("ipc_send", {{"line", "x"}}), "ipc: not connected");
  EXPECT_EQ(*call("ipc_disconnect", {}), nullptr);
}

TEST_F(Dispatch, QuitAppHidesTheWindow) {
  EXPECT_EQ(*call("quit_app", {}), nullptr);
  ASSERT_EQ(host_.events.size(), 1u);
  EXPECT_EQ(host_.events[0].first, "kestara://window-hidden");
}

TEST_F(Dispatch, OpenedLinksShowTheWindowFirstThenGoOutInOrder) {
  // The https link leaves no event, while kestara and corvane links do. The same link opened twice
  // goes out twice, so nothing is deduplicated.
  app_.on_opened({"https://x", "kestara://next"});
  app_.on_opened({"corvane://view/library?x=1", "kestara://next"});
  std::vector<std::string> got;
  for (const auto& [e, p] : host_.events)
    got.push_back(e + (p.is_string() ? " " + p.get<std::string>() : ""));
  EXPECT_EQ(got, (std::vector<std::string>{"kestara://url kestara://next", "kestara://window-shown",
                                           "kestara://url corvane://view/library?x=1",
                                           "kestara://url kestara://next"}));
}

TEST_F(Dispatch, AccountTokenLivesInAPrivateFileOnly) {
  namespace fs = std::filesystem;
  // The process id keeps test runs going on at the same time out of each other's folder.
  const fs::path data = fs::temp_directory_path() / ("token-test-" + std::to_string(::getpid()));
  EnvVar xdg("XDG_DATA_HOME", data.string());
  const fs::path file = data / "kestara/account_token";
  EXPECT_EQ(*call("account_token_read", {}), nullptr);
  EXPECT_EQ(*call("account_token_clear", {}), nullptr) << "an absent file is fine";
  // A token needs 1 to 4096 bytes without line breaks or non-ASCII bytes; 4097 is one too many,
  // and 4096 is accepted below. The file check after the loop shows that a refused token creates
  // nothing.
  for (const auto& bad :
       {std::string(), std::string(4097, 'a'), std::string("a\nb"), std::string("caf\xc3\xa9")})
    EXPECT_EQ(error_of("account_token_write", {{"token", bad}}), "invalid token");
  EXPECT_FALSE(fs::exists(file));

  EXPECT_EQ(*call("account_token_write", {{"token", "first"}}), nullptr);
  EXPECT_EQ(*call("account_token_write", {{"token", std::string(4096, 't')}}), nullptr);
  EXPECT_EQ(*call("account_token_read", {}), std::string(4096, 't'));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(file.parent_path())) ++entries;
  EXPECT_EQ(entries, 1u) << "no temporary file is left beside the token";

  EXPECT_EQ(*call("account_token_clear", {}), nullptr);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(*call("account_token_read", {}), nullptr);
  fs::remove_all(data);
}

TEST_F(Dispatch, ReadTextFileNamesTheSystemError) {
  EXPECT_EQ(error_of("plugin:fs|read_text_file", {{"path", "/nonexistent/x.crash"}}),
            "read_text_file failed: No such file or directory");
}

}  // namespace
