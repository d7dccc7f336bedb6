/*
 * Drives the X11 hot-key backend against a private X server, while a second connection plays the
 * user's keyboard through XTest or an application with grabs of its own. The fixture's handler
 * collects the reported ids in pressed_. Presses reach it through the main loop, so a test runs
 * the loop until the expected count is there and then compares the whole list. Further tests cover
 * unusable keys, a server that stops and a display that cannot be opened.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Events/KeyCodes.hpp"
#include "Platform/HotKeys/HotKeys.hpp"
#include "TovelTesting/PrivateXServer.hpp"

// Xlib last: its macros clash with names of ours.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace TOVEL_UNITY_ID {

using platform::HotKeyModifiers::command;
using platform::HotKeyModifiers::option;
using platform::HotKeyModifiers::shift;
namespace HotKeyStatus = platform::HotKeyStatus;

/// Another client of the display: the user at the keyboard (XTest), or an
/// application holding grabs of its own.
class OtherClient {
 public:
  explicit OtherClient(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
    if (display_ == nullptr) throw std::runtime_error("cannot connect to " + name);
  }
  ~OtherClient() { XCloseDisplay(display_); }
  OtherClient(const OtherClient&) = delete;
  OtherClient& operator=(const OtherClient&) = delete;

  /// Holds down `held` in order, taps `key`, lets them go.
  void press(std::initializer_list<KeySym> held, KeySym key) {
    // The modifiers go down before the key because a grab is matched against the modifier state at
    // the moment the key is pressed.
    for (KeySym symbol : held) XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, symbol), True, 0);
    tap(key);
    for (KeySym symbol : held) XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, symbol), False, 0);
    // The round trip makes sure the server has handled the fake events before the call returns.
    XSync(display_, False);
  }
  void tap(KeySym key) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), True, 0);
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), False, 0);
    XSync(display_, False);
  }

  /// Grabs `key` with `mask` on the root window: whether the server let it.
  bool grab(KeySym key, unsigned mask) {
    // Static because an X error handler is a plain function and cannot capture the object; reset
    // so an earlier refusal does not count for this call.
    grabRefused = false;
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent* error) {
      if (error->error_code == BadAccess) grabRefused = true;
      return 0;
    });
    XGrabKey(display_, XKeysymToKeycode(display_, key), mask, DefaultRootWindow(display_), False, GrabModeAsync,
             GrabModeAsync);
    // Errors arrive asynchronously: the round trip brings a BadAccess in while the handler above
    // is still installed.
    XSync(display_, False);
    XSetErrorHandler(previous);
    return !grabRefused;
  }
  void ungrab(KeySym key, unsigned mask) {
    XUngrabKey(display_, XKeysymToKeycode(display_, key), mask, DefaultRootWindow(display_));
    XSync(display_, False);
  }

 private:
  static inline bool grabRefused = false;
  Display* display_;
};

using platform::testing::PrivateXServer;

// Gives each test its own server, a backend with a handler installed and a second client. The
// handler captures the fixture, so TearDown drops the backend while pressed_ still exists, and
// both connections close before the server goes.
class X11HotKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<PrivateXServer>();
    hotKeys_ = platform::makeX11HotKeys(server_->name());
    ASSERT_EQ(hotKeys_->installHandler([this](std::uint32_t id) {
      pressed_.push_back(id);
      return HotKeyStatus::noErr;
    }),
              HotKeyStatus::noErr);
    user_ = std::make_unique<OtherClient>(server_->name());
  }
  void TearDown() override {
    user_.reset();
    hotKeys_.reset();
  }

  void waitForPresses(std::size_t count) {
    // The backend reads its connection from the main loop, so no id can arrive unless the loop
    // runs here.
    ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return pressed_.size() >= count; }))
        << "the hot key was never reported";
  }

  std::unique_ptr<PrivateXServer> server_;
  std::shared_ptr<platform::HotKeys> hotKeys_;
  std::unique_ptr<OtherClient> user_;
  std::vector<std::uint32_t> pressed_;
};

TEST_F(X11HotKeysTest, ReportsPressesWhateverTheLocksAndReleasesOnUnregister) {
  auto registered = hotKeys_->registerHotKey(platform::KeyCode::k, command | shift, 7);
  ASSERT_TRUE(registered.ref) << registered.status;
  auto other = hotKeys_->registerHotKey(platform::KeyCode::f5, option, 8);
  ASSERT_TRUE(other.ref) << other.status;

  user_->press({XK_Control_L, XK_Shift_L}, XK_k);
  waitForPresses(1);
  user_->press({XK_Alt_L}, XK_F5);
  waitForPresses(2);
  // Caps Lock and Num Lock on: the same hot keys.
  user_->tap(XK_Caps_Lock);
  // Both locks are toggled on and stay on for the later presses of this test.
  user_->tap(XK_Num_Lock);
  user_->press({XK_Control_L, XK_Shift_L}, XK_k);
  waitForPresses(3);
  // The modifiers must match: Ctrl+K alone is no press of either.
  user_->press({XK_Control_L}, XK_k);
  // This press marks the end of the wait: events arrive in order, so a wrongly reported Ctrl+K
  // would stand before the fourth id and spoil the list 7, 8, 7, 8.
  user_->press({XK_Alt_L}, XK_F5);
  waitForPresses(4);
  EXPECT_EQ(pressed_, (std::vector<std::uint32_t>{7, 8, 7, 8}));

  // A second claim on a held key is refused; releasing leaves it to others.
  EXPECT_EQ(hotKeys_->registerHotKey(platform::KeyCode::k, command | shift, 9).status, HotKeyStatus::hotKeyExists);
  // The server refuses a combination another client has grabbed, so the refusal shows the backend
  // still holds the key.
  EXPECT_FALSE(user_->grab(XK_k, ControlMask | ShiftMask));
  EXPECT_EQ(hotKeys_->unregisterHotKey(*registered.ref), HotKeyStatus::noErr);
  // The first call removed the reference, so the second finds nothing to release.
  EXPECT_EQ(hotKeys_->unregisterHotKey(*registered.ref), HotKeyStatus::hotKeyInvalid);
  // Each lock state was a separate grab of the backend, so each must be free again on its own.
  for (unsigned locks : {0u, static_cast<unsigned>(LockMask), static_cast<unsigned>(Mod2Mask)}) {
    EXPECT_TRUE(user_->grab(XK_k, ControlMask | ShiftMask | locks)) << locks;
  }
}

TEST_F(X11HotKeysTest, AKeyAnotherClientHoldsInAnyVariantIsRefusedAndNothingIsKept) {
  // The other client holds only the Caps Lock variant.
  ASSERT_TRUE(user_->grab(XK_j, ControlMask | Mod1Mask | LockMask));
  // Command and option become Control and Mod1, so only one of the four grabs behind this request
  // collides with the other client's.
  auto refused = hotKeys_->registerHotKey(platform::KeyCode::j, command | option, 3);
  EXPECT_FALSE(refused.ref);
  EXPECT_EQ(refused.status, HotKeyStatus::hotKeyExists);
  // The variants taken before the refusal were let go.
  for (unsigned locks : {0u, static_cast<unsigned>(Mod2Mask), static_cast<unsigned>(LockMask | Mod2Mask)}) {
    EXPECT_TRUE(user_->grab(XK_j, ControlMask | Mod1Mask | locks)) << locks;
  }
  // The other client now holds all four variants, so this press must not be reported; the final
  // list with 4 alone confirms it.
  user_->press({XK_Control_L, XK_Alt_L}, XK_j);
  // Once free, the key can be registered.
  for (unsigned locks : {0u, static_cast<unsigned>(LockMask), static_cast<unsigned>(Mod2Mask),
                         static_cast<unsigned>(LockMask | Mod2Mask)}) {
    user_->ungrab(XK_j, ControlMask | Mod1Mask | locks);
  }
  EXPECT_TRUE(hotKeys_->registerHotKey(platform::KeyCode::j, command | option, 4).ref);
  user_->press({XK_Control_L, XK_Alt_L}, XK_j);
  waitForPresses(1);
  EXPECT_EQ(pressed_, (std::vector<std::uint32_t>{4}));
}

TEST_F(X11HotKeysTest, KeysAndModifiersItCannotGrabAreInvalid) {
  struct Case {
    std::uint16_t keyCode;
    std::uint32_t modifiers;
  };
  // The first two key codes have no symbol in the backend's table; the third case has a valid key
  // but a modifier bit outside the accepted set.
  for (const Case& bad : {Case{0xFFFF, command}, Case{platform::KeyCode::function, command}, Case{platform::KeyCode::a, 0x1}}) {
    auto result = hotKeys_->registerHotKey(bad.keyCode, bad.modifiers, 1);
    EXPECT_FALSE(result.ref);
    EXPECT_EQ(result.status, HotKeyStatus::hotKeyInvalid) << bad.keyCode;
  }
}

TEST_F(X11HotKeysTest, AVanishedServerEndsTheConnectionNotTheProcess) {
  ASSERT_TRUE(hotKeys_->registerHotKey(platform::KeyCode::k, command, 1).ref);
  // This client must go before the server stops: its connection is not one the backend watches,
  // and Xlib ends the process when such a connection breaks.
  user_.reset();
  server_->stop();
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] {
    // Each attempt first reads the connection, and that is how the loss is noticed; until then the
    // answer may be a different status.
    return hotKeys_->registerHotKey(platform::KeyCode::l, command, 2).status == HotKeyStatus::noDisplay;
  }));
  // The backend does not reconnect: a new handler is still answered with the loss.
  EXPECT_EQ(hotKeys_->installHandler([](std::uint32_t) { return HotKeyStatus::noErr; }), HotKeyStatus::noDisplay);
}

TEST(X11HotKeysWithoutDisplayTest, InstallAndRegistrationAnswerThatThereIsNoDisplay) {
  auto hotKeys = platform::makeX11HotKeys(std::string(":2147483"));
  EXPECT_EQ(hotKeys->installHandler([](std::uint32_t) { return HotKeyStatus::noErr; }), HotKeyStatus::noDisplay);
  // With no connection open, registration answers before it looks at the key.
  EXPECT_EQ(hotKeys->registerHotKey(platform::KeyCode::a, command, 1).status, HotKeyStatus::noDisplay);
}

}  // namespace TOVEL_UNITY_ID
