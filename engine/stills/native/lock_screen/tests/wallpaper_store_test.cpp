/*
 * Checks the edits to the property list that says which provider draws the desktop ("Desktop") and
 * the lock screen's idle picture ("Idle"). Small builders put such a list together as XML, and the
 * readers below them look up a provider or a string by its keys. The first tests edit parsed lists
 * in memory. The later ones go through Index.plist: point_store keeps a backup before its first
 * edit, and restore_store takes displays back from it one by one or all at once, after which the
 * backup is gone.
 */
#include "engine/stills/native/lock_screen/wallpaper_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/stills/native/lock_screen/extension_config.h"
#include "engine/stills/native/lock_screen/tests/lock_fixture.h"

namespace {

using lock_screen::Plist;
using lock_test::LockTest;
using testing::ElementsAre;

// A fixed time keeps the edits independent of the clock.
const auto kTime = std::chrono::system_clock::from_time_t(1700000000);
constexpr const char* kExt = "app.corvane.ui.wallpaper-extension";

// Builds the dictionary that belongs under "Desktop" or "Idle", with one provider in its list of
// choices. The options are a data value whose content does not matter here. The tests only look at
// whether it is carried over.
std::string choice(const std::string& provider, bool options = true) {
  return "<dict><key>Content</key><dict><key>Choices</key><array><dict><key>Provider</"
         "key><string>" +
         provider + "</string></dict></array>" +
         (options ? "<key>EncodedOptionValues</key><data>AAE=</data>" : "") + "</dict></dict>";
}
// An empty name leaves that half out. "Idle" is built without options and "Desktop" with them, so
// one entry covers both ways an edit has to treat them.
std::string entry(const std::string& desktop, const std::string& idle) {
  std::string e = "<dict>";
  if (!desktop.empty()) e += "<key>Desktop</key>" + choice(desktop);
  if (!idle.empty()) e += "<key>Idle</key>" + choice(idle, false);
  return e + "</dict>";
}
std::string plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + body +
         "</dict></plist>";
}
// A parse failure is recorded without ending the test, and the caller goes on with an empty Plist.
// The result owns its nodes, so it has to outlive the pointers taken from it.
Plist parse(const std::string& text) {
  auto p = lock_screen::parse_plist(text);
  EXPECT_TRUE(p);
  return p ? std::move(*p) : Plist();
}
// The provider at a path of dictionary keys ending in a choice.
std::optional<std::string> provider_at(plist_t root, std::initializer_list<const char*> keys) {
  plist_t node = root;
  for (const char* k : keys) {
    // A key that is missing or leads to something other than a dictionary gives no provider, so a
    // test can compare the result without checking each level.
    if (node == nullptr || plist_get_node_type(node) != PLIST_DICT) return std::nullopt;
    node = plist_dict_get_item(node, k);
  }
  return lock_screen::choice_provider(node);
}
// The node belongs to root and must not be freed. A missing key gives a null pointer, which is
// passed on through the remaining keys.
plist_t at(plist_t root, std::initializer_list<const char*> keys) {
  for (const char* k : keys) root = root ? plist_dict_get_item(root, k) : nullptr;
  return root;
}
std::string string_at(plist_t root, std::initializer_list<const char*> keys) {
  plist_t n = at(root, keys);
  // The marker stands for a missing node and for one that is not a string, so the comparison fails
  // with readable text.
  if (n == nullptr || plist_get_node_type(n) != PLIST_STRING) return "<none>";
  std::uint64_t len = 0;
  const char* text = plist_get_string_ptr(n, &len);
  // libplist keeps ownership of the text, so it is copied, with the length it reports.
  return std::string(text, len);
}

// The identifiers that the display ids 1 and 2 lead to. They are the keys under "Displays".
const std::string kU1 = "B80C8FEF-A677-5340-85FB-2C162D75DF03";
const std::string kU2 = "334B6B31-12A2-5BFC-BF4F-870C0954B343";

TEST(WallpaperStore, DisplayUuidsFromDecimalIds) {
  // Only decimal numbers that fit 32 bits count, with an optional plus sign: 4294967295 is the
  // largest, and 4294967296 is left out like "1x" and "-1". What cannot be read is skipped, and
  // the rest keeps its order.
  EXPECT_THAT(lock_screen::display_uuids(
                  {"1", "screen-1", "+2", "-1", "+", "", "4294967296", "4294967295", "1x"}),
              ElementsAre(kU1, kU2, "D6B9318E-2D93-5FA2-BDB2-A1F6CF1A46F9"));
}

TEST(WallpaperStore, PointingEdits) {
  // A new display entry is a copy of SystemDefault with "Type"; options are carried or "$null".
  Plist root = parse(plist("<key>SystemDefault</key>" + entry("sys", "")));
  // The result tells whether the list was changed. SystemDefault has only a "Desktop" here, so the
  // new display's "Idle" has to be made up.
  EXPECT_TRUE(lock_screen::point_store_at_extension(root.get(), {kU1}, false, kTime));
  EXPECT_EQ(provider_at(root.get(), {"Displays", kU1.c_str(), "Desktop"}), kExt);
  EXPECT_EQ(provider_at(root.get(), {"Displays", kU1.c_str(), "Idle"}), kExt);
  EXPECT_EQ(string_at(root.get(), {"Displays", kU1.c_str(), "Type"}), "individual");
  // The options came with the copied "Desktop" and stay a data value. "Idle" had none to carry and
  // gets the text "$null".
  EXPECT_EQ(plist_get_node_type(at(root.get(), {"Displays", kU1.c_str(), "Desktop", "Content",
                                                "EncodedOptionValues"})),
            PLIST_DATA);
  EXPECT_EQ(
      string_at(root.get(), {"Displays", kU1.c_str(), "Idle", "Content", "EncodedOptionValues"}),
      "$null");
  EXPECT_EQ(string_at(root.get(), {"Displays", kU1.c_str(), "Idle", "Content", "Shuffle"}),
            "$null");
  // Only one display: the default stays.
  EXPECT_EQ(provider_at(root.get(), {"SystemDefault", "Desktop"}), "sys");
  // Twice: nothing changes.
  EXPECT_FALSE(lock_screen::point_store_at_extension(root.get(), {kU1}, false, kTime));

  // Covering every screen: defaults, every space's default, AllSpacesAndDisplays ("Desktop" only
  // when it has one); spaces get no new display entries.
  Plist all =
      parse(plist("<key>AllSpacesAndDisplays</key>" + entry("", "a") + "<key>SystemDefault</key>" +
                  entry("s", "s") + "<key>Spaces</key><dict><key>S1</key><dict><key>Default</key>" +
                  entry("d", "d") + "<key>Displays</key><dict><key>" + kU2 + "</key>" +
                  entry("x", "x") + "</dict></dict></dict>"));
  EXPECT_TRUE(lock_screen::point_store_at_extension(all.get(), {kU2}, true, kTime));
  plist_t r = all.get();
  EXPECT_EQ(provider_at(r, {"AllSpacesAndDisplays", "Idle"}), kExt);
  // Only the provider of a half that exists is replaced in this entry, so no "Desktop" may appear
  // in it.
  EXPECT_EQ(at(r, {"AllSpacesAndDisplays", "Desktop"}), nullptr);
  EXPECT_EQ(provider_at(r, {"SystemDefault", "Desktop"}), kExt);
  EXPECT_EQ(provider_at(r, {"Spaces", "S1", "Default", "Idle"}), kExt);
  EXPECT_EQ(provider_at(r, {"Spaces", "S1", "Displays", kU2.c_str(), "Desktop"}), kExt);
  EXPECT_EQ(at(r, {"Spaces", "S1", "Displays", kU1.c_str()}), nullptr);
  EXPECT_TRUE(lock_screen::store_uses_extension(r));
}

// An entry goes back to exactly the halves its backup has. "Desktop" gets its old provider, and
// "Idle", which the backup lacks, is removed.
TEST(WallpaperStore, RestoringEntries) {
  Plist current = parse(plist("<key>E</key>" + entry(kExt, kExt)));
  Plist backup = parse(plist("<key>E</key>" + entry("old", "")));
  // Points into current, so the edit made through e shows up in the same list.
  plist_t e = plist_dict_get_item(current.get(), "E");
  EXPECT_TRUE(lock_screen::restore_entry(e, plist_dict_get_item(backup.get(), "E")));
  EXPECT_EQ(provider_at(e, {"Desktop"}), "old");
  EXPECT_EQ(plist_dict_get_item(e, "Idle"), nullptr);
  // Without a backup entry the call reports that nothing was restored.
  EXPECT_FALSE(lock_screen::restore_entry(e, nullptr));
}

using WallpaperStoreFiles = LockTest;

TEST_F(WallpaperStoreFiles, BackupPointAndRestoreThroughTheFiles) {
  const std::string original = plist("<key>SystemDefault</key>" + entry("sys", "sys"));
  const auto store = data() / "wallpaper-store/Index.plist";
  write(store, original);
  std::filesystem::create_directories(lock_dir());

  // point_store takes screen ids and works out the identifiers itself, while restore_store below
  // is given the identifiers.
  ASSERT_TRUE(lock_screen::point_store(lock_dir(), {"1", "2"}, false, false));
  // The backup is compared as text, so it has to be the store as it was and not a list parsed and
  // written again.
  EXPECT_EQ(read(lock_dir() / "original-index.plist"), original);
  Plist pointed = parse(read(store));
  EXPECT_EQ(provider_at(pointed.get(), {"Displays", kU1.c_str(), "Idle"}), kExt);
  // A second install keeps the first backup.
  ASSERT_TRUE(lock_screen::point_store(lock_dir(), {"1"}, false, false));
  EXPECT_EQ(read(lock_dir() / "original-index.plist"), original);

  // Restoring one display keeps the other pointing and the backup.
  auto one = lock_screen::restore_store(lock_dir(), std::vector<std::string>{kU1});
  ASSERT_TRUE(one);
  // The value inside the result tells whether something was restored. The result as a whole only
  // says that no error occurred.
  EXPECT_TRUE(*one);
  Plist after = parse(read(store));
  EXPECT_EQ(provider_at(after.get(), {"Displays", kU2.c_str(), "Idle"}), kExt);
  // The backup has no entry for this display, so nothing that points at the extension may be left
  // under it.
  EXPECT_EQ(plist_dict_get_item(at(after.get(), {"Displays", kU1.c_str()}), "Idle"), nullptr);
  // The second display still depends on the backup, so it must not go yet.
  EXPECT_TRUE(std::filesystem::exists(lock_dir() / "original-index.plist"));

  auto all = lock_screen::restore_store(lock_dir(), std::nullopt);
  ASSERT_TRUE(all);
  EXPECT_TRUE(*all);
  // The parsed list is a temporary that lives until the end of this statement, long enough for the
  // pointer passed on.
  EXPECT_FALSE(lock_screen::store_uses_extension(parse(read(store)).get()));
  // With everything restored the backup goes too. Since an existing one is kept by the next
  // install, it would otherwise outlast later changes by the user.
  EXPECT_FALSE(std::filesystem::exists(lock_dir() / "original-index.plist"));
  // Nothing left to do.
  auto again = lock_screen::restore_store(lock_dir(), std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
}

TEST_F(WallpaperStoreFiles, AStoreAlreadyPointingIsNeverTheBackup) {
  const auto store = data() / "wallpaper-store/Index.plist";
  // Both entries name the extension already, as after an install whose backup is gone. Saving this
  // store as the original would make a restore point at the extension again.
  write(store, plist("<key>AllSpacesAndDisplays</key>" + entry(kExt, kExt) +
                     "<key>SystemDefault</key>" + entry("", kExt)));
  std::filesystem::create_directories(lock_dir());
  ASSERT_TRUE(lock_screen::point_store(lock_dir(), {"1"}, false, false));
  EXPECT_FALSE(std::filesystem::exists(lock_dir() / "original-index.plist"));

  // The made-up backup: "Idle" goes back to provider "default", the rest is removed.
  auto restored = lock_screen::restore_store(lock_dir(), std::nullopt);
  ASSERT_TRUE(restored);
  EXPECT_TRUE(*restored);
  Plist after = parse(read(store));
  EXPECT_EQ(provider_at(after.get(), {"AllSpacesAndDisplays", "Idle"}), "default");
  EXPECT_EQ(provider_at(after.get(), {"SystemDefault", "Idle"}), "default");
  EXPECT_EQ(at(after.get(), {"AllSpacesAndDisplays", "Desktop"}), nullptr);
  EXPECT_FALSE(lock_screen::store_uses_extension(after.get()));
}

TEST_F(WallpaperStoreFiles, MissingStoreAndUnresolvableScreens) {
  std::filesystem::create_directories(lock_dir());
  // Not a decimal id, so it gives no identifier and the call has nothing to point. It fails only
  // after the store and its backup have been written.
  auto unresolved = lock_screen::point_store(lock_dir(), {"screen-1"}, false, false);
  ASSERT_FALSE(unresolved);
  // The store is first written as the system's default, which becomes the backup.
  EXPECT_EQ(unresolved.error(), "could not resolve display UUIDs for target screens");
  Plist backup = parse(read(lock_dir() / "original-index.plist"));
  EXPECT_EQ(provider_at(backup.get(), {"SystemDefault", "Idle"}), "default");
  // Covering every screen needs no UUID.
  ASSERT_TRUE(lock_screen::point_store(lock_dir(), {"screen-1"}, true, false));
  // The same screen name works this time because the defaults are changed, and those need no
  // display key.
  Plist store = parse(read(data() / "wallpaper-store/Index.plist"));
  EXPECT_EQ(provider_at(store.get(), {"SystemDefault", "Idle"}), kExt);

  // An unreadable store is an error for the caller and is not treated like a missing one, which
  // would be replaced by the default.
  write(data() / "wallpaper-store/Index.plist", "not a plist");
  auto broken = lock_screen::point_store(lock_dir(), {"1"}, false, false);
  ASSERT_FALSE(broken);
  // Searching backwards from position 0 finds the text only at the very start, so this compares
  // the prefix and leaves the parser's own words open.
  EXPECT_EQ(broken.error().rfind("parsing Index.plist: ", 0), 0u);
}

}  // namespace
