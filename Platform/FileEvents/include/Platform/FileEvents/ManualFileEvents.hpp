#pragma once
// File-system events for tests: while a `ManualFileEvents` exists, streams
// started in the meantime watch nothing in the kernel; the test hands them
// events, which then go through the streams' own grouping (latency, merging
// per path, the dispatch queue) as if the kernel had reported them in one
// read. With a `ManualClock` the whole path from event to delivery is under
// the test's control.
//
//   platform::ManualClock clock;
//   platform::ManualFileEvents events;
//   ... create and start the code under test's stream ...
//   events.post({{"/tmp/folder/file", FileEventFlag::itemCreated | FileEventFlag::itemIsFile}});
//   clock.advance(latency);
//
// Only one may exist at a time.

#include <cstddef>
#include <string>
#include <vector>

#include "Platform/FileEvents/FileEventStream.hpp"

namespace platform {

class ManualFileEvents {
 public:
  struct Event {
    std::string path;
    FileEventFlags flags = FileEventFlag::none;
  };

  ManualFileEvents();
  ~ManualFileEvents();
  ManualFileEvents(const ManualFileEvents&) = delete;
  ManualFileEvents& operator=(const ManualFileEvents&) = delete;

  /// Hands `events` to every stream started (and not stopped) meanwhile.
  void post(const std::vector<Event>& events);

  /// How many streams started meanwhile and not stopped.
  std::size_t runningStreamCount() const;

  /// Makes later `start()` calls fail.
  void refuseStarts(bool refuse);
};

}  // namespace platform
