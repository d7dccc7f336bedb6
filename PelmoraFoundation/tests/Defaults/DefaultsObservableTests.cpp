#include "PelmoraFoundation/Defaults/DefaultsObservable.hpp"

#include <gtest/gtest.h>

#include "Defaults/DefaultsTestSupport.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

/// Runs the main loop until every main-actor job enqueued so far has run.
void settleMainActor() {
  bool done = false;
  platform::Task<void>([&done]() -> platform::Async<void> {
    done = true;
    co_return;
  }, platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return done; }));
}

class DefaultsObservableTest : public testing::DefaultsTest {
 protected:
  Defaults defaults = *Defaults::suite("com.example.observable");
  Defaults writer = *Defaults::suite("com.example.observable");  // another writer of the same domain
  const Defaults::Key<int> key{"TovelZoom"};
};

TEST_F(DefaultsObservableTest, StartsFromTheStoreWithoutWritingAndWritesEveryAssignment) {
  auto zoom = DefaultsObservable<int>::make(key, 100, defaults);
  EXPECT_EQ(zoom->wrappedValue(), 100);
  settleMainActor();
  EXPECT_FALSE(defaults.storage()->objectForKey("TovelZoom"));

  zoom->setWrappedValue(120);
  EXPECT_EQ(writer.value(key), 120);
  zoom->modifyWrappedValue([](int& value) { value += 5; });
  EXPECT_EQ(writer.value(key), 125);

  writer.setValue(key, 90);
  auto again = DefaultsObservable<int>::make(key, 100, defaults);
  EXPECT_EQ(again->wrappedValue(), 90);
}

TEST_F(DefaultsObservableTest, FollowsOtherWritersAndTellsItsObservers) {
  auto zoom = DefaultsObservable<int>::make(key, 100, defaults);
  writer.setValue(key, 1);  // before the task's first run: not delivered
  settleMainActor();
  EXPECT_EQ(zoom->wrappedValue(), 100);

  bool told = false;
  platform::withObservationTracking([&] { return zoom->wrappedValue(); }, [&] { told = true; });
  writer.setValue(key, 150);
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return zoom->wrappedValue() == 150; }));
  EXPECT_TRUE(told);

  // A removed or undecodable entry is replaced by the default.
  writer.setValue(key, std::optional<int>());
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return writer.value(key) == 100; }));
  EXPECT_EQ(zoom->wrappedValue(), 100);
  writer.storage()->setObject(platform::CFString::create("large"), "TovelZoom");
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return writer.value(key) == 100; }));
}

TEST_F(DefaultsObservableTest, ARegisteredDefaultShowingThroughIsWrittenBackAndComesToRest) {
  // Once the own value is removed, the registered default shows through; like
  // any default after a removal it is written back to the own domain, and the
  // store, which reads the same value, reports no further change.
  defaults.storage()->registerDefaults(platform::CFDictionary::create({{"TovelZoom", platform::CFNumber::create(100)}}));
  writer.setValue(key, 140);
  auto zoom = DefaultsObservable<int>::make(key, 100, defaults);
  settleMainActor();
  writer.setValue(key, std::optional<int>());
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return zoom->wrappedValue() == 100; }));
  settleMainActor();
  auto own = defaults.storage()->dictionaryRepresentation();
  ASSERT_TRUE(own);
  EXPECT_TRUE(platform::CFEqual(own->get("TovelZoom"), platform::CFNumber::create(100)));
}

TEST_F(DefaultsObservableTest, AnAssignmentEqualToTheRegisteredDefaultIsKept) {
  // The user picks the value the app registers as its default; it belongs to
  // the user from then on, so a later registered default does not replace it.
  defaults.storage()->registerDefaults(platform::CFDictionary::create({{"TovelZoom", platform::CFNumber::create(100)}}));
  auto zoom = DefaultsObservable<int>::make(key, 100, defaults);
  settleMainActor();
  zoom->setWrappedValue(100);
  auto own = defaults.storage()->dictionaryRepresentation();
  ASSERT_TRUE(own);
  EXPECT_TRUE(platform::CFEqual(own->get("TovelZoom"), platform::CFNumber::create(100)));

  defaults.storage()->registerDefaults(platform::CFDictionary::create({{"TovelZoom", platform::CFNumber::create(50)}}));
  settleMainActor();
  EXPECT_EQ(writer.value(key), 100);
  EXPECT_EQ(zoom->wrappedValue(), 100);
}

TEST_F(DefaultsObservableTest, TheBindingWritesTheStoreAndTheValueFollows) {
  auto zoom = DefaultsObservable<int>::make(key, 100, defaults);
  settleMainActor();
  auto binding = zoom->projectedValue();
  binding.setWrappedValue(175);
  EXPECT_EQ(writer.value(key), 175);
  EXPECT_EQ(zoom->wrappedValue(), 100);  // until the task has the change
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return binding.wrappedValue() == 175; }));

  // The binding keeps the object, and with it the observation, alive.
  std::weak_ptr<DefaultsObservable<int>> weak = zoom;
  zoom.reset();
  EXPECT_FALSE(weak.expired());
  writer.setValue(key, 180);
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return binding.wrappedValue() == 180; }));
}

TEST_F(DefaultsObservableTest, ReleasingTheObjectEndsTheObservation) {
  std::weak_ptr<platform::UserDefaults> store = defaults.storage();
  {
    auto zoom = DefaultsObservable<int>::make(key, 100, defaults);
    settleMainActor();  // the stream now holds the store
  }
  settleMainActor();  // the cancelled task ends and its stream removes the observer
  defaults = *Defaults::suite("com.example.other");
  writer = *Defaults::suite("com.example.other");
  EXPECT_TRUE(store.expired());
}

}  // namespace
}  // namespace pelmora
