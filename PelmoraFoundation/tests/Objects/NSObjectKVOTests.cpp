/*
 * Checks the streams that turn property changes of a key-value object into elements to be awaited.
 * A test builds its streams first, then changes properties, and reads afterwards; the buffering
 * policy decides which elements survive until then. Streams built from a typed key path do not
 * keep their object alive and finish once it is gone, so they can be read to the end. Streams
 * built from a string key hold the object and stay open, so they are read up to a known number of
 * elements.
 */
#include "PelmoraFoundation/Objects/NSObjectKVO.hpp"

#include <gtest/gtest.h>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using platform::StreamBufferingPolicy;

class Sample final : public platform::KeyValueObject {
 public:
  Sample() {
    declareProperty("title", platform::CFString::create("first"));
    declareProperty("count", platform::CFNumber::create(0));
  }
  // Both key paths name the same property and differ in value type: a null cannot become a
  // std::string, but it can become an empty optional.
  static inline const platform::KeyPath<Sample, std::string> title{"title"};
  static inline const platform::KeyPath<Sample, std::optional<std::string>> optionalTitle{"title"};

  void setTitle(const char* text) { setValue(platform::CFString::create(text), "title"); }
};

/// Reads up to `limit` elements, or until the stream ends, in a task.
template <class T>
std::vector<T> drain(platform::AsyncStream<T> stream, std::size_t limit = 100) {
  return platform::MainRunLoop::waitFor(platform::Task([stream, limit]() -> platform::Async<std::vector<T>> {
    std::vector<T> out;
    auto iterator = stream.makeAsyncIterator();
    // The default limit is meant for streams that end. On one that stays open the limit must equal
    // the number of expected elements, or the next wait would never return.
    while (out.size() < limit) {
      std::optional<T> element = co_await iterator.next();
      if (!element) break;
      out.push_back(std::move(*element));
    }
    co_return out;
  }));
}

/// Builds a stream inside a task that is already cancelled.
template <class Build>
auto buildCancelled(Build build) {
  using Stream = std::invoke_result_t<Build&>;
  // Optional because the stream is made only later, inside the task, which fills it through a
  // reference. The wait below keeps this frame alive until that is done.
  std::optional<Stream> stream;
  // On the main actor, so that it cannot start before it is cancelled.
  platform::Task<void> task([&]() -> platform::Async<void> {
    stream.emplace(build());
    co_return;
  }, platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  // Cancelling does not stop the body from running. `build` is still called and has to return a
  // stream, and the return below depends on that.
  task.cancel();
  platform::MainRunLoop::waitFor(task);
  return std::move(*stream);
}

TEST(NSObjectKVOTest, ATypedStreamYieldsOnePerChangeAndDoesNotKeepItsObject) {
  auto sample = std::make_shared<Sample>();
  std::weak_ptr<Sample> weak = sample;
  // The streams are made before the first change, and the initial value is not requested, so
  // "first" does not appear in the results.
  auto changes = keyValueChanges(sample, Sample::title, StreamBufferingPolicy::unbounded());
  auto values = keyValueNotifications(sample, Sample::title, StreamBufferingPolicy::unbounded());
  sample->setTitle("second");
  sample->setValue(platform::CFNumber::create(5), "count");
  sample->setValue(platform::kCFNull(), "title");  // does not bridge to a text: skipped
  sample->setTitle("third");
  sample.reset();  // ends the observations, so the streams finish after their elements
  EXPECT_TRUE(weak.expired());
  // All three title changes count here, the null included, while the text stream below skips the
  // null. The change to "count" reaches neither.
  EXPECT_EQ(drain(changes).size(), 3u);
  EXPECT_EQ(drain(values), (std::vector<std::string>{"second", "third"}));
}

TEST(NSObjectKVOTest, TypedOptionsChooseTheInitialValueAndTheElementShape) {
  auto sample = std::make_shared<Sample>();
  const auto newAndInitial = platform::NSKeyValueObservingOptionNew | platform::NSKeyValueObservingOptionInitial;
  // With an optional element type a null becomes an element instead of being skipped, and the
  // Initial option delivers "first" before any change.
  auto optional = keyValueNotifications<std::optional<std::string>>(sample, Sample::title, newAndInitial,
                                                                      StreamBufferingPolicy::unbounded());
  // Only the old value is requested, so each change lacks a new one. The stream yields an empty
  // optional each time and does not put the old value in its place.
  auto oldOnly = keyValueNotifications<std::optional<std::string>>(sample, Sample::title,
                                                                     platform::NSKeyValueObservingOptionOld,
                                                                     StreamBufferingPolicy::unbounded());
  auto pairs = keyValueNotifications<KeyValueObservedPair<Sample, std::optional<std::string>>>(
      sample, Sample::optionalTitle, platform::NSKeyValueObservingOptionNew | platform::NSKeyValueObservingOptionOld,
      StreamBufferingPolicy::unbounded());
  sample->setTitle("second");
  sample->setValue(nullptr, "title");

  auto first = drain(optional, 3);
  EXPECT_EQ(first, (std::vector<std::optional<std::string>>{"first", "second", std::nullopt}));
  EXPECT_EQ(drain(oldOnly, 2), (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
  auto pair = drain(pairs, 2);
  ASSERT_EQ(pair.size(), 2u);
  EXPECT_EQ(pair[0].object, sample);
  // The outer optional tells whether the change carries this value, the inner one whether the
  // property had one.
  EXPECT_EQ(pair[0].changes.oldValue, std::optional<std::optional<std::string>>("first"));
  EXPECT_EQ(pair[0].changes.newValue, std::optional<std::optional<std::string>>("second"));
  // Here the new value is present and is null. A plain nullopt would empty the outer optional and
  // mean that no new value was reported, hence std::in_place.
  EXPECT_EQ(pair[1].changes.newValue, std::optional<std::optional<std::string>>(std::in_place, std::nullopt));
}

TEST(NSObjectKVOTest, KeepingOnlyTheNewestElementLeavesTheLastOfABurst) {
  auto sample = std::make_shared<Sample>();
  auto values = keyValueNotifications(sample, Sample::title, StreamBufferingPolicy::bufferingNewest(1));
  // Nothing reads during the burst, so "b" replaces "a" and "c" replaces "b" in the one-element
  // buffer. Releasing the object then ends the stream after "c".
  for (const char* title : {"a", "b", "c"}) sample->setTitle(title);
  sample.reset();
  EXPECT_EQ(drain(values), std::vector<std::string>{"c"});
}

TEST(NSObjectKVOTest, StreamsMadeInACancelledTaskOrForAnEmptyKeyObserveNothing) {
  auto sample = std::make_shared<Sample>();
  std::weak_ptr<Sample> weak = sample;
  auto typed = buildCancelled([&] { return keyValueChanges(sample, Sample::title, StreamBufferingPolicy::unbounded()); });
  // A string-key stream would normally hold the object, so the expired weak pointer below shows
  // that this one registered nothing.
  auto keyed = buildCancelled([&] { return keyValueChanges(sample, "title", StreamBufferingPolicy::unbounded()); });
  // This one is built outside a cancelled task; the empty key alone keeps it from observing.
  auto empty = keyValueNotifications<int>(sample, "", StreamBufferingPolicy::unbounded());
  sample->setTitle("changed");
  sample.reset();  // no stream holds it: nothing was registered
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(drain(typed).empty());
  EXPECT_TRUE(drain(keyed).empty());
  EXPECT_TRUE(drain(empty).empty());
}

TEST(NSObjectKVOTest, StringKeyStreamsBridgeTheNewValueAndKeepTheirObjectUntilTheyEnd) {
  auto sample = std::make_shared<Sample>();
  std::weak_ptr<Sample> weak = sample;
  // Kept in an optional so that this one stream can be destroyed later while the others go on.
  std::optional<platform::AsyncStream<int>> counts(
      keyValueNotifications<int>(sample, "count", StreamBufferingPolicy::unbounded()));
  auto optionalCounts = keyValueNotifications<std::optional<int>>(sample, "count", StreamBufferingPolicy::unbounded());
  auto pairs = keyValueNotifications(sample, "count", platform::NSKeyValueObservingOptionOld,
                                     StreamBufferingPolicy::unbounded());
  auto changes = keyValueChanges(sample, "count", StreamBufferingPolicy::unbounded());
  // The plain int stream skips this null, while the optional stream yields an empty element for
  // it. That is why one element is read from the first and two from the second.
  sample->setValue(platform::kCFNull(), "count");
  sample->setTitle("other key");
  sample->setValue(platform::CFNumber::create(5), "count");

  EXPECT_EQ(drain(*counts, 1), std::vector<int>{5});
  EXPECT_EQ(drain(optionalCounts, 2), (std::vector<std::optional<int>>{std::nullopt, 5}));
  EXPECT_EQ(drain(changes, 2).size(), 2u);
  auto pair = drain(pairs, 2);
  ASSERT_EQ(pair.size(), 2u);
  EXPECT_EQ(pair[0].object, sample);
  // Only the old value was requested, so the new one is missing. The old value is the 0 set in the
  // constructor.
  EXPECT_FALSE(pair[0].changes.value.newValue);
  EXPECT_TRUE(platform::CFEqual(pair[0].changes.value.oldValue, platform::CFNumber::create(0)));

  sample.reset();
  EXPECT_FALSE(weak.expired());  // the streams still observe it
  // Dropping one stream is not enough to free the object: three others were built on it and are
  // still in scope.
  counts.reset();
  EXPECT_FALSE(weak.expired());
}

}  // namespace
}  // namespace pelmora
