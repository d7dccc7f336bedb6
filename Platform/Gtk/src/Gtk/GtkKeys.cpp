/*
 * Turns GDK key codes, key symbols and modifier state into the model's key codes, text and flags,
 * and a model key code back into an X key code. Two constant tables carry the data: one describes
 * physical keys, the other gives characters to symbols that need a fixed one. Key codes and the
 * keypad flag come from the first through a shared lookup, while text and the function flag come
 * from the second through another. Nothing here keeps state between calls, so the functions can be
 * called in any order.
 */
#include "Gtk/GtkKeys.hpp"

#include <gdk/gdkkeysyms.h>

#include "Platform/Events/KeyCodes.hpp"

namespace platform::gtk {
namespace {

/// One key: the model's code, the X key code (evdev numbering + 8), the
/// symbol it types without modifiers, and whether it sits on the keypad.
struct KeysEntry {
  std::uint16_t keyCode;
  guint16 hardware;
  // Must be the unshifted, lower-case symbol, because the fallback lookup lowers the incoming
  // symbol before comparing.
  guint keyval;
  // Also true for the four arrow keys, which lie outside the keypad but carry the numeric pad flag
  // in the model.
  bool keypad = false;
};

namespace K = platform::KeyCode;

// No X key code and no symbol occurs in two rows, so the order of rows does not affect a lookup; a
// new row has to keep that. Note the naming: `deleteKey` is the BackSpace key, and `forwardDelete`
// is the one GDK calls Delete.
constexpr KeysEntry keysTable[] = {
    {K::a, 38, GDK_KEY_a}, {K::s, 39, GDK_KEY_s}, {K::d, 40, GDK_KEY_d}, {K::f, 41, GDK_KEY_f},
    {K::h, 43, GDK_KEY_h}, {K::g, 42, GDK_KEY_g}, {K::z, 52, GDK_KEY_z}, {K::x, 53, GDK_KEY_x},
    {K::c, 54, GDK_KEY_c}, {K::v, 55, GDK_KEY_v}, {K::isoSection, 94, GDK_KEY_less}, {K::b, 56, GDK_KEY_b},
    {K::q, 24, GDK_KEY_q}, {K::w, 25, GDK_KEY_w}, {K::e, 26, GDK_KEY_e}, {K::r, 27, GDK_KEY_r},
    {K::y, 29, GDK_KEY_y}, {K::t, 28, GDK_KEY_t}, {K::one, 10, GDK_KEY_1}, {K::two, 11, GDK_KEY_2},
    {K::three, 12, GDK_KEY_3}, {K::four, 13, GDK_KEY_4}, {K::six, 15, GDK_KEY_6}, {K::five, 14, GDK_KEY_5},
    {K::equal, 21, GDK_KEY_equal}, {K::nine, 18, GDK_KEY_9}, {K::seven, 16, GDK_KEY_7}, {K::minus, 20, GDK_KEY_minus},
    {K::eight, 17, GDK_KEY_8}, {K::zero, 19, GDK_KEY_0}, {K::rightBracket, 35, GDK_KEY_bracketright},
    {K::o, 32, GDK_KEY_o}, {K::u, 30, GDK_KEY_u}, {K::leftBracket, 34, GDK_KEY_bracketleft}, {K::i, 31, GDK_KEY_i},
    {K::p, 33, GDK_KEY_p}, {K::returnKey, 36, GDK_KEY_Return}, {K::l, 46, GDK_KEY_l}, {K::j, 44, GDK_KEY_j},
    {K::quote, 48, GDK_KEY_apostrophe}, {K::k, 45, GDK_KEY_k}, {K::semicolon, 47, GDK_KEY_semicolon},
    {K::backslash, 51, GDK_KEY_backslash}, {K::comma, 59, GDK_KEY_comma}, {K::slash, 61, GDK_KEY_slash},
    {K::n, 57, GDK_KEY_n}, {K::m, 58, GDK_KEY_m}, {K::period, 60, GDK_KEY_period}, {K::tab, 23, GDK_KEY_Tab},
    {K::space, 65, GDK_KEY_space}, {K::grave, 49, GDK_KEY_grave}, {K::deleteKey, 22, GDK_KEY_BackSpace},
    {K::escape, 9, GDK_KEY_Escape},
    // Modifiers: Ctrl is Command, Super is Control, Alt is Option.
    {K::rightCommand, 105, GDK_KEY_Control_R}, {K::command, 37, GDK_KEY_Control_L}, {K::shift, 50, GDK_KEY_Shift_L},
    {K::capsLock, 66, GDK_KEY_Caps_Lock}, {K::option, 64, GDK_KEY_Alt_L}, {K::control, 133, GDK_KEY_Super_L},
    {K::rightShift, 62, GDK_KEY_Shift_R}, {K::rightOption, 108, GDK_KEY_Alt_R}, {K::rightControl, 134, GDK_KEY_Super_R},
    // The keypad; Num Lock sits where the Clear key does.
    {K::keypadDecimal, 91, GDK_KEY_KP_Decimal, true}, {K::keypadMultiply, 63, GDK_KEY_KP_Multiply, true},
    {K::keypadPlus, 86, GDK_KEY_KP_Add, true}, {K::keypadClear, 77, GDK_KEY_Num_Lock, true},
    {K::keypadDivide, 106, GDK_KEY_KP_Divide, true}, {K::keypadEnter, 104, GDK_KEY_KP_Enter, true},
    {K::keypadMinus, 82, GDK_KEY_KP_Subtract, true}, {K::keypadEquals, 125, GDK_KEY_KP_Equal, true},
    {K::keypad0, 90, GDK_KEY_KP_0, true}, {K::keypad1, 87, GDK_KEY_KP_1, true}, {K::keypad2, 88, GDK_KEY_KP_2, true},
    {K::keypad3, 89, GDK_KEY_KP_3, true}, {K::keypad4, 83, GDK_KEY_KP_4, true}, {K::keypad5, 84, GDK_KEY_KP_5, true},
    {K::keypad6, 85, GDK_KEY_KP_6, true}, {K::keypad7, 79, GDK_KEY_KP_7, true}, {K::keypad8, 80, GDK_KEY_KP_8, true},
    {K::keypad9, 81, GDK_KEY_KP_9, true},
    // Function and navigation keys; Insert sits where the Help key does.
    {K::f1, 67, GDK_KEY_F1}, {K::f2, 68, GDK_KEY_F2}, {K::f3, 69, GDK_KEY_F3}, {K::f4, 70, GDK_KEY_F4},
    {K::f5, 71, GDK_KEY_F5}, {K::f6, 72, GDK_KEY_F6}, {K::f7, 73, GDK_KEY_F7}, {K::f8, 74, GDK_KEY_F8},
    {K::f9, 75, GDK_KEY_F9}, {K::f10, 76, GDK_KEY_F10}, {K::f11, 95, GDK_KEY_F11}, {K::f12, 96, GDK_KEY_F12},
    {K::f13, 191, GDK_KEY_F13}, {K::f14, 192, GDK_KEY_F14}, {K::f15, 193, GDK_KEY_F15}, {K::f16, 194, GDK_KEY_F16},
    {K::f17, 195, GDK_KEY_F17}, {K::f18, 196, GDK_KEY_F18}, {K::f19, 197, GDK_KEY_F19}, {K::f20, 198, GDK_KEY_F20},
    {K::help, 118, GDK_KEY_Insert}, {K::home, 110, GDK_KEY_Home}, {K::pageUp, 112, GDK_KEY_Page_Up},
    {K::forwardDelete, 119, GDK_KEY_Delete}, {K::end, 115, GDK_KEY_End}, {K::pageDown, 117, GDK_KEY_Page_Down},
    {K::leftArrow, 113, GDK_KEY_Left, true}, {K::rightArrow, 114, GDK_KEY_Right, true},
    {K::downArrow, 116, GDK_KEY_Down, true}, {K::upArrow, 111, GDK_KEY_Up, true},
};

// Returns a row of the static table, so the pointer stays valid, or null when neither the key code
// nor the symbol matches.
const KeysEntry* keysEntryFor(guint16 hardware, guint keyval) {
  // The whole table is tried by key code before any symbol counts: key code 38 gives the row of
  // `K::a` even on a layout where it types q.
  for (const auto& entry : keysTable) {
    if (entry.hardware == hardware) return &entry;
  }
  // With Shift or Caps Lock a letter arrives in upper case. Unknown key code 200 with `GDK_KEY_A`
  // is lowered to `GDK_KEY_a` and still finds `K::a`.
  const guint lower = gdk_keyval_to_lower(keyval);
  for (const auto& entry : keysTable) {
    if (entry.keyval == lower) return &entry;
  }
  return nullptr;
}

/// The characters of keys that type no text of their own.
struct KeysSpecial {
  guint keyval;
  char32_t character;
};

// Keypad navigation symbols give the same characters as their main counterparts, for example
// 0xF729 for both Home and KP_Home. The two Enter keys stay distinct: Return gives 0x0D, KP_Enter
// 0x03.
constexpr KeysSpecial keysSpecials[] = {
    {GDK_KEY_Return, U'\r'},      {GDK_KEY_KP_Enter, 0x03},     {GDK_KEY_Tab, U'\t'},        {GDK_KEY_ISO_Left_Tab, 0x19},
    {GDK_KEY_Escape, 0x1b},       {GDK_KEY_BackSpace, 0x7f},    {GDK_KEY_Up, 0xF700},        {GDK_KEY_Down, 0xF701},
    {GDK_KEY_Left, 0xF702},       {GDK_KEY_Right, 0xF703},      {GDK_KEY_Insert, 0xF746},    {GDK_KEY_Delete, 0xF728},
    {GDK_KEY_Home, 0xF729},       {GDK_KEY_Begin, 0xF72A},      {GDK_KEY_End, 0xF72B},       {GDK_KEY_Page_Up, 0xF72C},
    {GDK_KEY_Page_Down, 0xF72D},  {GDK_KEY_Print, 0xF72E},      {GDK_KEY_Scroll_Lock, 0xF72F}, {GDK_KEY_Pause, 0xF730},
    {GDK_KEY_Menu, 0xF735},       {GDK_KEY_Help, 0xF746},       {GDK_KEY_Num_Lock, 0xF739},  {GDK_KEY_KP_Up, 0xF700},
    {GDK_KEY_KP_Down, 0xF701},    {GDK_KEY_KP_Left, 0xF702},    {GDK_KEY_KP_Right, 0xF703},  {GDK_KEY_KP_Home, 0xF729},
    {GDK_KEY_KP_End, 0xF72B},     {GDK_KEY_KP_Page_Up, 0xF72C}, {GDK_KEY_KP_Page_Down, 0xF72D},
    {GDK_KEY_KP_Insert, 0xF746},  {GDK_KEY_KP_Delete, 0xF728},
};

// Tries the fixed characters, then the function key range, then GDK's own conversion. F5 gives
// 0xF704 + 4 = 0xF708, and F35 ends the run at 0xF726, just below the 0xF728 of Delete.
char32_t keysCharacterFor(guint keyval) {
  for (const auto& special : keysSpecials) {
    if (special.keyval == keyval) return special.character;
  }
  // F1 ... F35 follow one another from U+F704.
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F35) return 0xF704 + (keyval - GDK_KEY_F1);
  // GDK answers 0 for a symbol without a character, such as Shift_L; callers take 0 as "no text".
  return gdk_keyval_to_unicode(keyval);
}

}  // namespace

// Each bit is tested by itself, so held modifiers add up: Shift with Ctrl gives shift and command.
// Other bits, such as pressed mouse buttons, are ignored.
ModifierFlags modifierFlagsForState(guint state) {
  ModifierFlags flags = ModifierFlags::none;
  if ((state & GDK_SHIFT_MASK) != 0) flags = flags | ModifierFlags::shift;
  if ((state & GDK_LOCK_MASK) != 0) flags = flags | ModifierFlags::capsLock;
  if ((state & GDK_CONTROL_MASK) != 0) flags = flags | ModifierFlags::command;
  if ((state & GDK_MOD1_MASK) != 0) flags = flags | ModifierFlags::option;
  // The Super key may show up as its virtual modifier, as the Mod4 bit it is usually bound to, or
  // as both; each case gives the one control flag.
  if ((state & (GDK_SUPER_MASK | GDK_MOD4_MASK)) != 0) flags = flags | ModifierFlags::control;
  return flags;
}

std::uint16_t keyCodeForKey(guint16 hardwareKeycode, guint keyval) {
  const KeysEntry* entry = keysEntryFor(hardwareKeycode, keyval);
  return entry != nullptr ? entry->keyCode : 0xFFFF;
}

std::string charactersForKeyval(guint keyval) {
  const char32_t character = keysCharacterFor(keyval);
  // Without this return, character 0 would be encoded as one NUL byte and the string would not be
  // empty.
  if (character == 0) return {};
  // `g_unichar_to_utf8` writes up to six bytes and adds no terminator, so the string is built from
  // the returned length. Left, 0xF702, becomes the three bytes EF 9C 82.
  char text[8] = {};
  const gint length = g_unichar_to_utf8(static_cast<gunichar>(character), text);
  return std::string(text, static_cast<std::size_t>(length));
}

// Goes by symbol alone, so a key remapped to Control_L counts as command wherever it sits. The
// pairing has to agree with `modifierFlagsForState`, or a modifier's own key press and the state
// of later events would name different flags.
std::optional<ModifierFlags> modifierOfKeyval(guint keyval) {
  switch (keyval) {
    case GDK_KEY_Shift_L:
    case GDK_KEY_Shift_R: return ModifierFlags::shift;
    case GDK_KEY_Control_L:
    case GDK_KEY_Control_R: return ModifierFlags::command;
    case GDK_KEY_Alt_L:
    case GDK_KEY_Alt_R:
    case GDK_KEY_Meta_L:
    case GDK_KEY_Meta_R: return ModifierFlags::option;
    case GDK_KEY_Super_L:
    case GDK_KEY_Super_R: return ModifierFlags::control;
    case GDK_KEY_Caps_Lock: return ModifierFlags::capsLock;
    default: return std::nullopt;
  }
}

// The two flags are found independently. The left arrow gets both, F5 only function, and key code
// 79 typing KP_7 only numeric pad; when the same key types KP_Home, it gets both.
ModifierFlags keyFlagsForKey(guint16 hardwareKeycode, guint keyval) {
  ModifierFlags flags = ModifierFlags::none;
  const KeysEntry* entry = keysEntryFor(hardwareKeycode, keyval);
  if (entry != nullptr && entry->keypad) flags = flags | ModifierFlags::numericPad;
  const char32_t character = keysCharacterFor(keyval);
  // Control characters such as Return's 0x0D and ordinary text fall outside this range and add no
  // flag.
  if (character >= 0xF700 && character <= 0xF8FF) flags = flags | ModifierFlags::function;
  return flags;
}

guint16 hardwareKeycodeForKeyCode(std::uint16_t keyCode) {
  for (const auto& entry : keysTable) {
    if (entry.keyCode == keyCode) return entry.hardware;
  }
  // No row has key code 0, the lowest being 9 for Escape, so 0 cannot be mistaken for a key.
  return 0;
}

}  // namespace platform::gtk
