// Hot keys as passive key grabs on the root window of an X display, over a
// connection of their own that the main loop watches.
//
// A grab matches the modifier state exactly, so each hot key is grabbed four
// times: plain, with Caps Lock, with Num Lock and with both; a press reports
// the hot key whatever the two locks are. The grabs are confirmed with a
// round trip under an error handler: another client holding any of them
// (BadAccess) refuses the hot key, and the variants already taken are
// released again.

#include <poll.h>

#include <array>
#include <map>
#include <string>
#include <utility>

#include "Platform/Concurrency/MainLoop.hpp"
#include "Platform/Events/KeyCodes.hpp"
#include "Platform/HotKeys/HotKeys.hpp"

// Xlib last: its macros clash with names of ours.
#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace platform {
namespace {

namespace K = KeyCode;

struct X11HotKeySymbol {
  std::uint16_t keyCode;
  KeySym symbol;
};

// The symbol each key types unmodified on a US layout; the display's
// keymap gives the key that types it.
constexpr X11HotKeySymbol x11HotKeySymbols[] = {
    {K::a, XK_a}, {K::s, XK_s}, {K::d, XK_d}, {K::f, XK_f}, {K::h, XK_h}, {K::g, XK_g}, {K::z, XK_z},
    {K::x, XK_x}, {K::c, XK_c}, {K::v, XK_v}, {K::b, XK_b}, {K::q, XK_q}, {K::w, XK_w}, {K::e, XK_e},
    {K::r, XK_r}, {K::y, XK_y}, {K::t, XK_t}, {K::one, XK_1}, {K::two, XK_2}, {K::three, XK_3},
    {K::four, XK_4}, {K::six, XK_6}, {K::five, XK_5}, {K::equal, XK_equal}, {K::nine, XK_9}, {K::seven, XK_7},
    {K::minus, XK_minus}, {K::eight, XK_8}, {K::zero, XK_0}, {K::rightBracket, XK_bracketright}, {K::o, XK_o},
    {K::u, XK_u}, {K::leftBracket, XK_bracketleft}, {K::i, XK_i}, {K::p, XK_p}, {K::returnKey, XK_Return},
    {K::l, XK_l}, {K::j, XK_j}, {K::quote, XK_apostrophe}, {K::k, XK_k}, {K::semicolon, XK_semicolon},
    {K::backslash, XK_backslash}, {K::comma, XK_comma}, {K::slash, XK_slash}, {K::n, XK_n}, {K::m, XK_m},
    {K::period, XK_period}, {K::tab, XK_Tab}, {K::space, XK_space}, {K::grave, XK_grave},
    {K::deleteKey, XK_BackSpace}, {K::escape, XK_Escape}, {K::capsLock, XK_Caps_Lock},
    {K::keypadDecimal, XK_KP_Decimal}, {K::keypadMultiply, XK_KP_Multiply}, {K::keypadPlus, XK_KP_Add},
    {K::keypadClear, XK_Num_Lock}, {K::keypadDivide, XK_KP_Divide}, {K::keypadMinus, XK_KP_Subtract},
    {K::keypad0, XK_KP_0}, {K::keypad1, XK_KP_1}, {K::keypad2, XK_KP_2}, {K::keypad3, XK_KP_3},
    {K::keypad4, XK_KP_4}, {K::keypad5, XK_KP_5}, {K::keypad6, XK_KP_6}, {K::keypad7, XK_KP_7},
    {K::keypad8, XK_KP_8}, {K::keypad9, XK_KP_9}, {72, XF86XK_AudioRaiseVolume}, {73, XF86XK_AudioLowerVolume},
    {74, XF86XK_AudioMute}, {K::f1, XK_F1}, {K::f2, XK_F2}, {K::f3, XK_F3}, {K::f4, XK_F4}, {K::f5, XK_F5},
    {K::f6, XK_F6}, {K::f7, XK_F7}, {K::f8, XK_F8}, {K::f9, XK_F9}, {K::f10, XK_F10}, {K::f11, XK_F11},
    {K::f12, XK_F12}, {K::f13, XK_F13}, {K::f14, XK_F14}, {K::f15, XK_F15}, {K::f16, XK_F16}, {K::f17, XK_F17},
    {K::f18, XK_F18}, {K::f19, XK_F19}, {K::f20, XK_F20}, {K::help, XK_Insert}, {K::home, XK_Home},
    {K::pageUp, XK_Prior}, {K::forwardDelete, XK_Delete}, {K::end, XK_End}, {K::pageDown, XK_Next},
    {K::leftArrow, XK_Left}, {K::rightArrow, XK_Right}, {K::downArrow, XK_Down}, {K::upArrow, XK_Up},
};

KeySym x11SymbolFor(std::uint16_t keyCode) {
  for (const auto& entry : x11HotKeySymbols) {
    if (entry.keyCode == keyCode) return entry.symbol;
  }
  return NoSymbol;
}

// The X errors of one display collected while a request is confirmed; the
// error handler is the process's, so errors of other displays go on to the
// handler that was there before. Main thread only.
struct X11ErrorTrap {
  Display* display = nullptr;
  int firstError = Success;
  XErrorHandler previous = nullptr;
};
X11ErrorTrap* activeX11ErrorTrap = nullptr;

int trapX11Error(Display* display, XErrorEvent* error) {
  X11ErrorTrap* trap = activeX11ErrorTrap;
  if (trap != nullptr && display == trap->display) {
    if (trap->firstError == Success) trap->firstError = error->error_code;
    return 0;
  }
  if (trap != nullptr && trap->previous != nullptr) return trap->previous(display, error);
  return 0;
}

/// Runs `requests` on `display` and waits for the server's answers; the
/// first error they caused, or `Success`.
template <class Requests>
int confirmX11Requests(Display* display, Requests requests) {
  X11ErrorTrap trap;
  trap.display = display;
  X11ErrorTrap* outer = activeX11ErrorTrap;
  activeX11ErrorTrap = &trap;
  trap.previous = XSetErrorHandler(trapX11Error);
  requests();
  XSync(display, False);
  XSetErrorHandler(trap.previous);
  activeX11ErrorTrap = outer;
  return trap.firstError;
}

// The connections of hot-key backends: a broken one is reported to its
// backend and the process carries on, while the process's earlier handler
// (which ends the process) still hears about every other connection.
// Main thread only.
std::map<Display*, bool*>& x11HotKeyConnections() {
  static auto* connections = new std::map<Display*, bool*>;
  return *connections;
}
XIOErrorHandler previousX11IOErrorHandler = nullptr;

int x11HotKeyIOError(Display* display) {
  auto& connections = x11HotKeyConnections();
  if (auto found = connections.find(display); found != connections.end()) {
    *found->second = true;
    return 0;
  }
  return previousX11IOErrorHandler != nullptr ? previousX11IOErrorHandler(display) : 0;
}

void watchX11Connection(Display* display, bool* lost) {
  static const bool installed = [] {
    previousX11IOErrorHandler = XSetIOErrorHandler(x11HotKeyIOError);
    return true;
  }();
  (void)installed;
  x11HotKeyConnections()[display] = lost;
}

class X11HotKeys final : public HotKeys, public std::enable_shared_from_this<X11HotKeys> {
 public:
  explicit X11HotKeys(std::optional<std::string> displayName) : displayName_(std::move(displayName)) {}

  ~X11HotKeys() override {
    watch_.reset();
    if (display_ == nullptr) return;
    // A broken connection is closed without a word to the server.
    XCloseDisplay(display_);
    x11HotKeyConnections().erase(display_);
  }

  HotKeyStatusCode installHandler(HotKeyHandler handler) override {
    handler_ = std::move(handler);
    if (display_ != nullptr) return lost_ ? HotKeyStatus::noDisplay : HotKeyStatus::noErr;
    display_ = XOpenDisplay(displayName_ ? displayName_->c_str() : nullptr);
    if (display_ == nullptr) return HotKeyStatus::noDisplay;
    // A vanished server breaks this connection only, not the process.
    watchX11Connection(display_, &lost_);
    XSetIOErrorExitHandler(display_, connectionLost, this);
    root_ = DefaultRootWindow(display_);
    readModifierMapping();
    std::weak_ptr<X11HotKeys> weak = weak_from_this();
    watch_ = MainLoop::current().watchReadable(ConnectionNumber(display_), [weak] {
      if (auto self = weak.lock()) self->readEvents();
    });
    return HotKeyStatus::noErr;
  }

  HotKeyRegistrationResult registerHotKey(std::uint16_t keyCode, std::uint32_t modifiers,
                                          std::uint32_t id) override {
    // A server that went away is noticed before a request waits on it.
    readPendingEvents();
    if (display_ == nullptr || lost_) return {std::nullopt, HotKeyStatus::noDisplay};
    const KeySym symbol = x11SymbolFor(keyCode);
    const ::KeyCode key = symbol == NoSymbol ? 0 : XKeysymToKeycode(display_, symbol);
    if (key == 0 || (modifiers & ~HotKeyModifiers::all) != 0) return {std::nullopt, HotKeyStatus::hotKeyInvalid};
    const unsigned mask = x11Mask(modifiers);
    for (const auto& [ref, grab] : grabs_) {
      if (grab.key == key && grab.mask == mask) return {std::nullopt, HotKeyStatus::hotKeyExists};
    }
    const Grab grab{key, mask, id};
    const int error = confirmX11Requests(display_, [&] {
      for (unsigned variant : lockVariants()) {
        XGrabKey(display_, key, mask | variant, root_, False, GrabModeAsync, GrabModeAsync);
      }
    });
    if (lost_) return {std::nullopt, HotKeyStatus::noDisplay};
    if (error != Success) {
      release(grab);
      return {std::nullopt, error == BadAccess ? HotKeyStatus::hotKeyExists : HotKeyStatus::hotKeyInvalid};
    }
    const HotKeyRef ref{nextRef_++};
    grabs_.emplace(ref.value, grab);
    return {ref, HotKeyStatus::noErr};
  }

  HotKeyStatusCode unregisterHotKey(HotKeyRef ref) override {
    const auto found = grabs_.find(ref.value);
    if (found == grabs_.end()) return HotKeyStatus::hotKeyInvalid;
    const Grab grab = found->second;
    grabs_.erase(found);
    if (display_ == nullptr || lost_) return HotKeyStatus::noErr;
    release(grab);
    return HotKeyStatus::noErr;
  }

 private:
  struct Grab {
    ::KeyCode key;
    unsigned mask;
    std::uint32_t id;
  };

  static void connectionLost(Display*, void* self) { static_cast<X11HotKeys*>(self)->lost_ = true; }

  /// The modifier bit the key typing `symbol` sets, or `fallback`.
  unsigned modifierBit(XModifierKeymap* map, KeySym symbol, unsigned fallback) const {
    const ::KeyCode key = XKeysymToKeycode(display_, symbol);
    if (key == 0 || map == nullptr) return fallback;
    for (int modifier = 0; modifier < 8; ++modifier) {
      for (int index = 0; index < map->max_keypermod; ++index) {
        if (map->modifiermap[modifier * map->max_keypermod + index] == key) return 1u << modifier;
      }
    }
    return fallback;
  }

  void readModifierMapping() {
    XModifierKeymap* map = XGetModifierMapping(display_);
    numLock_ = modifierBit(map, XK_Num_Lock, 0);
    alt_ = modifierBit(map, XK_Alt_L, Mod1Mask);
    super_ = modifierBit(map, XK_Super_L, Mod4Mask);
    altGr_ = modifierBit(map, XK_ISO_Level3_Shift, Mod5Mask);
    if (map != nullptr) XFreeModifiermap(map);
  }

  unsigned x11Mask(std::uint32_t modifiers) const {
    unsigned mask = 0;
    if ((modifiers & HotKeyModifiers::command) != 0) mask |= ControlMask;
    if ((modifiers & HotKeyModifiers::shift) != 0) mask |= ShiftMask;
    if ((modifiers & HotKeyModifiers::option) != 0) mask |= alt_;
    if ((modifiers & HotKeyModifiers::control) != 0) mask |= super_;
    if ((modifiers & HotKeyModifiers::rightOption) != 0) mask |= altGr_;
    return mask;
  }

  std::array<unsigned, 4> lockVariants() const {
    return {0u, static_cast<unsigned>(LockMask), numLock_, LockMask | numLock_};
  }

  void release(const Grab& grab) {
    confirmX11Requests(display_, [&] {
      for (unsigned variant : lockVariants()) XUngrabKey(display_, grab.key, grab.mask | variant, root_);
    });
  }

  /// Reads what the connection has for us already, without waiting.
  void readPendingEvents() {
    if (display_ == nullptr || lost_) return;
    pollfd ready{ConnectionNumber(display_), POLLIN, 0};
    if (::poll(&ready, 1, 0) > 0) readEvents();
  }

  void readEvents() {
    while (!lost_ && XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type != KeyPress) continue;
      const unsigned state = event.xkey.state & ~(LockMask | numLock_) & 0xFFu;
      for (const auto& [ref, grab] : grabs_) {
        if (grab.key != event.xkey.keycode || grab.mask != state) continue;
        if (handler_) {
          auto handler = handler_;
          handler(grab.id);
        }
        break;
      }
    }
    // The server is gone: the connection stays readable for good.
    if (lost_) watch_.reset();
  }

  std::optional<std::string> displayName_;
  Display* display_ = nullptr;
  Window root_ = 0;
  bool lost_ = false;
  unsigned numLock_ = 0;
  unsigned alt_ = Mod1Mask;
  unsigned super_ = Mod4Mask;
  unsigned altGr_ = Mod5Mask;
  HotKeyHandler handler_;
  std::map<std::uint64_t, Grab> grabs_;
  std::uint64_t nextRef_ = 1;
  std::unique_ptr<MainLoopWatch> watch_;
};

}  // namespace

std::shared_ptr<HotKeys> makeX11HotKeys(std::optional<std::string> displayName) {
  return std::make_shared<X11HotKeys>(std::move(displayName));
}

}  // namespace platform
