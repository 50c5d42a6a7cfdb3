// GoogleTest before Xlib, whose macros (None, Bool) would break it.
// clang-format off
#include <gtest/gtest.h>
#include "os/linux/x11_hotkeys.h"
// clang-format on

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "os/linux/tests/xvfb_fixture.h"

namespace {

using os::HotkeyId;
using os::linux_x11::X11Hotkeys;

// A global, since an Xlib error handler gets no user data.
int peer_error = 0;
int record_peer_error(Display*, XErrorEvent* e) {
  peer_error = e->error_code;
  return 0;
}

// On the test server these modifiers correspond to ControlMask, Mod1Mask and Mod4Mask, the masks
// the peer uses to grab the same chord.
constexpr unsigned kCtrlAltCmd = os::kHotkeyControl | os::kHotkeyOption | os::kHotkeyCommand;
constexpr std::uint8_t kP = 35, kRight = 124;

// The engine's backend and shortcuts on a private server, and a second client (the "peer")
// that types through XTEST and grabs keys of its own.
struct HotkeyWorld {
  // The order matters: the server must be up before the backend and the peer connect, and it is
  // destroyed after them.
  xvfb::Server server;
  os::linux_x11::X11Backend backend{XOpenDisplay(server.display().c_str())};
  X11Hotkeys hotkeys{backend};
  Display* peer = XOpenDisplay(server.display().c_str());
  std::vector<std::uint32_t> presses;
  int keyboard_changes = 0;

  // The error handler is process-wide and replaces Xlib's default one, which would end the test
  // program on the first refused peer grab.
  HotkeyWorld() {
    XSetErrorHandler(record_peer_error);
    hotkeys.install_handler([this](HotkeyId id) {
      presses.push_back(id.id);
      return 0;
    });
    hotkeys.on_keyboard_change([this] { ++keyboard_changes; });
  }
  ~HotkeyWorld() { XCloseDisplay(peer); }

  // Dispatches for the whole time instead of stopping at the first event, so a test that expects
  // no press gives a wrong one time to arrive.
  void pump(std::chrono::milliseconds total) {
    const auto end = std::chrono::steady_clock::now() + total;
    while (std::chrono::steady_clock::now() < end)
      backend.wait_and_dispatch(std::chrono::milliseconds(10));
  }
  // The last argument is a delay in milliseconds, and CurrentTime is 0, so the key event is sent
  // at once. The flush pushes it out without waiting for the engine's side, which sees it in
  // pump().
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(peer, XKeysymToKeycode(peer, sym), down, CurrentTime);
    XFlush(peer);
  }
  void tap(KeySym sym) {
    key(sym, true);
    key(sym, false);
  }
  // Control+Alt+Super+`sym`, once.
  void chord(KeySym sym) {
    // Modifiers go down first so that they are part of the state when the key is pressed, and come
    // up in reverse.
    for (KeySym m : {XK_Control_L, XK_Alt_L, XK_Super_L}) key(m, true);
    tap(sym);
    for (KeySym m : {XK_Super_L, XK_Alt_L, XK_Control_L}) key(m, false);
    pump(std::chrono::milliseconds(150));
  }
  // Changes the server's modifier map with xmodmap, and lets the engine's side see the change.
  void xmodmap(std::initializer_list<const char*> expressions) {
    // For one expression this builds: xmodmap -display <display> -e 'clear mod4'. An expression
    // must not contain a single quote. A failed ASSERT leaves this helper, not the test that
    // called it.
    std::string command = "xmodmap -display " + server.display();
    for (const char* e : expressions) command += std::string(" -e '") + e + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    pump(std::chrono::milliseconds(200));
  }
  // Returns 0 when the grab succeeded, else the X error code, BadAccess if another client holds
  // the combination. XGrabKey has no reply, so XSync is what brings an error in before peer_error
  // is read. The grab lasts until the peer closes.
  int peer_grab(unsigned mods, KeySym sym) {
    peer_error = 0;
    XGrabKey(peer, XKeysymToKeycode(peer, sym), mods, DefaultRootWindow(peer), False, GrabModeAsync,
             GrabModeAsync);
    XSync(peer, False);
    return peer_error;
  }
};

TEST(X11Hotkeys, EveryShortcutKeyHasItsKeysym) {
  const std::pair<std::uint8_t, const char*> expected[] = {
      {0, "a"},       {1, "s"},       {2, "d"},     {3, "f"},      {4, "h"},
      {5, "g"},       {6, "z"},       {7, "x"},     {8, "c"},      {9, "v"},
      {11, "b"},      {12, "q"},      {13, "w"},    {14, "e"},     {15, "r"},
      {16, "y"},      {17, "t"},      {18, "1"},    {19, "2"},     {20, "3"},
      {21, "4"},      {22, "6"},      {23, "5"},    {25, "9"},     {26, "7"},
      {28, "8"},      {29, "0"},      {31, "o"},    {32, "u"},     {34, "i"},
      {35, "p"},      {36, "Return"}, {37, "l"},    {38, "j"},     {40, "k"},
      {45, "n"},      {46, "m"},      {48, "Tab"},  {49, "space"}, {51, "BackSpace"},
      {53, "Escape"}, {96, "F5"},     {97, "F6"},   {98, "F7"},    {99, "F3"},
      {100, "F8"},    {101, "F9"},    {103, "F11"}, {109, "F10"},  {111, "F12"},
      {118, "F4"},    {120, "F2"},    {122, "F1"},  {123, "Left"}, {124, "Right"},
      {125, "Down"},  {126, "Up"},
  };
  for (const auto& [code, name] : expected)
    EXPECT_EQ(os::linux_x11::keysym_for_key_code(code), XStringToKeysym(name)) << name;
  // Code 10 is absent from the table above; KeyWithoutKeycodeFails relies on it having no keysym.
  EXPECT_EQ(os::linux_x11::keysym_for_key_code(10), static_cast<KeySym>(NoSymbol));
}

// A grab matches its modifier state exactly, so Caps Lock or Num Lock would hide the chord from a
// single plain grab. The four chords run with no lock, Caps, both, then Num alone, giving four
// presses.
TEST(X11Hotkeys, PressReachesTheGrabWhateverTheLocks) {
  HotkeyWorld w;
  auto ref = w.hotkeys.register_hotkey(kCtrlAltCmd, kP, {1, 7});
  ASSERT_TRUE(ref);
  w.chord(XK_p);
  EXPECT_EQ(w.presses, std::vector<std::uint32_t>{7});
  w.tap(XK_Caps_Lock);
  w.chord(XK_p);
  w.tap(XK_Num_Lock);
  w.chord(XK_p);
  w.tap(XK_Caps_Lock);
  w.chord(XK_p);
  w.tap(XK_Num_Lock);
  EXPECT_EQ(w.presses.size(), 4u);
  // Another key with the same modifiers, or the key without them, is not ours.
  w.chord(XK_q);
  // tap() does not dispatch, so the pump that follows lets an unwanted press show up before the
  // count is checked.
  w.tap(XK_p);
  w.pump(std::chrono::milliseconds(100));
  EXPECT_EQ(w.presses.size(), 4u);
  EXPECT_EQ(w.hotkeys.unregister_hotkey(*ref), 0);
  w.chord(XK_p);
  EXPECT_EQ(w.presses.size(), 4u);
}

TEST(X11Hotkeys, HeldKeyFiresOnce) {
  HotkeyWorld w;
  ASSERT_TRUE(w.hotkeys.register_hotkey(kCtrlAltCmd, kP, {1, 1}));
  for (KeySym m : {XK_Control_L, XK_Alt_L, XK_Super_L}) w.key(m, true);
  w.key(XK_p, true);
  // A full second gives the server's auto-repeat time to set in; the repeats must add no press.
  w.pump(std::chrono::milliseconds(1000));
  w.key(XK_p, false);
  for (KeySym m : {XK_Super_L, XK_Alt_L, XK_Control_L}) w.key(m, false);
  w.pump(std::chrono::milliseconds(100));
  EXPECT_EQ(w.presses.size(), 1u);
}

TEST(X11Hotkeys, PeerGrabMakesRegistrationFailWithBadAccess) {
  HotkeyWorld w;
  // The peer has to own the chord first, so 0 is a precondition here.
  ASSERT_EQ(w.peer_grab(ControlMask | Mod1Mask | Mod4Mask, XK_Right), 0);
  auto refused = w.hotkeys.register_hotkey(kCtrlAltCmd, kRight, {1, 2});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), BadAccess);
  EXPECT_TRUE(w.hotkeys.register_hotkey(kCtrlAltCmd, kP, {1, 1})) << "other keys still register";
}

// The peer holds the chord with Caps Lock alone, leaving the plain one free. Registration must
// fail as a whole and give back what it grabbed, which the peer proves by taking the plain chord
// afterwards.
TEST(X11Hotkeys, AllOrNoneWhenOnlyTheCapsVariantIsTaken) {
  HotkeyWorld w;
  ASSERT_EQ(w.peer_grab(ControlMask | Mod1Mask | Mod4Mask | LockMask, XK_Right), 0);
  auto refused = w.hotkeys.register_hotkey(kCtrlAltCmd, kRight, {1, 2});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), BadAccess);
  EXPECT_EQ(w.peer_grab(ControlMask | Mod1Mask | Mod4Mask, XK_Right), 0)
      << "the engine kept no variant";
}

TEST(X11Hotkeys, KeyWithoutKeycodeFails) {
  HotkeyWorld w;
  auto refused = w.hotkeys.register_hotkey(kCtrlAltCmd, 10, {1, 1});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), os::kNotOnKeyboard);
}

// Without a Super modifier, Ctrl+Alt+Super+P is not registered, and Ctrl+Alt+P stays free.
TEST(X11Hotkeys, AShortcutWithAnUnmappedModifierIsNotRegistered) {
  HotkeyWorld w;
  w.xmodmap({"clear mod4"});
  auto refused = w.hotkeys.register_hotkey(kCtrlAltCmd, kP, {1, 1});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), os::kNotOnKeyboard);
  // Would be BadAccess if registration had dropped the missing Super and grabbed the rest.
  EXPECT_EQ(w.peer_grab(ControlMask | Mod1Mask, XK_p), 0);
  // Mod4 stays cleared, so now neither Alt nor Super is mapped: Control+Option is refused while
  // Control alone still registers.
  w.xmodmap({"clear mod1"});
  EXPECT_FALSE(w.hotkeys.register_hotkey(os::kHotkeyControl | os::kHotkeyOption, kRight, {1, 2}));
  EXPECT_TRUE(w.hotkeys.register_hotkey(os::kHotkeyControl, kRight, {1, 3}));
}

// Super moves from Mod4 to Mod3: the shortcut is grabbed again on Mod3, the Mod4 grab goes and
// the listener hears of it.
TEST(X11Hotkeys, AMappingChangeGrabsAgain) {
  HotkeyWorld w;
  ASSERT_TRUE(w.hotkeys.register_hotkey(kCtrlAltCmd, kP, {1, 5}));
  w.xmodmap({"clear mod4", "add mod3 = Super_L Super_R"});
  // More than zero rather than exactly one, as one remapping may be announced several times.
  EXPECT_GT(w.keyboard_changes, 0);
  w.chord(XK_p);
  EXPECT_EQ(w.presses, std::vector<std::uint32_t>{5});
  EXPECT_EQ(w.peer_grab(ControlMask | Mod1Mask | Mod4Mask, XK_p), 0) << "no stale grab";
  // BadAccess is the wanted result here: it shows that the engine holds the chord on Mod3.
  EXPECT_EQ(w.peer_grab(ControlMask | Mod1Mask | Mod3Mask, XK_p), BadAccess);
}

}  // namespace
