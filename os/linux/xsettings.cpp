/*
 * Turns the settings manager's binary property into a map of named values and keeps that map
 * current. A change of the selection's owner leads to a new lookup of the owner's window, and a
 * change of the property on that window to a new read; both handlers then call `changed_`. Parsing
 * is all or nothing, so a property that cannot be read whole leaves no settings. The handlers
 * capture the watch, so its destructor removes them.
 */
#include "os/linux/xsettings.h"

#include <X11/extensions/Xfixes.h>

#include <string>

#include "os/linux/x11_backend.h"

namespace os::linux_x11 {
namespace {

enum : std::uint8_t { kSettingInt = 0, kSettingString = 1, kSettingColour = 2 };

// Reads the manager's numbers in the byte order that its first byte names.
class SettingsReader {
 public:
  SettingsReader(std::string_view bytes, bool big_endian) : bytes_(bytes), big_(big_endian) {}

  // A failed skip moves nothing, so `at_` never passes the end and the subtraction cannot wrap.
  bool skip(std::size_t count) {
    if (bytes_.size() - at_ < count) return false;
    at_ += count;
    return true;
  }

  template <typename Number>
  std::optional<Number> number() {
    if (bytes_.size() - at_ < sizeof(Number)) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof(Number); ++i) {
      // Takes the most significant byte first in either order: the little-endian bytes 2C 01 are
      // read as 01, then 2C, which gives 300.
      const auto byte = static_cast<std::uint8_t>(bytes_[at_ + (big_ ? i : sizeof(Number) - 1 - i)]);
      value = value << 8 | byte;
    }
    at_ += sizeof(Number);
    return static_cast<Number>(value);
  }

  // `length` bytes, then the padding to a multiple of four.
  std::optional<std::string> padded_text(std::size_t length) {
    if (bytes_.size() - at_ < length) return std::nullopt;
    std::string text(bytes_.substr(at_, length));
    at_ += length;
    // A length of 5 is followed by 3 bytes of padding, a length of 8 by none; padding that is cut
    // off fails the read too.
    if (!skip((4 - length % 4) % 4)) return std::nullopt;
    return text;
  }

 private:
  std::string_view bytes_;
  bool big_;
  std::size_t at_ = 0;
};

std::optional<XSettingValue> read_setting_value(SettingsReader& in, std::uint8_t type) {
  switch (type) {
    case kSettingInt:
      return in.number<std::int32_t>();
    case kSettingString: {
      const auto length = in.number<std::uint32_t>();
      if (!length) return std::nullopt;
      return in.padded_text(*length);
    }
    case kSettingColour: {
      // The order on the wire is red, blue, green, alpha.
      const auto red = in.number<std::uint16_t>(), blue = in.number<std::uint16_t>(),
                 green = in.number<std::uint16_t>(), alpha = in.number<std::uint16_t>();
      // A number that fails does not advance, so the ones after it fail as well: when alpha is
      // there, the other three are.
      if (!alpha) return std::nullopt;
      return XSettingColour{*red, *green, *blue, *alpha};
    }
  }
  // The size of an unknown type's value is not known, so the next setting could not be found; the
  // caller gives up the whole parse.
  return std::nullopt;
}

}  // namespace

std::optional<XSettings> parse_xsettings(std::string_view bytes) {
  if (bytes.empty() || static_cast<std::uint8_t>(bytes[0]) > MSBFirst) return std::nullopt;
  SettingsReader in(bytes, bytes[0] == MSBFirst);
  // Passes the byte-order byte and the three after it. The result can be ignored: with fewer than
  // four bytes the two reads below fail as well.
  in.skip(4);
  XSettings settings;
  const auto serial = in.number<std::uint32_t>();
  const auto count = in.number<std::uint32_t>();
  if (!count) return std::nullopt;
  settings.serial = *serial;
  // A count larger than the data holds ends at the first read that runs out.
  for (std::uint32_t i = 0; i < *count; ++i) {
    const auto type = in.number<std::uint8_t>();
    if (!type || !in.skip(1)) return std::nullopt;
    const auto name_length = in.number<std::uint16_t>();
    if (!name_length) return std::nullopt;
    auto name = in.padded_text(*name_length);
    if (!name || !in.skip(4)) return std::nullopt;  // the setting's own serial
    auto value = read_setting_value(in, *type);
    if (!value) return std::nullopt;
    // A name that comes twice keeps its last value.
    settings.values[std::move(*name)] = std::move(*value);
  }
  return settings;
}

XSettingsWatch::XSettingsWatch(X11Backend& backend, std::function<void()> changed)
    : backend_(backend), display_(backend.display()), changed_(std::move(changed)) {
  if (!display_) return;
  const std::string name = "_XSETTINGS_S" + std::to_string(DefaultScreen(display_));
  selection_ = intern_atom(display_, name.c_str());
  property_ = intern_atom(display_, "_XSETTINGS_SETTINGS");
  int error_base = 0;
  if (XFixesQueryExtension(display_, &fixes_event_base_, &error_base)) {
    const ::Window root = DefaultRootWindow(display_);
    // Asked for before the first lookup, so an owner that changes in between still brings an
    // event. Without XFixes only the owner found at construction is followed.
    XFixesSelectSelectionInput(display_, root, selection_,
                               XFixesSetSelectionOwnerNotifyMask |
                                   XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    backend_.on_x_event(root, fixes_event_base_ + XFixesSelectionNotify, [this](const XEvent& e) {
      const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(e);
      if (notify.selection != selection_) return;
      follow_owner();
      changed_();
    });
  }
  follow_owner();
}

XSettingsWatch::~XSettingsWatch() {
  if (!display_) return;
  if (fixes_event_base_ >= 0) {
    const ::Window root = DefaultRootWindow(display_);
    XFixesSelectSelectionInput(display_, root, selection_, 0);
    backend_.on_x_event(root, fixes_event_base_ + XFixesSelectionNotify, {});
  }
  forget_manager();
}

std::optional<std::string> XSettingsWatch::text(const std::string& name) const {
  const auto found = settings_.values.find(name);
  if (found == settings_.values.end()) return std::nullopt;
  if (const auto* text = std::get_if<std::string>(&found->second)) return *text;
  return std::nullopt;
}

void XSettingsWatch::follow_owner() {
  forget_manager();
  XGrabServer(display_);  // the owner must not vanish between the lookup and the selection
  const ::Window owner = XGetSelectionOwner(display_, selection_);
  if (owner != None) XSelectInput(display_, owner, PropertyChangeMask);
  XUngrabServer(display_);
  if (owner == None) return;
  manager_ = owner;
  backend_.on_x_event(manager_, PropertyNotify, [this](const XEvent& e) {
    if (e.xproperty.atom != property_) return;
    read_settings();
    changed_();
  });
  // Read after the property events are selected, so a later change brings another read.
  read_settings();
}

void XSettingsWatch::read_settings() {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  int status = BadImplementation;
  // A manager that has just gone is an expected error, not one to log: its going is announced.
  first_error_of(display_, [&] {
    // The length counts 32-bit units, so up to 4 MiB are asked for.
    status = XGetWindowProperty(display_, manager_, property_, 0, 1 << 20, False, property_, &type,
                                &format, &count, &after, &data);
  });
  std::optional<XSettings> read;
  // Only with format 8 is `count` a number of bytes.
  if (status == Success && data != nullptr && format == 8)
    read = parse_xsettings({reinterpret_cast<const char*>(data), count});
  if (data) XFree(data);
  // A failed or malformed read empties the settings instead of keeping the old ones.
  settings_ = read.value_or(XSettings{});
}

void XSettingsWatch::forget_manager() {
  if (manager_ == None) return;
  backend_.on_x_event(manager_, PropertyNotify, {});
  // The window may be gone already; then there is nothing left to deselect.
  first_error_of(display_, [&] { XSelectInput(display_, manager_, NoEventMask); });
  manager_ = None;
  settings_ = XSettings{};
}

}  // namespace os::linux_x11
