#pragma once
// For a test that reads every line the backend connection writes, or every
// record the log gets: made before its backend or its log capture, it waits
// until the backend events that earlier tests set off have left. Window
// events leave through a lane of their own, and a personal-data change is
// sent a quarter second after it was heard; both go to whichever backend is
// connected when they get there, and warn in the log when none is. Earlier
// tests would otherwise reach this one's backend or log.
//
//   class MyTest : public ::testing::Test {
//     testing::EarlierEventsSent earlier;   // first
//     testing::PipeBackend backend;
//   };

#include "TovelRuntimeCore/Methods/PersonalData/PersonalDataChangeEmitter.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "Windows/WindowEventsBackend.hpp"

namespace tovel::testing {

struct EarlierEventsSent : EarlierWindowEventsSent {
  EarlierEventsSent() {
    platform::testing::runMainUntil([] { return PersonalDataChangeEmitter::shared()->isSettled(); });
  }
};

}  // namespace tovel::testing
