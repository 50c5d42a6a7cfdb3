/*
 * Turns registered shortcuts into key grabs on the root window, and the key events that come back
 * into calls of the handler. `take` works out the key code and modifier mask from the present
 * keyboard mapping and grabs each lock variant; `release` undoes what `take` recorded. `on_key`
 * strips the lock bits from an event and looks for the grab with the same key and mask. Events
 * arrive only after `install_handler` has subscribed to them, while shortcuts may be registered
 * before or after it.
 */
#include "os/linux/x11_hotkeys.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

namespace os::linux_x11 {
namespace {

struct KeyCodeSym {
  std::uint8_t code;
  KeySym sym;
};

// The shortcut keys by macOS virtual key code ("delete" is BackSpace).
constexpr KeyCodeSym kKeys[] = {
    {0, XK_a},       {1, XK_s},       {2, XK_d},     {3, XK_f},      {4, XK_h},
    {5, XK_g},       {6, XK_z},       {7, XK_x},     {8, XK_c},      {9, XK_v},
    {11, XK_b},      {12, XK_q},      {13, XK_w},    {14, XK_e},     {15, XK_r},
    {16, XK_y},      {17, XK_t},      {18, XK_1},    {19, XK_2},     {20, XK_3},
    {21, XK_4},      {22, XK_6},      {23, XK_5},    {25, XK_9},     {26, XK_7},
    {28, XK_8},      {29, XK_0},      {31, XK_o},    {32, XK_u},     {34, XK_i},
    {35, XK_p},      {36, XK_Return}, {37, XK_l},    {38, XK_j},     {40, XK_k},
    {45, XK_n},      {46, XK_m},      {48, XK_Tab},  {49, XK_space}, {51, XK_BackSpace},
    {53, XK_Escape}, {96, XK_F5},     {97, XK_F6},   {98, XK_F7},    {99, XK_F3},
    {100, XK_F8},    {101, XK_F9},    {103, XK_F11}, {109, XK_F10},  {111, XK_F12},
    {118, XK_F4},    {120, XK_F2},    {122, XK_F1},  {123, XK_Left}, {124, XK_Right},
    {125, XK_Down},  {126, XK_Up},
};
// Stops the build when a row is added or dropped without changing the count.
static_assert(std::size(kKeys) == 57);

// The modifier bit (Mod1..Mod5, or Shift/Lock/Control) that holds one of `syms`; 0 when none.
unsigned modifier_bit(Display* display, std::initializer_list<KeySym> syms) {
  XModifierKeymap* map = XGetModifierMapping(display);
  if (map == nullptr) return 0;
  unsigned bit = 0;
  // The map has eight rows of `max_keypermod` key codes, in the order Shift, Lock, Control, Mod1
  // to Mod5, so the row number is the bit number: a match in row 3 gives 1 << 3 = 8, which is
  // Mod1Mask.
  for (int mod = 0; mod < 8 && bit == 0; ++mod) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      const KeyCode code = map->modifiermap[mod * map->max_keypermod + k];
      // Zero fills the unused slots of a row.
      if (code == 0) continue;
      for (KeySym sym : syms)
        if (XkbKeycodeToKeysym(display, code, 0, 0) == sym) bit = 1u << mod;
    }
  }
  XFreeModifiermap(map);
  return bit;
}

}  // namespace

KeySym keysym_for_key_code(std::uint8_t key_code) {
  for (const auto& k : kKeys)
    if (k.code == key_code) return k.sym;
  return NoSymbol;
}

X11Hotkeys::X11Hotkeys(X11Backend& backend) : backend_(backend), display_(backend.display()) {
  if (display_ != nullptr) read_modifiers();
}

void X11Hotkeys::read_modifiers() {
  alt_ = modifier_bit(display_, {XK_Alt_L, XK_Alt_R});
  super_ = modifier_bit(display_, {XK_Super_L, XK_Super_R});
  num_lock_ = modifier_bit(display_, {XK_Num_Lock});
}

int X11Hotkeys::install_handler(std::function<int(HotkeyId)> on_press) {
  on_press_ = std::move(on_press);
  if (display_ == nullptr) return 0;
  Bool supported = False;
  // With detectable auto-repeat a held key sends further presses without releases between them.
  // `held_` relies on this to tell a repeat from a new press.
  XkbSetDetectableAutoRepeat(display_, True, &supported);
  const ::Window root = DefaultRootWindow(display_);
  backend_.on_x_event(root, KeyPress, [this](const XEvent& e) { on_key(e); });
  backend_.on_x_event(root, KeyRelease, [this](const XEvent& e) { on_key(e); });
  // Every client gets it, on no window.
  backend_.on_x_event(0, MappingNotify, [this](const XEvent& e) {
    // XRefreshKeyboardMapping takes a pointer to a non-const event, so it is given a copy.
    XEvent copy = e;
    on_mapping(copy);
  });
  return 0;
}

// Reduces an event's state to what `Grab::mask` holds, dropping pointer button bits as well as
// locks. With Num Lock on Mod2, Control with both locks on is 4 | 2 | 16 = 22 and becomes 4.
unsigned X11Hotkeys::lock_free(unsigned state) const {
  return state & ~(LockMask | num_lock_) &
         (ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask);
}

void X11Hotkeys::on_key(const XEvent& event) {
  const KeyCode key = static_cast<KeyCode>(event.xkey.keycode);
  if (event.type == KeyRelease) {
    // No modifiers are compared here: the key may fire again even if its modifiers were let go
    // first.
    held_.erase(key);
    return;
  }
  if (!held_.insert(key).second) return;  // an auto-repeat of a held key
  const unsigned mask = lock_free(event.xkey.state);
  for (const auto& [ref, grab] : grabs_) {
    // A shortcut that is not grabbed at present has key 0 and is passed over.
    if (grab.key != 0 && grab.key == key && grab.mask == mask) {
      if (on_press_) on_press_(grab.id);
      return;
    }
  }
}

void X11Hotkeys::on_mapping(XEvent& event) {
  XRefreshKeyboardMapping(&event.xmapping);
  // A new order of the pointer buttons changes no key or modifier, so the grabs stand.
  if (event.xmapping.request == MappingPointer) return;
  // Each grab is released before one is taken: done in turn, releasing a later shortcut by its old
  // key could undo the fresh grab of an earlier one that moved to that key.
  for (auto& [ref, grab] : grabs_) release(grab);
  read_modifiers();
  // A shortcut the keyboard can no longer type stays ungrabbed until it can again.
  for (auto& [ref, grab] : grabs_) take(grab);
  XFlush(display_);
  if (on_keyboard_change_) on_keyboard_change_();
}

// The server matches the modifier state of a grab exactly, so each lock combination needs its own.
// Mask 4 with Num Lock at 16 gives 4, 6, 20 and 22; without a Num Lock bit only the first two
// remain.
std::vector<unsigned> X11Hotkeys::variants(unsigned mask) const {
  std::vector<unsigned> out = {mask, mask | LockMask};
  if (num_lock_ != 0) out.insert(out.end(), {mask | num_lock_, mask | LockMask | num_lock_});
  return out;
}

// Expects a grab that is not held, and writes `key`, `mask` and `variants` only on success, so
// after a failure `key` is still 0.
int X11Hotkeys::take(Grab& grab) {
  const KeySym sym = keysym_for_key_code(grab.key_code);
  const KeyCode key = sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
  if (key == 0 || ((grab.modifiers & kHotkeyOption) && alt_ == 0) ||
      ((grab.modifiers & kHotkeyCommand) && super_ == 0))
    return kNotOnKeyboard;
  unsigned mask = 0;
  if (grab.modifiers & kHotkeyControl) mask |= ControlMask;
  if (grab.modifiers & kHotkeyShift) mask |= ShiftMask;
  if (grab.modifiers & kHotkeyOption) mask |= alt_;
  if (grab.modifiers & kHotkeyCommand) mask |= super_;
  const ::Window root = DefaultRootWindow(display_);
  const std::vector<unsigned> all = variants(mask);
  // XGrabKey returns no refusal; it comes later as an X error, so the whole batch is run under the
  // error check.
  const int code = first_error_of(display_, [&] {
    for (unsigned variant : all)
      XGrabKey(display_, key, variant, root, False, GrabModeAsync, GrabModeAsync);
  });
  if (code != 0) {
    // Release whatever variants were taken; the ones we never held fail quietly here.
    first_error_of(display_, [&] {
      for (unsigned variant : all) XUngrabKey(display_, key, variant, root);
    });
    return code;
  }
  grab.key = key;
  grab.mask = mask;
  grab.variants = all;
  return 0;
}

void X11Hotkeys::release(Grab& grab) {
  if (grab.key == 0) return;
  const ::Window root = DefaultRootWindow(display_);
  // Uses the stored variants, not new ones, because the Num Lock bit may have changed since the
  // grab.
  for (unsigned variant : grab.variants) XUngrabKey(display_, grab.key, variant, root);
  grab.key = 0;
}

Result<std::uint64_t, int> X11Hotkeys::register_hotkey(unsigned modifiers, std::uint8_t key_code,
                                                       HotkeyId id) {
  if (display_ == nullptr) return Err(kNotOnKeyboard);
  Grab grab{key_code, modifiers, id, 0, 0, {}};
  // Taken before it is stored, so a refused shortcut leaves no entry and uses up no reference.
  if (const int code = take(grab); code != 0) return Err(code);
  grabs_[next_] = std::move(grab);
  return next_++;
}

int X11Hotkeys::unregister_hotkey(std::uint64_t ref) {
  auto found = grabs_.find(ref);
  if (found == grabs_.end()) return -1;
  release(found->second);
  // Ungrabbing waits for no reply, so the requests could otherwise linger in the output buffer and
  // keep the key from other clients.
  XFlush(display_);
  grabs_.erase(found);
  return 0;
}

void X11Hotkeys::on_keyboard_change(std::function<void()> changed) {
  on_keyboard_change_ = std::move(changed);
}

}  // namespace os::linux_x11
