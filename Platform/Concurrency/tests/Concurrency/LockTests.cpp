/*
 * Checks that a Mutex serialises changes to the value it wraps and also gives read access through
 * a const reference.
 */
#include "Platform/Concurrency/Lock.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace platform {
namespace TOVEL_UNITY_ID {

TEST(Mutex, GuardsItsStateAcrossThreads) {
  Mutex<std::vector<int>> guarded;
  {
    // Each jthread joins when this scope ends, so all 4 x 1000 insertions are finished before the
    // size is read.
    std::vector<std::jthread> writers;
    for (int t = 0; t < 4; ++t) {
      writers.emplace_back([&guarded, t] {
        for (int i = 0; i < 1000; ++i) guarded.withLock([&](std::vector<int>& values) { values.push_back(t); });
      });
    }
  }
  const Mutex<std::vector<int>>& reader = guarded;
  EXPECT_EQ(reader.withLock([](const std::vector<int>& values) { return values.size(); }), 4000u);
}

}  // namespace
}  // namespace platform
