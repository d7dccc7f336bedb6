#pragma once
// The key convention of the GTK backend, in one table: which key of the
// system is which key of the model (`KeyCode`, Platform/Events/KeyCodes.hpp),
// and which modifier is which flag.
//
//   Ctrl  -> Command (key codes 55 left, 54 right)
//   Super -> Control (59, 62)
//   Alt   -> Option  (58, 61)
//   Shift -> Shift   (56, 60), Caps Lock -> Caps Lock (57)
//
// A key's code comes from its X key code (the evdev numbering X servers use),
// so it names the key's place whatever the layout; a key code the table does
// not know falls back to the key's symbol. The characters a key types come
// from its symbol; keys that type no text (arrows, function keys, Home, ...)
// type the model's function-key characters (U+F700 on).
//
// Private to the GTK backend and its tests.

#include <gdk/gdk.h>

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Events/Event.hpp"

namespace platform::gtk {

/// The flags of a GDK modifier state.
ModifierFlags modifierFlagsForState(guint state);

/// The model's key code of the key with X key code `hardwareKeycode`,
/// typing `keyval`; 0xFFFF when neither is known.
std::uint16_t keyCodeForKey(guint16 hardwareKeycode, guint keyval);

/// The text the key symbol `keyval` types, in UTF-8 (empty for none).
std::string charactersForKeyval(guint keyval);

/// The flags the key itself stands for, when it is a modifier key.
std::optional<ModifierFlags> modifierOfKeyval(guint keyval);

/// Flags that come with the key rather than with a held modifier: numeric
/// pad for the keypad and arrow keys, function for keys typing a
/// function-key character.
ModifierFlags keyFlagsForKey(guint16 hardwareKeycode, guint keyval);

/// The X key code of the model's key `keyCode` (0 when the table has none).
guint16 hardwareKeycodeForKeyCode(std::uint16_t keyCode);

}  // namespace platform::gtk
