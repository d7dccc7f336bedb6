#pragma once
// The node backend of the window tests (WebView/WebContentsTestSupport.hpp),
// connected only once the window events of earlier tests have left: the main
// actor has run the work they queued, and the lane that sends window events
// is empty. The lane sends to whichever backend is connected when it gets to
// an event, so an earlier test's events would otherwise reach this one's.

#include <chrono>

#include <gtest/gtest.h>

#include "Platform/Concurrency/MainLoop.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowEvents.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "WebView/WebContentsTestSupport.hpp"

namespace tovel::testing {

struct EarlierWindowEventsSent {
  EarlierWindowEventsSent() {
    platform::testing::drainMainActor(2);
    EXPECT_TRUE(platform::MainRunLoop::runUntil([] { return windowEventsInFlight() == 0; }, std::chrono::seconds(20)));
  }
};

class WindowEventsBackend : private EarlierWindowEventsSent, public WebContentsBackend {};

}  // namespace tovel::testing
