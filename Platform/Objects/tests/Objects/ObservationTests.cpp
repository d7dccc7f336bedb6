/*
 * Covers change tracking and bindings. Pair reports its reads and writes to a registrar, and a
 * tracking gathers the reads made in its first closure, then calls the second once, before the
 * first change to one of them.
 */
#include "Platform/Objects/Observation.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "Platform/Objects/Binding.hpp"

namespace TOVEL_UNITY_ID {

using namespace platform;

class Pair {
 public:
  // Getter and setter must give the registrar the same name, or a change would not match the read.
  int first() const {
    registrar.access("first");
    return first_;
  }
  int second() const {
    registrar.access("second");
    return second_;
  }
  void setFirst(int value) {
    registrar.withMutation("first", [&] { first_ = value; });
  }
  void setSecond(int value) {
    registrar.withMutation("second", [&] { second_ = value; });
  }

  ObservationRegistrar registrar;

 private:
  int first_ = 0;
  int second_ = 0;
};

TEST(ObservationTest, TrackingIsToldOnceBeforeTheFirstChangeOfWhatItRead) {
  Pair pair;
  int told = 0;
  int valueWhenTold = -1;
  int read = withObservationTracking([&] { return pair.first(); }, [&] {
    ++told;
    valueWhenTold = pair.first();  // before the change
  });
  EXPECT_EQ(read, 0);
  pair.setSecond(5);  // not read: not reported
  EXPECT_EQ(told, 0);
  pair.setFirst(1);
  EXPECT_EQ(told, 1);
  EXPECT_EQ(valueWhenTold, 0);
  pair.setFirst(2);  // the tracking has ended
  EXPECT_EQ(told, 1);
}

TEST(ObservationTest, ReadsOfSeveralObjectsAndThreadsFireOnce) {
  Pair a;
  Pair b;
  // Atomic because the callback runs on whichever thread makes the change.
  std::atomic<int> told = 0;
  withObservationTracking([&] { return a.first() + b.second(); }, [&] { ++told; });
  // The join puts this change first. It ends the whole tracking, so the later change of a is not
  // told, although a was read too.
  std::thread([&] { b.setSecond(1); }).join();
  a.setFirst(1);
  EXPECT_EQ(told, 1);

  // Reads made outside a tracking are not recorded.
  a.first();
  a.setFirst(3);
  EXPECT_EQ(told, 1);
}

TEST(BindingTest, ReadsAndWritesGoToTheOwner) {
  int owner = 1;
  Binding<int> binding([&] { return owner; }, [&](int value) { owner = value; });
  // A copy calls closures over the same owner, so a write through it shows in the original.
  Binding<int> copy = binding;
  copy.setWrappedValue(4);
  EXPECT_EQ(binding.wrappedValue(), 4);
  EXPECT_EQ(owner, 4);
  auto constant = Binding<int>::constant(7);
  constant.setWrappedValue(8);
  EXPECT_EQ(constant.wrappedValue(), 7);
}

}  // namespace
