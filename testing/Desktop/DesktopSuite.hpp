#pragma once
// The desktop suite's shared state: one fixture app for the whole program
// (started by the environment in DesktopMain.cpp before the first test),
// the test's X connection and the app's main window.
//
// A family's tests go in a file of their own here (<Family>Tests.cpp), as
// TEST(<Family>, ...) cases that call `app()` and `x()` and check what they
// did from outside the app's process.

#include <gtest/gtest.h>

#include <string>

#include "TovelTesting/DesktopSession.hpp"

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

/// The call's result, failing the test with the error or the silence.
inline boost::json::value resultOf(const CallOutcome& outcome, const std::string& what) {
  EXPECT_TRUE(outcome.answered()) << what << ": no answer";
  EXPECT_FALSE(outcome.error) << what << ": " << outcome.error.value_or("");
  return outcome.result.value_or(boost::json::value());
}

}  // namespace desktopsuite
