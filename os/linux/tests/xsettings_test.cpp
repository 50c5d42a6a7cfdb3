// The XSETTINGS property read in both byte orders, every setting type, and the bytes a broken
// manager might leave; the theme names that count as dark.

// GoogleTest before Xlib, whose macros (None, Bool) would break it.
// clang-format off
#include <gtest/gtest.h>
#include "os/linux/desktop_appearance.h"
// clang-format on

#include <cstdint>
#include <string>

namespace {

using os::linux_x11::parse_xsettings;
using os::linux_x11::XSettingColour;
using os::linux_x11::XSettingValue;

// Builds the property's bytes in one byte order, as a manager writes them.
class Property {
 public:
  explicit Property(bool big_endian) : big_(big_endian) {
    bytes_ += static_cast<char>(big_endian ? 1 : 0);
    bytes_ += std::string(3, '\0');
  }
  Property& number(std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) {
      const int shift = 8 * (big_ ? size - 1 - i : i);
      bytes_ += static_cast<char>(value >> shift & 0xFF);
    }
    return *this;
  }
  Property& padded(const std::string& text) {
    bytes_ += text;
    bytes_ += std::string((4 - text.size() % 4) % 4, '\0');
    return *this;
  }
  Property& head(std::uint8_t type, const std::string& name) {
    return number(type, 1).number(0, 1).number(name.size(), 2).padded(name).number(7, 4);
  }
  std::string bytes() const { return bytes_; }

 private:
  bool big_;
  std::string bytes_;
};

// Serial 42 and three settings: a string, an int and a colour.
std::string three_settings(bool big_endian) {
  Property p(big_endian);
  p.number(42, 4).number(3, 4);
  p.head(1, "Net/ThemeName").number(12, 4).padded("Adwaita-dark");
  p.head(0, "Xft/DPI").number(static_cast<std::uint32_t>(-98304), 4);
  p.head(2, "Gtk/Colour").number(1, 2).number(2, 2).number(3, 2).number(4, 2);
  return p.bytes();
}

TEST(XSettings, ReadsEveryTypeInBothByteOrders) {
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "MSB first" : "LSB first");
    const auto settings = parse_xsettings(three_settings(big));
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->serial, 42u);
    EXPECT_EQ(settings->values,
              (std::map<std::string, XSettingValue>{
                  {"Net/ThemeName", std::string("Adwaita-dark")},
                  {"Xft/DPI", std::int32_t{-98304}},
                  // On the wire: red, blue, green, alpha.
                  {"Gtk/Colour", XSettingColour{1, 3, 2, 4}}}));
  }
}

TEST(XSettings, BytesCutShortOrMalformedAreNoSettings) {
  const std::string whole = three_settings(false);
  for (std::size_t cut = 0; cut < whole.size(); ++cut)
    EXPECT_FALSE(parse_xsettings(whole.substr(0, cut))) << "cut at " << cut;
  std::string bad_order = whole;
  bad_order[0] = 2;
  EXPECT_FALSE(parse_xsettings(bad_order));
  Property unknown_type(false);
  unknown_type.number(1, 4).number(1, 4).head(3, "X/Y").number(0, 4);
  EXPECT_FALSE(parse_xsettings(unknown_type.bytes()));
  Property none(true);
  EXPECT_EQ(parse_xsettings(none.number(5, 4).number(0, 4).bytes())->values.size(), 0u);
}

TEST(XSettings, ThemeNamesThatSayDarkInAnyCase) {
  for (const char* dark : {"Adwaita-dark", "Nordic-DARKER", "Dark", "Yaru-Dark-blue"})
    EXPECT_TRUE(os::linux_x11::theme_is_dark(dark)) << dark;
  for (const char* light : {"Adwaita", "", "HighContrast", "Dar-k"})
    EXPECT_FALSE(os::linux_x11::theme_is_dark(light)) << light;
}

}  // namespace
