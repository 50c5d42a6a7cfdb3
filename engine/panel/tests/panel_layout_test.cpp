/*
 * Builds whole display lists from hand-made models and checks them as data: texts, colours,
 * frames, hit areas and total height, with nothing rendered. Layout joins a model to the plain
 * sources and the approximate measurer, so coordinates follow from fixed arithmetic and can be
 * stated exactly. The helpers then find nodes in the built tree by text or symbol name. Smaller
 * tests call the text functions behind the labels directly, and the last two cover the scene menu,
 * first as a list of items and then as a drawn tree.
 */
#include "engine/panel/panel_layout.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/panel/tests/fake_measurer.h"

namespace panel {
namespace {

using testing::FakeMeasurer;

// Gives the first match in drawing order, which matters for repeated texts such as "Start" or
// "Off". The pointer leads into tree.nodes, so it is good only while the tree lives unchanged; a
// text that is not drawn gives null.
const Node* label(const PanelTree& tree, std::string_view text) {
  for (const auto& n : tree.nodes)
    if (n.kind == Node::Kind::Label && n.text == text) return &n;
  return nullptr;
}

const Node* symbol(const PanelTree& tree, std::string_view name) {
  for (const auto& n : tree.nodes)
    if (n.kind == Node::Kind::Symbol && n.text == name) return &n;
  return nullptr;
}

// A negative group means the node is painted on its own, and it must not be used as an index. The
// dimming of a grouped node sits in group_alpha, not in the node's own alpha.
double row_alpha(const PanelTree& tree, const Node& node) {
  return node.group < 0 ? 1.0 : tree.group_alpha[node.group];
}

std::vector<Action> actions(const PanelTree& tree) {
  std::vector<Action> out;
  for (const auto& hit : tree.hits) out.push_back(hit.action);
  return out;
}

PanelModel live_video() {
  PanelModel m;
  m.current = WallpaperItem{"/media/ocean_waves-4k.mp4", MediaKind::Video};
  m.speed = 1.0;
  return m;
}

// The layout with a hero picture of the given height for every source.
struct Layout {
  FakeMeasurer measurer;
  std::optional<std::int64_t> tallest;
  PanelTree build(const PanelModel& model, bool login = false) {
    auto sources = testing::plain_sources(measurer);
    // With no height set, both sources keep returning nothing, which is the case of an item
    // without a picture.
    if (tallest) {
      sources.picture_source = [](const WallpaperItem& item) {
        return std::optional<std::string>(item.path);
      };
      sources.thumbnail = [this](const std::string&, int, int) {
        // The image itself is empty; the height travels beside it and is what the "4K" in the
        // subtitle is derived from.
        return std::optional<Thumbnail>(Thumbnail{std::make_shared<RgbaImage>(), tallest});
      };
    }
    return build_panel(model, login, sources);
  }
};

TEST(PanelLayout, NoWallpaper) {
  Layout layout;
  const PanelTree tree = layout.build(PanelModel{});
  EXPECT_EQ(tree.height, 765);
  // The background comes first in the list so that the later nodes are painted over it, and it
  // spans the full content height.
  EXPECT_EQ(tree.nodes.front().frame, (Frame{0, 0, 400, 765}));
  // The whole list is compared, so order and repeats count too. In the setting rows the value is
  // drawn before its title, as with "0.0x" and "Playback speed".
  EXPECT_EQ(tree.label_texts(), (std::vector<std::string>{"NO WALLPAPER",
                                                          "No wallpaper",
                                                          "v0.2",
                                                          "Pick one in Corvane",
                                                          "Open Corvane",
                                                          "Ctrl+O",
                                                          "Start",
                                                          "Pomodoro",
                                                          "Start",
                                                          "Study mode",
                                                          "0.0x",
                                                          "Playback speed",
                                                          "Off",
                                                          "Wallpaper sound",
                                                          "—",
                                                          "Recent wallpapers",
                                                          "None",
                                                          "Active playlists",
                                                          "CPU: … · RAM: … MB",
                                                          "No active wallpaper",
                                                          "Off",
                                                          "Launch at login",
                                                          "Off",
                                                          "Pause when the computer is busy",
                                                          "Ctrl+,",
                                                          "Engine settings…",
                                                          "Ctrl+Q",
                                                          "Quit Corvane"}));
  ASSERT_NE(symbol(tree, "sparkles"), nullptr);
  EXPECT_EQ(symbol(tree, "sparkles")->alpha, 0.6);
  EXPECT_EQ(symbol(tree, "heart")->alpha, 0.4);
  EXPECT_EQ(symbol(tree, "shuffle")->color, colors::kMuted);
  EXPECT_EQ(symbol(tree, "shuffle")->alpha, 0.4);
  // No transport or favourite hits; the speed and sound rows are dimmed.
  EXPECT_EQ(actions(tree),
            (std::vector{Action::OpenApp, Action::TimerDiscreet, Action::TimerStudy,
                         Action::OpenLibrary, Action::OpenLibrary, Action::ToggleLogin,
                         Action::BusyPause, Action::OpenSettings, Action::Quit}));
  EXPECT_EQ(row_alpha(tree, *label(tree, "Playback speed")), 0.4);
  EXPECT_EQ(row_alpha(tree, *label(tree, "Wallpaper sound")), 0.4);
  EXPECT_EQ(row_alpha(tree, *label(tree, "Recent wallpapers")), 1.0);
  // Width-dependent places: the version after the title, the badge's right edge, row values.
  const Node& version = *label(tree, "v0.2");
  // The 12 characters of "No wallpaper" at size 17 measure 0.55 * 17 * 12 = 112.2, so the version
  // starts at 136.2 and shifts with the width of the title.
  EXPECT_DOUBLE_EQ(version.frame.x, 0.55 * 17 * 12 + 24);
  const Node& badge = *label(tree, "Ctrl+O");
  // The badge reaches 7 points past its text: the text ends at 367, the badge at 374.
  EXPECT_DOUBLE_EQ(badge.frame.x + badge.frame.w + 7, 374);
  const Node& speed = *label(tree, "0.0x");
  EXPECT_DOUBLE_EQ(speed.frame.x + speed.frame.w, 358);  // left of the chevron
  const Node& quit_key = *label(tree, "Ctrl+Q");
  EXPECT_DOUBLE_EQ(quit_key.frame.x + quit_key.frame.w, 378);
  EXPECT_EQ(tree.hits.back().key, 'q');
  // The last row runs from x 14 to 386, the same margin on both sides, and ends at y 755, 10
  // points above the bottom of the content.
  EXPECT_EQ(tree.hits.back().frame, (Frame{14, 721, 372, 34}));
}

TEST(PanelLayout, LiveVideoWithA4kPicture) {
  Layout layout;
  layout.tallest = 2160;
  PanelModel m = live_video();
  m.favorites = {"/media/ocean_waves-4k.mp4"};
  m.shuffle = true;
  m.hardware_decoding = true;
  const PanelTree tree = layout.build(m, true);
  EXPECT_EQ(tree.height, 765);
  EXPECT_NE(label(tree, "LIVE"), nullptr);
  // The title is the file name without its extension, with underscore and hyphen turned into
  // spaces.
  EXPECT_NE(label(tree, "ocean waves 4k"), nullptr);
  EXPECT_NE(label(tree, "Live • 4K"), nullptr);
  EXPECT_NE(label(tree, "Playing · hardware decoding"), nullptr);
  EXPECT_NE(label(tree, "Automatic"), nullptr);  // login on
  EXPECT_EQ(symbol(tree, "sparkles"), nullptr);
  // The hero is the one picture here, because this model lists no recents.
  EXPECT_EQ(std::count_if(tree.nodes.begin(), tree.nodes.end(),
                          [](const Node& n) { return n.kind == Node::Kind::Image; }),
            1);
  EXPECT_EQ(symbol(tree, "heart.fill")->color, colors::kAccent);
  EXPECT_EQ(symbol(tree, "shuffle")->color, colors::kAccent);
  EXPECT_EQ(symbol(tree, "restart"), nullptr);
  EXPECT_EQ(symbol(tree, "arrow.clockwise")->alpha, 0.9);
  EXPECT_EQ(symbol(tree, "pause.fill")->color, colors::kAccent);
  // The pill's dot is accent; the pill box fits the label.
  const auto pill_dot = std::find_if(tree.nodes.begin(), tree.nodes.end(), [](const Node& n) {
    // A box has no text to search by, so the dot is recognised by its exact frame.
    return n.kind == Node::Kind::Box && n.frame == Frame{32, 31, 8, 8};
  });
  ASSERT_NE(pill_dot, tree.nodes.end());
  EXPECT_EQ(pill_dot->color, colors::kAccent);
  // Transport hits exist with a current item, centred at 37.2 + 74.4 i in the card.
  const auto restart = std::find_if(tree.hits.begin(), tree.hits.end(),
                                    [](const HitArea& h) { return h.action == Action::Restart; });
  ASSERT_NE(restart, tree.hits.end());
  // Five buttons share the card's 372 points, 74.4 each, so the first centre lies 37.2 into a card
  // that starts at 14. Going back 20 from that centre gives 31.2.
  EXPECT_DOUBLE_EQ(restart->frame.x, 14 + 37.2 - 20);
  EXPECT_EQ(restart->tooltip, "Reiniciar");
  const HitArea* favourite = tree.hit_at(360, 180);
  ASSERT_NE(favourite, nullptr);
  EXPECT_EQ(favourite->action, Action::Favorite);
  // Same height as the heart but in the middle of the hero, which has no hit area of its own.
  EXPECT_EQ(tree.hit_at(200, 180), nullptr);
  // The speed and sound rows are probed 34 points apart, one row height, at the same place within
  // each row.
  EXPECT_EQ(tree.hit_at(200, 413)->action, Action::Speed);
  EXPECT_EQ(tree.hit_at(200, 447)->action, Action::Audio);  // sound not known yet: clickable
}

// A video whose still is not written yet: sparkles and the bare kind word; no thumbnail is asked
// for, so nothing is decoded.
TEST(PanelLayout, LiveVideoWithoutAStill) {
  FakeMeasurer measurer;
  auto sources = testing::plain_sources(measurer);
  int thumbnails = 0;
  sources.thumbnail = [&](const std::string&, int, int) -> std::optional<Thumbnail> {
    ++thumbnails;
    return std::nullopt;
  };
  PanelModel m = live_video();
  // Listing the current item as a recent gives the layout a second place that could ask for a
  // thumbnail, so the count covers the hero and the list.
  m.recents = {*m.current};
  const PanelTree tree = build_panel(m, false, sources);
  ASSERT_NE(symbol(tree, "sparkles"), nullptr);
  // The symbol is centred on the 400-point panel: 184 + 32 / 2 = 200.
  EXPECT_EQ(symbol(tree, "sparkles")->frame, (Frame{184, 72, 32, 32}));
  EXPECT_NE(label(tree, "Live"), nullptr);
  // The plain picture source names no file for the item, and without a file the thumbnail step is
  // skipped.
  EXPECT_EQ(thumbnails, 0);
}

TEST(PanelLayout, VersionLabel) {
  // A last component of zero is dropped, not a last digit of zero: "1.0" becomes "v1", while
  // "2.10" keeps its 10.
  const std::pair<const char*, const char*> cases[] = {
      {"0.2.0", "v0.2"}, {"1.0", "v1"}, {"0.2.1", "v0.2.1"}, {"2.10", "v2.10"}, {"3", "v3"}};
  for (const auto& [version, want] : cases) EXPECT_EQ(version_label(version), want) << version;
}

// Hardware decoding is named only when what plays really decodes so.
TEST(PanelLayout, StatusLineNamesHardwareDecodingOnlyWhenItIsUsed) {
  struct Case {
    const char* lang;
    bool hardware;
    std::string_view want;
  };
  const Case cases[] = {
      {"en", true, "Playing · hardware decoding"},
      {"en", false, "Playing"},
      {"de", true, "Wiedergabe · Hardware-Dekodierung"},
      {"de", false, "Wiedergabe"},
      {"ja", false, "再生中"},
  };
  for (const auto& c : cases) {
    PanelModel m = live_video();
    m.hardware_decoding = c.hardware;
    EXPECT_EQ(status_line(m, panel_texts(c.lang)), c.want) << c.lang;
  }
  // A still image has nothing to decode continuously, yet it shares the word for playing.
  PanelModel image;
  image.current = WallpaperItem{"/media/dunes.png", MediaKind::Image};
  EXPECT_EQ(status_line(image, panel_texts("en")), "Playing");
}

TEST(PanelLayout, PausedForUserAndLowBattery) {
  Layout layout;
  PanelModel m = live_video();
  m.paused = true;
  // The user's pause comes second here on purpose: the status text must pick it by rank, not by
  // position. Low battery still shows, as the ECO badge.
  m.pause_reasons = {PauseReason::LowBattery, PauseReason::User};
  const PanelTree tree = layout.build(m);
  EXPECT_NE(label(tree, "PAUSED"), nullptr);
  EXPECT_NE(label(tree, "Paused · you paused it"), nullptr);
  EXPECT_NE(label(tree, "ECO"), nullptr);
  EXPECT_EQ(symbol(tree, "play.fill")->color, colors::kAccent);
  const auto play = std::find_if(tree.hits.begin(), tree.hits.end(),
                                 [](const HitArea& h) { return h.action == Action::PlayPause; });
  EXPECT_EQ(play->tooltip, "Reanudar");
  const Node& eco = *label(tree, "ECO");
  // ECO keeps the same right edge as the shortcut badges, 374, whatever the width of its text.
  EXPECT_DOUBLE_EQ(eco.frame.x + eco.frame.w + 7, 374);
  // The status dot is the box 6 points wide; the pill's dot is 8.
  const auto status_dot = std::find_if(tree.nodes.begin(), tree.nodes.end(), [](const Node& n) {
    return n.kind == Node::Kind::Box && n.frame.w == 6;
  });
  EXPECT_EQ(status_dot->color, colors::kAmber);
}

TEST(PanelLayout, RunningTimer) {
  Layout layout;
  PanelModel m = live_video();
  TimerSnapshot timer;
  // The clock of the plain sources stands at 1000, so 1500 seconds remain and the time label reads
  // 25:00.
  timer.ends_at_unix = 1000 + 25 * 60;
  m.timer = timer;
  const PanelTree tree = layout.build(m);
  // The timer's block is 6 points shorter than the two start buttons it replaces: 765 becomes 759.
  EXPECT_EQ(tree.height, 759);
  // An absent label has index -1, so this must hold before the indices are used on the node list.
  ASSERT_GE(tree.phase_label, 0);
  EXPECT_EQ(tree.nodes[tree.phase_label].text, "Focus 1 of 4");
  EXPECT_EQ(tree.nodes[tree.time_label].text, "25:00");
  EXPECT_TRUE(tree.nodes[tree.time_label].tabular);
  // Toggle, skip and stop sit side by side at one height; the third is told by its tooltip.
  EXPECT_EQ(tree.hit_at(280, 350)->action, Action::TimerToggle);
  EXPECT_EQ(tree.hit_at(310, 350)->action, Action::TimerSkip);
  EXPECT_EQ(tree.hit_at(350, 350)->tooltip, "Detener");
  EXPECT_EQ(label(tree, "Study mode"), nullptr);
}

TEST(PanelLayout, FourRecentsWithTheCurrentOne) {
  Layout layout;
  PanelModel m = live_video();
  // The doubled slash in the second path must not hide that it is the current item, since paths
  // are compared by their components.
  m.recents = {{"/media/first.png", MediaKind::Image},
               {"/media//ocean_waves-4k.mp4", MediaKind::Video},
               {"/media/third.mp4", MediaKind::Video},
               {"/media/fourth.mp4", MediaKind::Video}};
  const PanelTree tree = layout.build(m);
  // Three of the four recents get a row of 36 points each: 765 + 108 = 873.
  EXPECT_EQ(tree.height, 765 + 3 * 36);
  // The count in the header covers the full list, including the fourth entry that gets no row.
  EXPECT_NE(label(tree, "4"), nullptr);
  EXPECT_EQ(label(tree, "fourth"), nullptr);
  const Node& marker = *label(tree, "On screen");
  EXPECT_DOUBLE_EQ(marker.frame.x + marker.frame.w, 378);
  std::vector<std::optional<int>> tags;
  for (const auto& hit : tree.hits)
    if (hit.action == Action::ApplyRecent) tags.push_back(hit.tag);
  // Tags are positions in the model's recents, not in the clickable rows. The item on screen has
  // no hit area, which leaves 0 and 2 rather than 0 and 1.
  EXPECT_EQ(tags, (std::vector<std::optional<int>>{0, 2}));
  const Node& first = *label(tree, "first");
  EXPECT_EQ(first.frame.x, 62);
  // The text is centred in its row: a line at size 13 is 1.2 * 13 = 15.6 high, which leaves 10.2
  // above it in the row that starts at 498.
  EXPECT_DOUBLE_EQ(first.frame.y, 498 + (36 - 1.2 * 13) / 2);
}

TEST(PanelLayout, ItemTexts) {
  const auto& en = panel_texts("en");
  const std::vector<std::pair<std::string, std::string>> titles{{"/d/named.mp4", "Aurora"}};
  struct Case {
    std::optional<WallpaperItem> item;
    std::optional<std::int64_t> height;
    std::pair<std::string, std::string> want;
  };
  // Thirty-two hex digits in either case count as a generated name and are replaced by the catalog
  // title.
  const std::string hex32 = "/c/0123456789abcdef0123456789ABCDEF.mp4";
  // A shorter run of hex digits is an ordinary file name and is shown as it is.
  const std::string hex23 = "/c/0123456789abcdef01234.mp4";
  // Heights fall to the step below, so 1200 reads 1080p, and without an item the height is
  // ignored. A known title wins over the file name. Just the last extension is cut, the leading
  // dot of ".hidden" does not start one, and "/" has no name left, so it gets the catalog title.
  const Case cases[] = {
      {std::nullopt, 1080, {"No wallpaper", "Pick one in Corvane"}},
      {WallpaperItem{hex32, MediaKind::Video}, 2160, {"Catalog wallpaper", "Live • 4K"}},
      {WallpaperItem{hex23, MediaKind::Video}, 1440, {"0123456789abcdef01234", "Live • 1440p"}},
      {WallpaperItem{"/d/named.mp4", MediaKind::Video}, 1200, {"Aurora", "Live • 1080p"}},
      {WallpaperItem{"/d/a_b-c.d.png", MediaKind::Image}, 720, {"a b c.d", "Still • 720p"}},
      {WallpaperItem{"/d/.hidden", MediaKind::Image}, std::nullopt, {".hidden", "Still"}},
      {WallpaperItem{"/", MediaKind::Image}, std::nullopt, {"Catalog wallpaper", "Still"}},
  };
  for (const auto& c : cases) EXPECT_EQ(item_texts(c.item, c.height, en, titles), c.want);
}

TEST(PanelLayout, SceneMenu) {
  PanelModel m;
  m.scenes = {{"a", "scenes.night"}, {"b", "Mine"}};
  // One effect for two scenes: the second scene has no entry and must show its bare name.
  m.scene_effects = {{1.5, true, 2}};
  m.scene_choice = "b";
  m.ui_language = "de";
  const auto items = scene_menu(m, testing::empty_env());
  // The automatic entry, the separator and the two scenes.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].title, "Automatisch");
  EXPECT_FALSE(items[0].checked);
  // The built-in name is translated and the speed follows it. Overlay style 2 means none, so it
  // adds nothing.
  EXPECT_EQ(items[2].title, "Nacht — 1.5×");
  EXPECT_EQ(items[3].title, "Mine");
  EXPECT_TRUE(items[3].checked);
  // The tag is the scene's position in the model, not in the menu, where the first two places are
  // taken.
  EXPECT_EQ(items[3].tag, 1);
}

// The menu as drawn: rows and the separator stacked between the margins, a check before the
// chosen scene, one hit per item with its tag, the highlight behind the hovered row only.
TEST(PanelLayout, SceneMenuTree) {
  FakeMeasurer measurer;
  const std::vector<SceneMenuItem> items{
      {"Automatic", false, -1}, {"", false, -1}, {"Night — 1.5×", false, 0}, {"Mine", true, 1}};
  // The hovered index counts the separator, so 2 is the "Night" row.
  const PanelTree tree = scene_menu_tree(items, measurer, 2);
  EXPECT_EQ(tree.width, 180);  // the short titles need less
  // Margins of 5, three rows of 26 and a separator of 9 add up to 97.
  EXPECT_EQ(tree.height, 5 + 26 + 9 + 26 + 26 + 5);
  EXPECT_EQ(tree.label_texts(), (std::vector<std::string>{"Automatic", "Night — 1.5×", "Mine"}));
  ASSERT_EQ(tree.hits.size(), 3u);
  EXPECT_EQ(tree.hit_at(90, 5 + 13)->tag, -1);
  EXPECT_EQ(tree.hit_at(90, 5 + 26 + 4), nullptr);  // the separator chooses nothing
  EXPECT_EQ(tree.hit_at(90, 5 + 26 + 9 + 13)->tag, 0);
  EXPECT_EQ(tree.hit_at(90, 5 + 26 + 9 + 26 + 13)->tag, 1);
  EXPECT_EQ(tree.hit_at(90, 5 + 26 + 9 + 26 + 13)->action, Action::ChooseScene);
  ASSERT_NE(symbol(tree, "checkmark"), nullptr);
  // The chosen row starts at 66 and the check sits 6 below its top, at 72.
  EXPECT_EQ(symbol(tree, "checkmark")->frame.y, 5 + 26 + 9 + 26 + 6);
  // The highlight is told from other boxes by its colour together with its corner radius.
  const auto highlights = std::count_if(tree.nodes.begin(), tree.nodes.end(), [](const Node& n) {
    return n.kind == Node::Kind::Box && n.color == colors::kRing && n.radius == 5;
  });
  EXPECT_EQ(highlights, 1);

  // Eighty letters need more than the widest menu, so the width stops at 400 and the label has to
  // fit into the 354 points left beside the insets.
  const std::vector<SceneMenuItem> long_title{{std::string(80, 'x'), false, 0}};
  const PanelTree wide = scene_menu_tree(long_title, measurer, std::nullopt);
  EXPECT_EQ(wide.width, 400);
  EXPECT_LE(label(wide, long_title[0].title)->frame.w, 400 - 32 - 14);
}

}  // namespace
}  // namespace panel
