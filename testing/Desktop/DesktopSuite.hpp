#pragma once
// The desktop suite's shared state: one fixture app for the whole program
// (started by the environment in DesktopMain.cpp before the first test),
// the test's X connection and the app's main window.
//
// A family's tests go in a file of their own here (<Family>Tests.cpp), as
// TEST(<Family>, ...) cases that call `app()` and `x()` and check what they
// did from outside the app's process.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "TovelTesting/DesktopSession.hpp"
#include "TovelTesting/FakePowerServices.hpp"
#include "TovelTesting/FakeSettingsPortal.hpp"
#include "TovelTesting/PrivateCupsServer.hpp"
#include "TovelTesting/PrivateSystemBus.hpp"

namespace desktopsuite {

using platform::testing::desktop::CallOutcome;
using platform::testing::desktop::FixtureApp;
using platform::testing::desktop::XConnection;

/// The running fixture app.
FixtureApp& app();
/// The test's own connection to the display.
XConnection& x();
/// The app's main window (id "main") as X knows it.
Window mainWindow();

/// A keyring daemon serving the Secret Service on the session bus at
/// `address`, its login keyring unlocked, its files in a folder of its own;
/// ended when it goes.
class KeyringDaemon {
 public:
  explicit KeyringDaemon(const std::string& address);
  ~KeyringDaemon();
  KeyringDaemon(const KeyringDaemon&) = delete;
  KeyringDaemon& operator=(const KeyringDaemon&) = delete;

 private:
  platform::testing::TemporaryDirectory folder_;
  pid_t pid_ = -1;
};

/// The desktop's services the app was started with, all the test's own: a
/// login manager on a private system bus, the settings portal and a keyring
/// on the suite's session bus, a print server with the queue "Office", and
/// the opener (`xdg-open` on the app's search path) that writes each
/// request it gets to `openerRecords()`, one line per argument.
struct DesktopServices {
  platform::testing::PrivateSystemBus systemBus;
  platform::testing::FakeLogin login{systemBus.address()};
  platform::testing::FakeSettingsPortal portal;
  KeyringDaemon keyring;
  platform::testing::PrivateCupsServer cups{{{"Office", "Office laser"}}};
  platform::testing::TemporaryDirectory folder;

  explicit DesktopServices(const std::string& sessionBus) : portal(sessionBus, 0), keyring(sessionBus) {}
  std::filesystem::path openerRecords() const { return folder / "opened"; }
  std::filesystem::path programs() const { return folder / "bin"; }
};
DesktopServices& services();

/// The call's result, failing the test with the error or the silence.
inline boost::json::value resultOf(const CallOutcome& outcome, const std::string& what) {
  EXPECT_TRUE(outcome.answered()) << what << ": no answer";
  EXPECT_FALSE(outcome.error) << what << ": " << outcome.error.value_or("");
  return outcome.result.value_or(boost::json::value());
}

/// The call's result as a value: the runtime answers the backend a bare
/// value (true, a number, a text) wrapped as {"value": ...}, the page as it is.
inline boost::json::value valueOf(const CallOutcome& outcome, const std::string& what) {
  boost::json::value result = resultOf(outcome, what);
  if (const auto* object = result.if_object(); object != nullptr && object->size() == 1 && object->contains("value")) {
    return object->at("value");
  }
  return result;
}

}  // namespace desktopsuite
