#pragma once
// For a test that connects a backend of its own, or counts what the log gets
// while none is connected: made before its backend or its log capture, it
// waits until the event queues of earlier tests' web views have run dry.
// Those queues send to whichever backend is connected when they get to an
// event, and warn in the log when none is.

#include <chrono>

#include <gtest/gtest.h>

#include "Platform/Concurrency/MainActor.hpp"
#include "TovelRuntimeCore/WebView/WebContentsEventsInFlight.hpp"

namespace tovel::testing {

struct EarlierWebContentsEventsSent {
  EarlierWebContentsEventsSent() {
    EXPECT_TRUE(platform::MainRunLoop::runUntil(
        [] { return webContentsEventQueuesSending() == 0; },
        std::chrono::seconds(20)));
  }
};

} // namespace tovel::testing
