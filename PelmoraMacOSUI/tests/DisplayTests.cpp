/*
 * Checks how displays and Spaces are read from the window server and how a switch between Spaces
 * is turned into posted events. Each test runs against a headless server whose answers it sets and
 * whose posted events it reads back. Animated switches go through hot keys; the others post
 * gesture events, whose form depends on the installed feature level. Exact fields and bytes are
 * compared, so a change in the event layout shows up here.
 */
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <map>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "PelmoraMacOSUI/Display.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Events/HeadlessScreens.hpp"
#include "Platform/Foundation/HeadlessSystemFeatureLevel.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/WindowServer/Spaces.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using Server = platform::HeadlessSpacesServer;
using Space = Display::Space;
using Type = Display::SpaceType;

// Installs the headless server, feature level and user defaults for one test and removes them
// afterwards. Members are destroyed in reverse order after the destructor body, so the environment
// override goes before the folder it points into.
class DisplaySpacesTest : public ::testing::Test {
 protected:
  DisplaySpacesTest() {
    // The folder has to be set before the defaults are reset, so that the fresh defaults use the
    // temporary directory and not the user's own settings.
    environment_.set("XDG_CONFIG_HOME", (folder_.path() / "config").string());
    platform::UserDefaults::resetStandardUserDefaults();
    platform::SpacesServer::install(server_);
    platform::SystemFeatureLevel::install(level_);
    // Each display lists its identifier, its current Space and its Spaces with their raw types. As
    // the first test shows, 0 is read as user, 4 as fullscreen and 2 as system.
    server_->setDisplays({{"Main", 10, {{10, 0}, {11, 4}, {12, 0}, {13, 2}}},
                          {"4C4C4544-0000-0000-0000-000000000001", 20, {{20, 0}}}});
  }
  ~DisplaySpacesTest() override {
    platform::SystemFeatureLevel::install(nullptr);
    platform::SpacesServer::install(nullptr);
    platform::UserDefaults::resetStandardUserDefaults();
  }

  // Filters by tap, since hot keys are posted to the hid tap and gesture events to the session
  // tap; the posting order is kept.
  std::vector<platform::CGEvent> posted(platform::CGEventTapLocation tap) const {
    std::vector<platform::CGEvent> events;
    for (const auto& event : server_->postedEvents()) {
      if (event.tap == tap) events.push_back(event.event);
    }
    return events;
  }
  // Moves to the left are expected to post key code 123 and moves to the right 124. Disabling both
  // makes the code under test enable them first, which a test can let fail.
  void configureHotkeys(bool enabled) {
    server_->setSymbolicHotKey(79, Server::SymbolicHotKeyValue{123, 0x40000, enabled});
    server_->setSymbolicHotKey(81, Server::SymbolicHotKeyValue{124, 0x40000, enabled});
  }
  // The list of Spaces is empty because a switch is given as a relative step and does not consult
  // it.
  static Display anyDisplay() { return Display{"Main", {10, Type::user}, {}}; }

  platform::testing::TemporaryDirectory folder_;
  platform::testing::ScopedEnvironment environment_;
  std::shared_ptr<Server> server_ = std::make_shared<Server>();
  std::shared_ptr<platform::HeadlessSystemFeatureLevel> level_ =
      std::make_shared<platform::HeadlessSystemFeatureLevel>();
  testing::LogCapture log_;
};

TEST_F(DisplaySpacesTest, ManagedDisplaysAndTheActiveOneComeFromTheWindowServer) {
  const auto displays = Display::managed();
  ASSERT_EQ(displays.size(), 2u);
  EXPECT_EQ(displays[0], (Display{"Main",
                                  {10, Type::user},
                                  {{10, Type::user}, {11, Type::fullscreen}, {12, Type::user}, {13, Type::system}}}));
  EXPECT_EQ(displays[0].userSpaces(), (std::vector<Space>{{10, Type::user}, {12, Type::user}}));
  EXPECT_EQ(Display::active(), displays[0]);

  // Space 20 is the current one of the second display, which makes that display the active one.
  server_->setActiveSpace(20);
  EXPECT_EQ(Display::active(), displays[1]);
  server_->setActiveSpace(12);  // shown nowhere as a current Space
  EXPECT_EQ(Display::active(), std::nullopt);
}

TEST_F(DisplaySpacesTest, DisplaysAndSpacesOfAnotherShapeAreLeftOut) {
  auto space = [](platform::CFTypeRef id, platform::CFTypeRef type) {
    return platform::CFDictionary::create({{"id64", id}, {"type", type}});
  };
  auto number = [](auto value) { return platform::CFNumber::create(value); };
  auto display = [](platform::CFTypeRef identifier, platform::CFTypeRef current, platform::CFTypeRef spaces) {
    auto entry = platform::CFDictionary::create();
    // A null argument leaves its key out, which is how an entry without Spaces is built below.
    if (identifier) entry->set("Display Identifier", identifier);
    if (current) entry->set("Current Space", current);
    if (spaces) entry->set("Spaces", spaces);
    return entry;
  };
  const auto good = space(number(std::int64_t{5}), number(0));
  // Of the six entries only A and E survive. Inside A, a Space with the unknown type 7 and one
  // with the fractional id 1.5 are dropped one by one, while 5 and 8 stay. In the other four, a
  // bad identifier, a bad current Space, missing Spaces or a non-dictionary in the list costs the
  // whole display. E shows that an empty list is accepted.
  server_->setManagedDisplaySpacesAnswer(platform::CFArray::create({
      display(platform::CFString::create("A"), good,
              platform::CFArray::create({good, space(number(std::int64_t{6}), number(7)),
                                         space(number(1.5), number(0)), space(number(std::int64_t{8}), number(4))})),
      display(number(1), good, platform::CFArray::create()),                                   // identifier not text
      display(platform::CFString::create("B"), space(number(std::int64_t{9}), number(3)),     // strict type
              platform::CFArray::create()),
      display(platform::CFString::create("C"), good, nullptr),                                 // no Spaces
      display(platform::CFString::create("D"), good, platform::CFArray::create({number(1)})),  // not dictionaries
      display(platform::CFString::create("E"), good, platform::CFArray::create()),
  }));
  const auto displays = Display::managed();
  ASSERT_EQ(displays.size(), 2u);
  EXPECT_EQ(displays[0], (Display{"A", {5, Type::user}, {{5, Type::user}, {8, Type::fullscreen}}}));
  EXPECT_EQ(displays[1].identifier, "E");

  // An answer that is null, not an array, or an array without dictionaries gives an empty list
  // rather than an error.
  for (const auto& answer : std::vector<platform::CFTypeRef>{
           nullptr, platform::CFString::create("Main"), platform::CFArray::create({number(1)})}) {
    server_->setManagedDisplaySpacesAnswer(answer);
    EXPECT_TRUE(Display::managed().empty());
  }
}

TEST_F(DisplaySpacesTest, AWindowHasASpaceOnlyWhenItIsOnExactlyOne) {
  server_->setSpacesOfWindow(1, {11});
  server_->setSpacesOfWindow(2, {10, 12});
  server_->setSpacesOfWindow(3, {});
  server_->setSpacesOfWindow(4, {99});  // unknown to the displays: typed leniently
  EXPECT_EQ(Space::forWindow(1), (Space{11, Type::fullscreen}));
  EXPECT_EQ(Space::forWindow(2), std::nullopt);
  EXPECT_EQ(Space::forWindow(3), std::nullopt);
  EXPECT_EQ(Space::forWindow(4), (Space{99, Type::user}));
  // Window 5 was never given any Spaces and is treated like window 3, whose list is empty.
  EXPECT_EQ(Space::forWindow(5), std::nullopt);

  server_->setDisplays({{"Main", 10, {{10, 0}, {14, 7}}}});
  EXPECT_EQ(Space::withIdentifier(14), (Space{14, Type::user}));  // lenient: any other type is user
  EXPECT_EQ(Space::active(), (Space{10, Type::user}));
  EXPECT_TRUE((Space{10, Type::fullscreen}).isActive());  // the type is not compared
  EXPECT_FALSE((Space{14, Type::user}).isActive());
}

TEST_F(DisplaySpacesTest, ASpaceFindsItsDisplayAndScreen) {
  auto screens = std::make_shared<platform::HeadlessScreenConfiguration>();
  platform::ScreenConfiguration::install(screens);
  EXPECT_EQ((Space{12, Type::user}).display()->identifier, "Main");
  // The identifier "Main" leads to the main screen, whereas the other display is looked up by its
  // UUID.
  EXPECT_EQ((Space{12, Type::user}).screen(), platform::Screen::main());
  EXPECT_EQ((Space{20, Type::user}).display()->identifier, "4C4C4544-0000-0000-0000-000000000001");
  EXPECT_EQ((Space{20, Type::user}).screen(), nullptr);  // no screen with that UUID here
  EXPECT_EQ((Space{99, Type::user}).display(), std::nullopt);
  EXPECT_EQ((Space{99, Type::user}).screen(), nullptr);
  platform::ScreenConfiguration::install(nullptr);
}

TEST_F(DisplaySpacesTest, AnimatedSwitchesPerformOneHotkeyPerSpaceAndLogFailures) {
  configureHotkeys(true);
  anyDisplay().setCurrentSpace(-2, true);
  auto keys = posted(platform::CGEventTapLocation::hid);
  // Two steps give two key presses of two events each, all with the key code for left.
  ASSERT_EQ(keys.size(), 4u);
  for (const auto& key : keys) EXPECT_EQ(key.integerValueField(platform::kCGKeyboardEventKeycode), 123);
  server_->clearPostedEvents();
  // A step of 0 posts nothing, so the two events counted next belong to the single step to the
  // right.
  anyDisplay().setCurrentSpace(0, true);
  anyDisplay().setCurrentSpace(1, true);
  keys = posted(platform::CGEventTapLocation::hid);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].integerValueField(platform::kCGKeyboardEventKeycode), 124);

  configureHotkeys(false);
  server_->setEnablingFails(true);
  anyDisplay().setCurrentSpace(-2, true);
  anyDisplay().setCurrentSpace(1, true);
  // Every step is tried and logged on its own: -2 gives two errors, so the first failure does not
  // end the move.
  EXPECT_EQ(log_.count(platform::OSLogType::error, "Cannot move space to the left"), 2u);
  EXPECT_EQ(log_.count(platform::OSLogType::error, "Cannot move space to the right"), 1u);
}

TEST_F(DisplaySpacesTest, BelowLevel27EachPhaseIsAPairOfEvents) {
  struct Case {
    std::int64_t step;
    std::int64_t direction;
    double velocity;
  };
  // The velocity grows with the step, 2 × 999999 for a step of 2, while the direction depends only
  // on the sign.
  for (const Case& c : {Case{2, 1, 2 * 999999.0}, Case{-1, -2147483647, -999999.0}}) {
    SCOPED_TRACE(c.step);
    server_->clearPostedEvents();
    anyDisplay().setCurrentSpace(c.step, false);
    const auto events = posted(platform::CGEventTapLocation::session);
    // Three phases of two events make six for each Space moved: 12 for a step of 2 and 6 for -1.
    ASSERT_EQ(events.size(), Display::moveCount(c.step) * 6);
    for (std::size_t i = 0; i < events.size(); i += 2) {
      // Within a pair, the event carrying the gesture fields is posted ahead of the plain one, so
      // the names run against the order in the list.
      const auto& second = events[i];
      const auto& first = events[i + 1];
      EXPECT_EQ(first.integerFields, (std::map<platform::CGEventField, std::int64_t>{{55, 29}}));
      EXPECT_TRUE(first.doubleFields.empty());
      // The phases 1, 2 and 4 repeat for each Space. At i = 8 the pair index is 4, and 4 % 3 = 1
      // selects phase 2.
      const std::int64_t phase = std::array<std::int64_t, 3>{1, 2, 4}[(i / 2) % 3];
      // Whole maps are compared, so an additional field fails the test as well as a wrong value.
      EXPECT_EQ(second.integerFields, (std::map<platform::CGEventField, std::int64_t>{
                                          {55, 30}, {110, 23}, {132, phase}, {135, c.direction}, {123, 1}}));
      EXPECT_EQ(second.doubleFields, (std::map<platform::CGEventField, double>{
                                         {119, 0}, {129, c.velocity}, {130, 0}, {139, 1.401298464324817e-45}}));
    }
  }
}

TEST_F(DisplaySpacesTest, FromLevel27EachPhaseCarriesAGestureRecord) {
  level_->setFeatureLevel({27, 0, 0});
  struct Case {
    bool natural;
    std::int64_t step;
    double s;
  };
  // Natural scrolling flips the sign: a step to the right gives -1 with it and 1 without it, and a
  // step to the left the opposite.
  for (const Case& c : {Case{true, 1, -1}, Case{false, 1, 1}, Case{false, -1, -1}, Case{true, -1, 1}}) {
    SCOPED_TRACE(std::to_string(c.natural) + " " + std::to_string(c.step));
    platform::UserDefaults::standard()->setObject(platform::CFBoolean::get(c.natural), "com.apple.swipescrolldirection");
    server_->clearPostedEvents();
    anyDisplay().setCurrentSpace(c.step, false);
    const auto events = posted(platform::CGEventTapLocation::session);
    // From this level a step needs one event per phase, so three in all instead of the six posted
    // below it.
    ASSERT_EQ(events.size(), 3u);
    const std::uint32_t phases[] = {1, 2, 4};
    for (std::size_t i = 0; i < 3; ++i) {
      const auto& event = events[i];
      // Only the middle phase carries the full progress of 1 or -1; the first and last carry a
      // tiny value that keeps the sign.
      const double progress = phases[i] == 2 ? c.s : c.s * 0.000016;
      EXPECT_EQ(event.integerValueField(132), phases[i]);
      EXPECT_EQ(event.integerValueField(134), phases[i]);
      // The field holds the bits of the progress as a float, not its rounded value. Going through
      // an unsigned type keeps the result positive for a negative progress.
      EXPECT_EQ(event.integerValueField(135), std::bit_cast<std::uint32_t>(static_cast<float>(progress)));
      EXPECT_EQ(event.doubleValueField(124), progress);
      EXPECT_EQ(event.doubleFields.count(129), phases[i] == 4 ? 1u : 0u);
      if (phases[i] == 4) {
        EXPECT_EQ(event.doubleValueField(129), c.s * 500);
      }
      EXPECT_GT(event.doubleValueField(169), 0);
      ASSERT_EQ(event.otherRecords.size(), 1u);
      const auto& record = event.otherRecords[0];
      EXPECT_EQ(record.tag, Display::gestureRecordTag);
      // The last phase also carries the velocity, in a second part of 28 bytes: 68 + 28 = 96.
      ASSERT_EQ(record.payload.size(), phases[i] == 4 ? 96u : 68u);
      // The record as built, apart from its timestamp.
      auto expected = Display::gestureRecord(phases[i], progress, c.s, 0);
      // The time of posting cannot be predicted, so the first eight bytes are taken from the
      // actual record before the rest is compared.
      std::copy(record.payload.begin(), record.payload.begin() + 8, expected.begin());
      EXPECT_EQ(record.payload, expected);
    }
  }
  // Began with natural scrolling, moving right: progress -0.000016 is stored as -1.
  const auto began = Display::gestureRecord(1, -0.000016, -1, 0);
  EXPECT_EQ(std::vector<std::uint8_t>(began.begin() + 64, began.end()), (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(DisplaySpacesTest, GestureRecordsAreLaidOutByteForByte) {
  const std::vector<std::uint8_t> began = {
      0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // timestamp
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      1, 0, 0, 0,             // parts
      40, 0, 0, 0, 23, 0, 0, 0,
      0, 0, 0, 1,             // phase 1 << 24
      0, 0, 0, 0,
      0x99, 0x19, 0, 0,       // 6553
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      1, 0, 3, 0,
      1, 0, 0, 0,             // 0.000016 as 1
  };
  EXPECT_EQ(Display::gestureRecord(1, 0.000016, 1, 0x0102030405060708), began);

  auto ended = began;
  // The ending record reuses the beginning one with two bytes changed: the number of parts at
  // offset 24, and the phase at offset 39, the top byte of its little-endian word.
  ended[24] = 2;
  ended[39] = 4;
  ended.insert(ended.end(), {28, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
                             0x00, 0x00, 0x0C, 0xFE,  // -500 × 65536
                             0, 0, 0, 0, 0, 0, 0, 0});
  const auto endedRecord = Display::gestureRecord(4, 0.000016, -1, 0x0102030405060708);
  EXPECT_EQ(endedRecord, ended);

  struct Case {
    double x;
    std::int32_t fixed;
  };
  // Values are multiplied by 65536: -1.5 gives -98304, and 0.000016 gives 1.05, stored as 1. A
  // positive value too small to register still becomes 1, so its sign is not lost. Results beyond
  // 32 bits stop at the limits, and NaN gives 0.
  for (const Case& c : {Case{0, 0}, Case{0.000016, 1}, Case{-0.000016, -1}, Case{1e-300, 1}, Case{1, 65536},
                        Case{-1.5, -98304}, Case{500, 32768000}, Case{1e9, std::numeric_limits<std::int32_t>::max()},
                        Case{-1e9, std::numeric_limits<std::int32_t>::min()}, Case{std::nan(""), 0}}) {
    EXPECT_EQ(Display::fixedPoint(c.x), c.fixed) << c.x;
  }
  // The count is the size of the step without its sign. It must be unsigned, because the smallest
  // 64-bit value has no positive counterpart in the signed type.
  EXPECT_EQ(Display::moveCount(std::numeric_limits<std::int64_t>::min()), std::uint64_t{1} << 63);
  EXPECT_EQ(Display::moveCount(std::numeric_limits<std::int64_t>::max()), (std::uint64_t{1} << 63) - 1);
  EXPECT_EQ(Display::moveCount(-2), 2u);
}

TEST_F(DisplaySpacesTest, AMoveWhoseEventsCannotBeMadeFallsBackToTheHotkey) {
  for (const auto level : {platform::OperatingSystemVersion{15, 0, 0}, platform::OperatingSystemVersion{27, 0, 0}}) {
    level_->setFeatureLevel(level);
    server_->setMakesEvents(false);
    configureHotkeys(true);
    anyDisplay().setCurrentSpace(-1, false);  // the hot key cannot make its events either
    // The log is not cleared between rounds, so the count rises from 1 at the first level to 2 at
    // the second, one error for each.
    EXPECT_EQ(log_.count(platform::OSLogType::error, "Cannot move space without animation"),
              level.majorVersion == 27 ? 2u : 1u);
  }
  server_->setMakesEvents(true);
  // Events can be made again, so an empty list shows that a step of 0 posts nothing on its own
  // account.
  anyDisplay().setCurrentSpaceWithoutAnimation(0);
  EXPECT_TRUE(server_->postedEvents().empty());
}

}  // namespace TOVEL_UNITY_ID
}  // namespace pelmora
