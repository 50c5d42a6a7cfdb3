/*
 * Checks the small JSON store holding the panel's language and its titles by media path. Changes
 * go through set_language and remember_title, which normalise the input, alter the object in
 * memory and write the file only when something changed; load reads it back and falls back to
 * defaults for what it cannot use. Many tests delete the file before a call, so that its return or
 * absence shows whether a save took place. The directory is passed to each call as an optional,
 * and a failed save ends up in the captured log while the change stays.
 */
#include "engine/session/panel_ui.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/tests/temp_dir.h"

namespace {

using Titles = std::vector<std::pair<std::string, std::string>>;

class PanelUiTest : public ::testing::Test {
 protected:
  std::optional<std::string> dir() const { return data.path(); }
  std::string file() const { return data / "panel_ui.json"; }
  // Meaningful only after the file was removed or before the first save, since an older file would
  // look like a new one.
  bool saved() const { return std::filesystem::exists(file()); }

  TempDir data;
  std::vector<std::string> lines;
  store::LineSink log = [this](std::string_view line) { lines.emplace_back(line); };
};

TEST_F(PanelUiTest, LoadTakesWhatIsWellFormedAndNeverTouchesTheFile) {
  struct Case {
    std::string text;
    PanelUi expected;
  };
  // A document that is broken as a whole gives the defaults, while in a sound one just the bad
  // parts are dropped. In the last case ["a"], [1,"b"], "x" and [] go, ["c","d","e"] counts as c
  // and d, and the repeated "a" stays twice. Loading does not lower-case, so "EN" is refused here
  // although set_language would accept it.
  const std::vector<Case> cases{
      {"not json", {}},
      {"[]", {}},
      {"{} x", {}},
      {"\xEF\xBB\xBF{\"language\":\"fr\"}", {}},  // a byte-order mark is not JSON white space
      {"{\"language\":\"fr\"} \t\r\n", {{}, "fr"}},
      {R"({"language":"EN"})", {}},
      {R"({"language":"pt-br","titles":{}})", {}},
      {R"({"language":null,"titles":"a"})", {}},
      {R"({"titles":[["a","b"],["a"],[1,"b"],["c","d","e"],"x",[],["a","z"]],"other":1})",
       {Titles{{"a", "b"}, {"c", "d"}, {"a", "z"}}, std::nullopt}},
  };
  for (const auto& c : cases) {
    write_file(file(), c.text);
    EXPECT_EQ(PanelUi::load(data.path()), c.expected) << c.text;
    EXPECT_EQ(read_file(file()), c.text);
  }
  EXPECT_EQ(data.names(), std::set<std::string>{"panel_ui.json"}) << "no backup is made";

  std::filesystem::remove(file());
  EXPECT_EQ(PanelUi::load(data.path()), PanelUi{});
}

TEST_F(PanelUiTest, SavesThePrettyFileAndLoadsItBack) {
  PanelUi ui;
  ui.save(dir(), log);
  EXPECT_EQ(read_file(file()), "{\n  \"language\": null,\n  \"titles\": []\n}");

  ui.language = "ja";
  ui.titles = {{"/c/a.mp4", "Rain \"on\" glass"}, {"/c/b.mp4", "Aurora"}};
  ui.save(dir(), log);
  EXPECT_EQ(read_file(file()),
            "{\n  \"language\": \"ja\",\n  \"titles\": [\n    [\n      \"/c/a.mp4\",\n"
            "      \"Rain \\\"on\\\" glass\"\n    ],\n    [\n      \"/c/b.mp4\",\n"
            "      \"Aurora\"\n    ]\n  ]\n}");
  EXPECT_EQ(PanelUi::load(data.path()), ui);
  // After two saves the final file stands alone, with no temporary file left beside it.
  EXPECT_EQ(data.names(), std::set<std::string>{"panel_ui.json"});
  EXPECT_TRUE(lines.empty());
}

TEST_F(PanelUiTest, SetLanguageTrimsLowerCasesAndSavesOnlyAChange) {
  PanelUi ui;
  // The result has three outcomes: true for a change, false for a language already set, and an
  // error for a refused code.
  auto changed = ui.set_language(" EN ", dir(), log);
  ASSERT_TRUE(changed);
  EXPECT_TRUE(*changed);
  EXPECT_EQ(ui.language, "en");
  EXPECT_EQ(PanelUi::load(data.path()).language, "en");

  std::filesystem::remove(file());
  changed = ui.set_language("en", dir(), log);
  ASSERT_TRUE(changed);
  EXPECT_FALSE(*changed);
  EXPECT_FALSE(saved()) << "an unchanged language is not written again";

  // The error quotes the code as trimmed and lower-cased, so " ENG\n" is reported as eng.
  for (const auto& [code, error] :
       std::vector<std::pair<std::string, std::string>>{{"pt-BR", "unsupported language: pt-br"},
                                                        {" ENG\n", "unsupported language: eng"},
                                                        {"", "unsupported language: "}}) {
    const auto refused = ui.set_language(code, dir(), log);
    ASSERT_FALSE(refused) << code;
    EXPECT_EQ(refused.error(), error);
  }
  EXPECT_EQ(ui.language, "en");
  EXPECT_FALSE(saved());

  // Unicode white space is trimmed as well.
  changed = ui.set_language("\u00A0Fr\u3000", dir(), log);
  ASSERT_TRUE(changed);
  EXPECT_EQ(ui.language, "fr");
}

TEST_F(PanelUiTest, RememberTitleKeepsOneTrimmedCutEntryPerPathNewestLast) {
  PanelUi ui;
  ui.remember_title("/c/a.mp4", "   \t ", dir(), log);
  EXPECT_TRUE(ui.titles.empty());
  EXPECT_FALSE(saved()) << "a blank title stores nothing";

  ui.remember_title("/c/a.mp4", "  Old  ", dir(), log);
  ui.remember_title("/c/b.mp4", "Bee", dir(), log);
  // Remembering a path again replaces its entry and moves it to the end: a, b, then a again leaves
  // b, a.
  ui.remember_title("/c/a.mp4", "New", dir(), log);
  EXPECT_EQ(ui.titles, (Titles{{"/c/b.mp4", "Bee"}, {"/c/a.mp4", "New"}}));
  EXPECT_EQ(PanelUi::load(data.path()), ui);

  std::filesystem::remove(file());
  ui.remember_title("/c/a.mp4", " New ", dir(), log);
  EXPECT_EQ(ui.titles.size(), 2u);
  EXPECT_FALSE(saved()) << "the same title for the newest entry changes nothing";

  // 100 two-byte characters keep their first 80, never split inside one.
  std::string long_title;
  for (int i = 0; i < 100; ++i) long_title += "\u00e9";
  ui.remember_title("/c/long.mp4", long_title, dir(), log);
  // Eighty characters of two bytes each make 160 bytes, so a limit counted in bytes would fail
  // here.
  EXPECT_EQ(ui.titles.back().second, long_title.substr(0, 160));
  std::filesystem::remove(file());
  // The title must be cut before it is compared; otherwise the full 100 characters would differ
  // from the stored 80 and be saved each time.
  ui.remember_title("/c/long.mp4", long_title, dir(), log);
  EXPECT_FALSE(saved()) << "the cut title is what the newest entry holds";
}

TEST_F(PanelUiTest, TheTwoHundredAndFirstPathDropsTheOldest) {
  PanelUi ui;
  // Filling without a directory avoids 200 saves. The one save after the loop writes the whole
  // list, including entries never written before.
  for (int i = 0; i < 200; ++i)
    ui.remember_title("/c/" + std::to_string(i) + ".mp4", "t" + std::to_string(i), std::nullopt,
                      log);
  ASSERT_EQ(ui.titles.size(), PanelUi::kMaxTitles);
  ui.remember_title("/c/200.mp4", "t200", dir(), log);
  ASSERT_EQ(ui.titles.size(), PanelUi::kMaxTitles);
  EXPECT_EQ(ui.titles.front().first, "/c/1.mp4");
  EXPECT_EQ(ui.titles.back().first, "/c/200.mp4");
  EXPECT_EQ(PanelUi::load(data.path()).titles.size(), 200u);
}

TEST_F(PanelUiTest, APathThatIsNotUtf8IsKeptAsTextSoTheFileStaysWritable) {
  PanelUi ui;
  ui.remember_title("/c/\xff.mp4", "Label", dir(), log);
  EXPECT_EQ(ui.titles, (Titles{{"/c/\uFFFD.mp4", "Label"}}));
  // The lookup replaces the bad byte just as storing did; comparing the raw path would miss the
  // entry.
  EXPECT_EQ(ui.title_for("/c/\xff.mp4"), "Label");
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(PanelUi::load(data.path()), ui);
}

TEST_F(PanelUiTest, TitleForFindsTheNewestEntryOfThePath) {
  // Written by hand, because remember_title keeps one entry per path and could not produce this
  // duplicate.
  write_file(file(), R"({"titles":[["/c/a.mp4","First"],["/c/b.mp4","B"],["/c/a.mp4","Second"]]})");
  const PanelUi ui = PanelUi::load(data.path());
  EXPECT_EQ(ui.title_for("/c/a.mp4"), "Second");
  EXPECT_EQ(ui.title_for("/c/b.mp4"), "B");
  EXPECT_EQ(ui.title_for("/c//b.mp4"), std::nullopt) << "compared byte for byte";
}

TEST_F(PanelUiTest, WithoutADataDirectoryChangesStayInMemory) {
  PanelUi ui;
  // True reports the change of language, not that it reached a disk.
  EXPECT_TRUE(*ui.set_language("de", std::nullopt, log));
  ui.remember_title("/c/a.mp4", "A", std::nullopt, log);
  EXPECT_EQ(ui.language, "de");
  EXPECT_EQ(ui.titles.size(), 1u);
  EXPECT_TRUE(data.names().empty());
  EXPECT_TRUE(lines.empty());
}

TEST_F(PanelUiTest, AFailedSaveIsLoggedAndTheChangeKept) {
  PanelUi ui;
  // This directory is not created, so both changes below fail to save and log one line each.
  const std::optional<std::string> missing = data / "gone";
  EXPECT_TRUE(*ui.set_language("it", missing, log));
  EXPECT_EQ(ui.language, "it");
  ui.remember_title("/c/a.mp4", "A", missing, log);
  EXPECT_EQ(ui.titles.size(), 1u);
  EXPECT_EQ(lines, (std::vector<std::string>(
                       2, "kestarad: saving panel_ui.json failed: No such file or directory")));
}

}  // namespace
