/*
 * Checks typed access to a preferences store: reads, writes, removal, in-place changes, change
 * streams, reset and property-style wrappers. A typed key carries a name and a value type. Many
 * tests go through the typed call on one side and the raw storage on the other, so they pin the
 * stored form as well as the value returned. Failures are followed through the captured error log,
 * whose count shows which calls report and which stay quiet. The tests count on their entries
 * being absent at the start.
 */
#include "PelmoraFoundation/Defaults/Defaults.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "Defaults/DefaultsTestSupport.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using ::testing::HasSubstr;
using platform::CFTypeRef;

/// A value that fails to encode.
struct Unencodable {
  void encode(platform::Encoder&) const {}  // produces no object
  static Unencodable decode(platform::Decoder&) { return {}; }
};

// Runs a task that collects up to limit elements and blocks on the main run loop until it
// finishes. While a stream stays open, the limit must not exceed the number of elements it will
// deliver, or the wait has nothing to end it.
template <class Sequence>
auto drain(Sequence sequence, std::size_t limit) {
  using Element = typename Sequence::Element;
  return platform::MainRunLoop::waitFor(platform::Task([sequence, limit]() -> platform::Async<std::vector<Element>> {
    std::vector<Element> out;
    auto iterator = sequence.makeAsyncIterator();
    while (out.size() < limit) {
      std::optional<Element> element = co_await iterator.next();
      // The outer optional marks the end of the sequence. Element can itself be optional, as in
      // the notifications stream, and an empty inner value is then still collected.
      if (!element) break;
      out.push_back(std::move(*element));
    }
    co_return out;
  }));
}

class DefaultsTest : public testing::DefaultsTest {
 protected:
  // suite() gives nothing for a name the store refuses, so this dereference depends on the name
  // being accepted.
  Defaults defaults = *Defaults::suite("com.example.defaults");
};

TEST_F(DefaultsTest, ReadsGiveNothingForAbsentKeysAndEvaluateDefaultsLazily) {
  const Defaults::Key<std::int64_t> count("TovelLaunchCount");
  EXPECT_EQ(defaults.value(count), std::nullopt);
  EXPECT_EQ(defaults.value(count, [] { return std::int64_t{7}; }), 7);
  defaults.setValue(count, std::int64_t{3});
  int evaluated = 0;
  // With 3 stored, the closure must not run. The counter proves that, since comparing the result
  // alone would miss a wasted call.
  EXPECT_EQ(defaults.value(count, [&] {
    ++evaluated;
    return std::int64_t{7};
  }), 3);
  EXPECT_EQ(evaluated, 0);
  // The entry is the key's name itself, stored without extended types.
  EXPECT_TRUE(platform::CFEqual(defaults.storage()->objectForKey("TovelLaunchCount"), platform::CFNumber::create(3L)));

  // Writing an empty optional removes the entry instead of storing a marker for it, so the raw
  // lookup below finds nothing either.
  defaults.setValue(count, std::optional<std::int64_t>());
  EXPECT_EQ(defaults.value(count), std::nullopt);
  EXPECT_FALSE(defaults.storage()->objectForKey("TovelLaunchCount"));
  EXPECT_TRUE(loggedErrors().empty());
}

TEST_F(DefaultsTest, AnUndecodableValueReadsAsNothingAfterOneErrorAndGetThrows) {
  // An array stored under a key read as int forces a decoding failure that the typed setter could
  // not produce.
  defaults.storage()->setObject(platform::CFArray::create({platform::CFString::create("x")}), "pelmora_window_cachedPosition_main");
  const Defaults::Key<int> key("pelmora_window_cachedPosition_main");
  EXPECT_EQ(defaults.value(key), std::nullopt);
  auto errors = loggedErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], HasSubstr("Failed to decode default value for key pelmora_window_cachedPosition_main with error "
                                   "The data couldn’t be read because it isn’t in the correct format."));
  // get() hands the failure to the caller and does not log it: the count below is still 1, the one
  // error from value().
  EXPECT_THROW(defaults.get(key), platform::DecodingError);
  EXPECT_EQ(loggedErrors().size(), 1u);
  EXPECT_TRUE(defaults.storage()->objectForKey("pelmora_window_cachedPosition_main"));  // left in place
}

TEST_F(DefaultsTest, AValueThatCannotBeEncodedLeavesThePreviousOne) {
  defaults.storage()->setObject(platform::CFString::create("kept"), "tovel.safeStorage.usePlainText");
  // encode() writes nothing, so there is no object to store. The setter logs one error and must
  // not touch the entry, which is then read back through a string key of the same name.
  defaults.setValue(Defaults::Key<Unencodable>("tovel.safeStorage.usePlainText"), Unencodable{});
  EXPECT_EQ(defaults.value(Defaults::Key<std::string>("tovel.safeStorage.usePlainText")), "kept");
  auto errors = loggedErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], HasSubstr("Failed to encode default value for key tovel.safeStorage.usePlainText with error "));

  // An absent value inside a record is left out without extended types.
  const Defaults::Key<std::map<std::string, std::optional<int>>> sparse("sparse");
  // Two map entries go in and a dictionary of one comes out, because "b" has no value.
  defaults.setValue(sparse, std::map<std::string, std::optional<int>>{{"a", 1}, {"b", std::nullopt}});
  EXPECT_EQ(platform::cfCast<platform::CFDictionary>(defaults.storage()->objectForKey("sparse"))->count(), 1u);
}

TEST_F(DefaultsTest, ModifyWritesBackEvenWhenTheChangeFails) {
  const Defaults::Key<std::vector<std::string>> recent("TovelRecentProjects");
  // The callback edits an optional, empty when nothing is stored, and the value it leaves there is
  // written back.
  defaults.modify(recent, [](std::optional<std::vector<std::string>>& value) {
    EXPECT_FALSE(value);
    value = std::vector<std::string>{"a"};
  });
  // The exception reaches the caller, yet the element pushed before the throw is kept: {"a"}
  // becomes {"a", "b"}.
  EXPECT_THROW(defaults.modify(recent,
                               [](std::optional<std::vector<std::string>>& value) {
                                 value->push_back("b");
                                 throw std::runtime_error("stop");
                               }),
               std::runtime_error);
  EXPECT_EQ(defaults.value(recent), (std::vector<std::string>{"a", "b"}));
}

TEST_F(DefaultsTest, ChangeStreamsReportEveryChangeOfTheKey) {
  const Defaults::Key<int> key("TovelZoom");
  // Both streams must exist before the writes below. They are drained only afterwards, so the
  // changes have to be buffered until then.
  auto changes = defaults.changes(key);
  auto values = defaults.notifications(key);
  defaults.setValue(key, 2);
  defaults.storage()->setObject(platform::CFString::create("not a number"), "TovelZoom");
  defaults.setValue(key, std::optional<int>());
  defaults.setValue(Defaults::Key<int>("Other"), 1);
  defaults.setValue(key, 3);
  // Five writes give four elements: 2, nothing for the text that is not an int, nothing for the
  // removal, then 3. The write to "Other" belongs to another key and does not show up.
  EXPECT_EQ(drain(values, 4), (std::vector<std::optional<int>>{2, std::nullopt, std::nullopt, 3}));
  EXPECT_EQ(drain(changes, 4).size(), 4u);
  EXPECT_TRUE(loggedErrors().empty());  // undecodable change values are not logged

  // One element was allowed and none came, so these streams end by themselves; an open one would
  // keep drain waiting.
  EXPECT_TRUE(drain(defaults.changes(Defaults::Key<int>("")), 1).empty());
  EXPECT_TRUE(drain(defaults.notifications(Defaults::Key<int>("")), 1).empty());
}

TEST_F(DefaultsTest, ResetRemovesEveryKeyOfTheOwnDomain) {
  defaults.setValue(Defaults::Key<int>("a"), 1);
  defaults.setValue(Defaults::Key<std::string>("pelmora_AnonymousId"), std::string("id"));
  // Registered defaults are fallbacks outside the suite's own entries. Reset therefore leaves
  // "registered" readable as 1, while the suite's own dictionary is empty.
  defaults.storage()->registerDefaults(platform::CFDictionary::create({{"registered", platform::CFNumber::create(1)}}));
  defaults.reset();
  EXPECT_EQ(defaults.storage()->dictionaryRepresentation()->count(), 0u);
  EXPECT_EQ(defaults.value(Defaults::Key<int>("registered")), 1);
  EXPECT_TRUE(defaults.synchronize());
}

TEST_F(DefaultsTest, SuitesTheStoreRefusesGiveNothing) {
  EXPECT_FALSE(Defaults::suite(""));
  EXPECT_FALSE(Defaults::suite("../escape"));
}

TEST_F(DefaultsTest, ValuePropertiesReadAndWriteTheStandardStore) {
  // Without a second type argument the wrapped value is optional, and assigning nothing removes
  // the entry. These wrappers use the standard store, not the fixture's suite.
  Defaults::Value<bool> optOut("pelmora_errorReporting_optOut");
  EXPECT_EQ(optOut.wrappedValue(), std::nullopt);
  optOut.setWrappedValue(true);
  EXPECT_EQ(Defaults().value(optOut.key), true);
  optOut.setWrappedValue(std::nullopt);
  EXPECT_FALSE(platform::UserDefaults::standard()->objectForKey("pelmora_errorReporting_optOut"));

  Defaults::Value<int, int> zoom(100, "TovelZoomLevel");
  EXPECT_EQ(zoom.wrappedValue(), 100);
  zoom.setWrappedValue(100);  // the default shape never removes: the default is stored
  EXPECT_TRUE(platform::UserDefaults::standard()->objectForKey("TovelZoomLevel"));
  // The change starts from the stored 100 and writes back 125.
  zoom.modifyWrappedValue([](int& value) { value += 25; });
  EXPECT_EQ(Defaults().value(Defaults::Key<int>("TovelZoomLevel")), 125);

  int calls = 0;
  Defaults::Value<std::string, std::string> named("TovelName", [&] {
    ++calls;
    return std::string("fallback");
  });
  // The fallback is neither stored nor cached: two reads without an entry call the closure twice.
  EXPECT_EQ(named.wrappedValue(), "fallback");
  EXPECT_EQ(named.wrappedValue(), "fallback");
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace pelmora
