/*
 * Exercises reading and writing properties by key and the notifications that such writes send.
 * TestWindow declares its properties with the base class, while TestStore overrides the two
 * accessors and announces its writes through changeValue. Observers come in two styles, registered
 * observer objects and closures held alive by a token, and the tests turn each change into short
 * text so that whole sequences can be compared. Registration has to come before the write under
 * test, since only the initial option reports a value that is already there.
 */
#include "Platform/Objects/KeyValueObject.hpp"

#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Values/Error.hpp"
#include "Platform/Objects/Exception.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace TOVEL_UNITY_ID {

using namespace platform;

CFTypeRef text(const char* value) { return CFString::create(value); }

// Keeps three cases apart: a null reference is "(absent)", the null object is "null", and other
// values give their own description.
std::string describe(const CFTypeRef& value) {
  if (!value) return "(absent)";
  if (value == kCFNull()) return "null";
  return value->description();
}

// A window-like stand-in: a stored title, a computed size, a read-only id.
class TestWindow : public KeyValueObject {
 public:
  TestWindow() {
    declareProperty("title", text("a"));
    // A property without storage in the base class: the two closures read and write size_, so
    // setting 7 by key shows in the field and the other way round. The setter expects a number.
    declareProperty(
        "size", [this] { return CFNumber::create(size_); },
        [this](CFTypeRef value) { size_ = cfCast<CFNumber>(value)->intValue(); });
    // With a getter alone the key can be read, but setting it raises the same exception as an
    // unknown key.
    declareProperty("identifier", [] { return text("w1"); });
  }
  int size_ = 1;
};

// Records every change as text: "prior", "new=...", "old=..." joined by blanks.
std::string record(const KeyValueChange& change) {
  std::string entry = change.isPrior ? "prior" : "";
  auto add = [&](std::string part) { entry += (entry.empty() ? "" : " ") + part; };
  // A null reference means that the change does not carry this value at all. A cleared property
  // arrives as the null object instead, which passes this test and is written as "new=null".
  if (change.newValue) add("new=" + describe(change.newValue));
  if (change.oldValue) add("old=" + describe(change.oldValue));
  // A change with neither value nor prior mark still leaves a trace, so a notification sent with
  // no options is told apart from none.
  return entry.empty() ? "{}" : entry;
}

// Keeps the context pointers in step with the log, so a test can tell which of several
// registrations of the same observer was called.
struct Recorder : KeyValueObserver {
  std::vector<std::string> log;
  std::vector<void*> contexts;
  void observeValue(const std::string& keyPath, KeyValueObject&, const KeyValueChange& change,
                    void* context) override {
    log.push_back(keyPath + ": " + record(change));
    contexts.push_back(context);
  }
};

TEST(KeyValueCoding, ReadsAndWritesDeclaredPropertiesAndRaisesForUnknownKeys) {
  TestWindow window;
  EXPECT_EQ(describe(window.valueForKey("title")), "a");
  window.setValue(text("b"), "title");
  EXPECT_EQ(describe(window.valueForKey("title")), "b");
  window.setValue(CFNumber::create(7), "size");
  EXPECT_EQ(window.size_, 7);
  EXPECT_EQ(describe(window.valueForKey("size")), "7");

  // Runs the body and gives back the name of the exception it raised. A body that raises nothing
  // yields a text that matches no expected name, so the comparison fails instead of passing
  // unnoticed.
  auto raisedName = [](const std::function<void()>& body) -> std::string {
    try {
      body();
    } catch (const Exception& exception) {
      // Checked for each exception caught here: its error record has the exception's name as
      // domain.
      EXPECT_EQ(Error::fromException(exception).domain(), exception.name());
      return exception.name();
    }
    return "nothing raised";
  };
  EXPECT_EQ(raisedName([&] { window.valueForKey("missing"); }), NSUnknownKeyException);
  EXPECT_EQ(raisedName([&] { window.setValue(text("x"), "missing"); }), NSUnknownKeyException);
  EXPECT_EQ(raisedName([&] { window.setValue(text("x"), "identifier"); }), NSUnknownKeyException);
  EXPECT_EQ(describe(window.valueForKey("identifier")), "w1");
}

// Runs each option set through both styles and expects the same sequence from them. A fresh window
// per style makes both start from "a".
TEST(KeyValueObserving, OptionsShapeTheNotificationsInBothRegistrationStyles) {
  struct Case {
    unsigned options;
    std::vector<std::string> expected;  // after registering, then after setting "a" -> "b"
  };
  // The bits are 1 for the new value, 2 for the old, 4 for a call on registering and 8 for a call
  // before the change. With 4 | 1 | 2 the first call has only "new=a", as nothing was replaced
  // yet; with 8 | 2 | 1 the prior call has only "old=a", as the new value is not there yet.
  const std::vector<Case> cases{
      {0, {"{}"}},
      {1, {"new=b"}},
      {2, {"old=a"}},
      {1 | 2, {"new=b old=a"}},
      {4, {"{}", "{}"}},
      {4 | 1, {"new=a", "new=b"}},
      {4 | 1 | 2, {"new=a", "new=b old=a"}},
      {8 | 1, {"prior", "new=b"}},
      {8 | 2 | 1, {"prior old=a", "new=b old=a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    KeyValueObservingOptions options(c.options);

    TestWindow window;
    auto recorder = std::make_shared<Recorder>();
    window.addObserver(recorder, "title", options);
    window.setValue(text("b"), "title");
    std::vector<std::string> expected;
    // The observer object also logs the key path, so the expected texts get the same prefix; the
    // closure log is compared without it.
    for (const auto& e : c.expected) expected.push_back("title: " + e);
    EXPECT_EQ(recorder->log, expected) << "observer object";

    TestWindow other;
    std::vector<std::string> log;
    // The token must stay in a variable: dropping it would end the observation before the write
    // below.
    auto token = other.observe("title", options, [&](KeyValueObject& object, const KeyValueChange& change) {
      EXPECT_EQ(&object, &other);
      log.push_back(record(change));
    });
    other.setValue(text("b"), "title");
    EXPECT_EQ(log, c.expected) << "closure";
  }
}

TEST(KeyValueObserving, AClearedPropertyReportsTheNullObject) {
  TestWindow window;
  std::vector<CFTypeRef> newValues, oldValues;
  auto token = window.observe("title", NSKeyValueObservingOptionNew | NSKeyValueObservingOptionOld,
                              [&](KeyValueObject&, const KeyValueChange& change) {
                                newValues.push_back(change.newValue);
                                oldValues.push_back(change.oldValue);
                              });
  // Clears the property. The getter then gives a null reference, while the change carries the null
  // object, so observers can tell "cleared" from "not asked for".
  window.setValue(nullptr, "title");
  EXPECT_EQ(window.valueForKey("title"), nullptr) << "the property itself has no value";
  window.setValue(text("c"), "title");
  ASSERT_EQ(newValues.size(), 2u);
  EXPECT_EQ(newValues[0], kCFNull());
  EXPECT_EQ(describe(oldValues[0]), "a");
  // The write after clearing reports the null object as the old value, not a missing one.
  EXPECT_EQ(oldValues[1], kCFNull());
}

TEST(KeyValueObserving, ObserverObjectsAreRemovedPerKeyPathAndContext) {
  TestWindow window;
  auto recorder = std::make_shared<Recorder>();
  int first = 0, second = 0;
  // The same observer and key path twice: the contexts alone tell the registrations apart, and
  // both are called, in the order they were added.
  window.addObserver(recorder, "title", NSKeyValueObservingOptionNew, &first);
  window.addObserver(recorder, "title", NSKeyValueObservingOptionNew, &second);
  window.setValue(text("b"), "title");
  EXPECT_EQ(recorder->contexts, (std::vector<void*>{&first, &second}));

  window.removeObserver(*recorder, "title", &first);
  recorder->contexts.clear();
  window.setValue(text("c"), "title");
  EXPECT_EQ(recorder->contexts, (std::vector<void*>{&second}));

  // Expects the body to raise a range exception. Removing something that is not registered counts
  // as an error of the caller and is not ignored.
  auto expectRangeException = [&](const std::function<void()>& body) {
    try {
      body();
      ADD_FAILURE() << "nothing raised";
    } catch (const Exception& exception) {
      EXPECT_EQ(exception.name(), NSRangeException);
    }
  };
  // This context was removed above, so a second removal raises even though the observer is still
  // registered with the other context.
  expectRangeException([&] { window.removeObserver(*recorder, "title", &first); });
  expectRangeException([&] { window.removeObserver(*recorder, "size"); });
  // Without a context the call still finds the registration made with &second. It was the last
  // one, so the next removal raises.
  window.removeObserver(*recorder, "title");
  expectRangeException([&] { window.removeObserver(*recorder, "title"); });

  recorder->log.clear();
  window.setValue(text("d"), "title");
  EXPECT_TRUE(recorder->log.empty());
}

TEST(KeyValueObserving, AnObserverDestroyedWhileRegisteredIsSkipped) {
  TestWindow window;
  auto recorder = std::make_shared<Recorder>();
  window.addObserver(recorder, "title", NSKeyValueObservingOptionNew);
  // Destroys the recorder only because the window holds no owning reference to it; a registration
  // does not keep its observer alive.
  recorder.reset();
  window.setValue(text("b"), "title");  // must not touch the destroyed observer
  EXPECT_EQ(describe(window.valueForKey("title")), "b");
}

TEST(KeyValueObserving, TokensEndTheirObservationWhenInvalidatedOrDestroyed) {
  auto window = std::make_unique<TestWindow>();
  int calls = 0;
  auto count = [&](KeyValueObject&, const KeyValueChange&) { ++calls; };
  auto kept = window->observe("title", NSKeyValueObservingOptionNew, count);
  auto dropped = window->observe("title", NSKeyValueObservingOptionNew, count);
  window->setValue(text("b"), "title");
  // One write reaches both tokens. After one is dropped the next write adds a single call, giving
  // 3.
  EXPECT_EQ(calls, 2);
  dropped.reset();
  window->setValue(text("c"), "title");
  EXPECT_EQ(calls, 3);
  kept->invalidate();
  // Invalidating twice is allowed; the second call does nothing.
  kept->invalidate();
  window->setValue(text("d"), "title");
  EXPECT_EQ(calls, 3);

  auto outliving = window->observe("title", NSKeyValueObservingOptionNew, count);
  window.reset();
  outliving->invalidate();  // the object is gone: nothing to do
}

// The title is changed on another thread. Its first callback changes the size and removes the
// second title observer, both while the title change is still being delivered.
TEST(KeyValueObserving, CallbacksRunOnTheChangingThreadAndMayChangeRegistrations) {
  TestWindow window;
  std::vector<std::string> log;
  // Declared ahead of the first observation because that closure captures it by reference,
  // although it is assigned only later.
  std::shared_ptr<KeyValueObservation> secondTitleToken;
  std::thread::id calledOn;
  auto firstTitleToken =
      window.observe("title", NSKeyValueObservingOptionNew, [&](KeyValueObject& object, const KeyValueChange&) {
        calledOn = std::this_thread::get_id();
        // Delivered at once, inside this callback, so "size 5" is logged before the title change
        // goes on.
        object.setValue(CFNumber::create(5), "size");  // a nested change
        secondTitleToken.reset();                      // removed before its turn in this change
      });
  secondTitleToken = window.observe("title", NSKeyValueObservingOptionNew,
                                    [&](KeyValueObject&, const KeyValueChange&) { log.push_back("second title"); });
  auto sizeToken = window.observe("size", NSKeyValueObservingOptionNew, [&](KeyValueObject&, const KeyValueChange& change) {
    log.push_back("size " + describe(change.newValue));
  });
  std::thread changer([&] { window.setValue(text("b"), "title"); });
  // Taken before the join, since a joined thread no longer has its id. The join also makes
  // calledOn and log readable here without a lock.
  auto changerId = changer.get_id();
  changer.join();
  EXPECT_EQ(calledOn, changerId);
  // No "second title": an observer removed during delivery is not called, even though it was
  // registered when the change began.
  EXPECT_EQ(log, (std::vector<std::string>{"size 5"}));
  EXPECT_EQ(window.size_, 5);
}

// A store of arbitrary keys that announces its own changes, as a defaults
// store does: a key that was never written has no value, removing one clears it.
class TestStore : public KeyValueObject {
 public:
  CFTypeRef valueForKey(std::string_view key) const override {
    auto it = values_.find(std::string(key));
    return it == values_.end() ? nullptr : it->second;
  }
  void setValue(CFTypeRef value, std::string_view key) override {
    // The write runs inside changeValue, which announces it; writing to values_ directly would
    // reach no observer.
    changeValue(key, [&] {
      if (value) {
        values_[std::string(key)] = value;
      } else {
        values_.erase(std::string(key));
      }
    });
  }
  // Throws in the middle of a change, to show that the exception gets through to the caller.
  void failingChange(std::string_view key) {
    changeValue(key, [] { throw std::runtime_error("write failed"); });
  }
  std::map<std::string, CFTypeRef> values_;
};

// The dotted text is one key and not a path, so the write to "tovel" is not reported. The log
// starts with "new=null" from the initial option, as the key was never written, and the last entry
// has "old=null" because the value was removed before.
TEST(KeyValueObserving, ManualChangeAnnouncementsOfAStoreWithDottedKeys) {
  TestStore store;
  std::vector<std::string> log;
  auto token = store.observe("tovel.safeStorage.usePlainText",
                             NSKeyValueObservingOptionNew | NSKeyValueObservingOptionOld | NSKeyValueObservingOptionInitial,
                             [&](KeyValueObject&, const KeyValueChange& change) { log.push_back(record(change)); });
  store.setValue(kCFBooleanTrue(), "tovel.safeStorage.usePlainText");
  store.setValue(nullptr, "tovel.safeStorage.usePlainText");
  store.setValue(text("other"), "tovel");
  EXPECT_THROW(store.failingChange("tovel.safeStorage.usePlainText"), std::runtime_error);
  store.setValue(kCFBooleanFalse(), "tovel.safeStorage.usePlainText");
  EXPECT_EQ(log, (std::vector<std::string>{"new=null", "new=true old=null", "new=null old=true",
                                           "new=false old=null"}))
      << "a failed change announces nothing after it and leaves no pending change behind";
}

// The call runs in a child process, whose error output is matched against the text; the test
// process itself goes on.
TEST(KeyValueObservingDeathTest, DidChangeWithoutWillChangeStopsTheProcess) {
  TestStore store;
  EXPECT_DEATH(store.didChangeValue("key"), "didChangeValue for the key \"key\" without willChangeValue");
}

}  // namespace
