#pragma once
// What a method test that connects a backend of its own waits for first:
// the events earlier tests' windows and web views queued have gone out, and
// the personal-data changes they made have had their coalesced event sent.
// Each of these sends to whichever backend is connected when it gets to an
// event, so without the wait an earlier test's events would reach this
// test's backend (or, with none connected, its log).

#include <chrono>

#include <gtest/gtest.h>

#include "Platform/Concurrency/MainLoop.hpp"
#include "TovelRuntimeCore/Methods/PersonalData/PersonalDataChangeEmitter.hpp"
#include "TovelRuntimeCore/WebView/WebContentsEventsInFlight.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowEvents.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace tovel::testing {

struct EarlierEventsSent {
  EarlierEventsSent() {
    platform::testing::drainMainActor(2);
    EXPECT_TRUE(platform::MainRunLoop::runUntil(
        [] {
          return windowEventsInFlight() == 0 && webContentsEventQueuesSending() == 0 &&
                 PersonalDataChangeEmitter::shared()->isSettled();
        },
        std::chrono::seconds(20)));
  }
};

}  // namespace tovel::testing
