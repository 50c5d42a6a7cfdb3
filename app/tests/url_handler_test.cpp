#include "app/core/url_handler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using app::url_handler::with_default_handlers;

constexpr const char* kOurs =
    "x-scheme-handler/kestara=dev.kestara.kestara-ui.desktop\n"
    "x-scheme-handler/corvane=dev.kestara.kestara-ui.desktop\n";

TEST(UrlHandler, EntryStartsOurExecutableWithTheLink) {
  EXPECT_EQ(*app::url_handler::render_entry("/opt/My Apps/kestara-ui"),
            "[Desktop Entry]\nType=Application\nName=Corvane\n"
            "Exec=\"/opt/My Apps/kestara-ui\" %u\nTerminal=false\nNoDisplay=true\n"
            "MimeType=x-scheme-handler/kestara;x-scheme-handler/corvane;\n");
  EXPECT_FALSE(app::url_handler::render_entry("/opt/a\nb"));
}

TEST(UrlHandler, DefaultsAreAddedOnlyForSchemesWithoutOne) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"empty list", "", std::string("[Default Applications]\n") + kOurs},
      {"other section only", "[Added Associations]\na=b.desktop",
       std::string("[Added Associations]\na=b.desktop\n\n[Default Applications]\n") + kOurs},
      {"section with other types",
       "[Default Applications]\ntext/html=web.desktop\n\n[Added Associations]\nx=y\n",
       std::string("[Default Applications]\ntext/html=web.desktop\n") + kOurs +
           "\n[Added Associations]\nx=y\n"},
      {"the user's own choice for one scheme",
       "[Default Applications]\nx-scheme-handler/kestara=mine.desktop\n",
       "[Default Applications]\nx-scheme-handler/kestara=mine.desktop\n"
       "x-scheme-handler/corvane=dev.kestara.kestara-ui.desktop\n"},
      {"both present", std::string("[Default Applications]\n") + kOurs,
       std::string("[Default Applications]\n") + kOurs},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(with_default_handlers(c.before), c.after) << c.name;
    EXPECT_EQ(with_default_handlers(c.after), c.after) << c.name << " (a second run)";
  }
}

TEST(UrlHandler, RegisteringRewritesOnlyWhatDiffers) {
  const fs::path root = fs::temp_directory_path() / ("url-handler-" + std::to_string(::getpid()));
  const app::url_handler::Places places{(root / "share/applications").string(),
                                        (root / "config/mimeapps.list").string()};
  const fs::path entry = root / "share/applications/dev.kestara.kestara-ui.desktop";
  ASSERT_TRUE(app::url_handler::register_handler(places, "/opt/kestara-ui"));
  const auto first = fs::last_write_time(entry);
  fs::last_write_time(entry, first - std::chrono::hours(1));
  ASSERT_TRUE(app::url_handler::register_handler(places, "/opt/kestara-ui"));
  EXPECT_EQ(fs::last_write_time(entry), first - std::chrono::hours(1)) << "same text: untouched";
  ASSERT_TRUE(app::url_handler::register_handler(places, "/usr/bin/kestara-ui"));
  std::ifstream in(entry);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("Exec=\"/usr/bin/kestara-ui\" %u\n"), std::string::npos);
  std::ifstream list(places.mimeapps_list);
  std::stringstream mime;
  mime << list.rdbuf();
  EXPECT_EQ(mime.str(), std::string("[Default Applications]\n") + kOurs);
  fs::remove_all(root);
}

}  // namespace
