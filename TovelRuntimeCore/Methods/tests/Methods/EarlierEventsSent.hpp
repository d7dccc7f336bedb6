#pragma once
// For a method test that connects a backend of its own, or reads every record
// the log gets: made before its backend or its log capture, it waits until
// the events earlier tests set off have left. Window events and web-view
// events leave through queues of their own, and a personal-data change is
// sent a quarter second after it was heard; each goes to whichever backend is
// connected when it gets there, and warns in the log when none is. Earlier
// tests would otherwise reach this one's backend or log.
//
//   class MyTest : public ::testing::Test {
//     testing::EarlierEventsSent earlier;   // first
//     testing::PipeBackend backend;
//   };

#include <chrono>

#include <gtest/gtest.h>

#include "Platform/Concurrency/MainLoop.hpp"
#include "TovelRuntimeCore/Methods/PersonalData/PersonalDataChangeEmitter.hpp"
#include "WebView/EarlierWebContentsEventsSent.hpp"
#include "Windows/WindowEventsBackend.hpp"

namespace tovel::testing {

struct EarlierEventsSent : EarlierWindowEventsSent,
                           EarlierWebContentsEventsSent {
  EarlierEventsSent() {
    EXPECT_TRUE(platform::MainRunLoop::runUntil(
        [] { return PersonalDataChangeEmitter::shared()->isSettled(); },
        std::chrono::seconds(20)));
  }
};

} // namespace tovel::testing
