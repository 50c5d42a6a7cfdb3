/*
 * Checks how the per-user directories follow from HOME and the XDG variables. Each table row
 * supplies five variable values and the directories expected from them, and one loop pass applies
 * the row and queries every function under test.
 */
#include "common/user_dirs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "common/fs/tests/env_var.h"

namespace {

// An absent optional means no value among the inputs and no directory among the results. data_dir
// is a plain string because that lookup must succeed in every row.
struct Case {
  std::optional<std::string> home, data, state, config, cache;
  std::string data_dir;  // expected, or "" for the runtime-directory fallback
  std::optional<std::string> log_dir, autostart_dir, cache_home;
};

TEST(UserDirs, FollowXdgThenHome) {
  const Case cases[] = {
      {"/h", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "/h/.local/share/kestara",
       "/h/.local/state/kestara", "/h/.config/autostart", "/h/.cache"},
      {"/h", "/d", "/s", "/c", "/k", "/d/kestara", "/s/kestara", "/c/autostart", "/k"},
      // Empty and relative values count as unset.
      {"/h", "", "rel", "", "rel", "/h/.local/share/kestara", "/h/.local/state/kestara",
       "/h/.config/autostart", "/h/.cache"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "", std::nullopt,
       std::nullopt, std::nullopt},
      {"relative", "/d", std::nullopt, std::nullopt, std::nullopt, "/d/kestara", std::nullopt,
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Named objects last until the end of the pass, so the values are in place for all the calls
    // below.
    EnvVar home("HOME", c.home), data("XDG_DATA_HOME", c.data), state("XDG_STATE_HOME", c.state),
        config("XDG_CONFIG_HOME", c.config), cache("XDG_CACHE_HOME", c.cache);
    SCOPED_TRACE(c.home.value_or("<no HOME>") + " " + c.data.value_or("<no data>"));
    auto data_dir = user_dirs::data_dir();
    ASSERT_TRUE(data_dir) << data_dir.error();
    if (c.data_dir.empty()) {
      // The path must end in "/kestara", which is 8 bytes long, and hold "kestara-" as well. In
      // "/tmp/kestara-1000/kestara" the last match is at 17, and the size is 25.
      EXPECT_EQ(data_dir->rfind("/kestara"), data_dir->size() - 8) << *data_dir;
      EXPECT_NE(data_dir->find("kestara-"), std::string::npos) << *data_dir;
    } else {
      EXPECT_EQ(*data_dir, c.data_dir);
    }
    EXPECT_EQ(user_dirs::log_dir(), c.log_dir);
    EXPECT_EQ(user_dirs::autostart_dir(), c.autostart_dir);
    EXPECT_EQ(user_dirs::cache_home(), c.cache_home);
    // The extension's folder follows the data folder but never falls back to the runtime dir.
    const auto documents = user_dirs::extension_documents();
    if (c.data_dir.empty()) {
      EXPECT_EQ(documents, std::nullopt);
    } else {
      EXPECT_EQ(documents,
                c.data_dir + "/containers/app.corvane.ui.wallpaper-extension/Data/Documents");
    }
  }
}

}  // namespace
