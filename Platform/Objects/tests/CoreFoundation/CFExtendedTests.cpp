/*
 * Checks further Core Foundation kinds: their type identifiers, equality and hashing, then the
 * range form of CharacterSet, the firing of run loop timers and the runs of attributed strings.
 * Each test builds its own values. Timers are fired by hand, so the tests do not wait for a fire
 * date.
 */
#include <set>

#include "Platform/CoreFoundation/CoreFoundation.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

TEST(CFExtendedTest, KindsHaveTheirOwnIdentifiersAndCompareByValue) {
  auto url = URL::fromString("https://example.com/").value();
  auto zone = TimeZone::gmt();
  // The two sides of each pair are created separately, so equality has to come from the value. The
  // character sets differ in construction too: "ab" merges to the single range a to b.
  const std::pair<CFTypeRef, CFTypeRef> equalPairs[] = {
      {CFURL::create(url), CFURL::create(url)},
      {CFLocale::create(Locale("en_US")), CFLocale::create(Locale("en_US"))},
      {CFTimeZone::create(zone), CFTimeZone::create(zone)},
      {CFCharacterSet::create(CharacterSet::fromCharacters("ab")),
       CFCharacterSet::create(CharacterSet::fromRange(U'a', U'b'))},
  };
  for (const auto& [a, b] : equalPairs) {
    SCOPED_TRACE(CFCopyTypeIDDescription(CFGetTypeID(a)));
    EXPECT_TRUE(CFEqual(a, b));
    EXPECT_EQ(CFHash(a), CFHash(b));
  }
  EXPECT_FALSE(CFEqual(CFLocale::create(Locale("en_US")), CFLocale::create(Locale("en_GB"))));
  EXPECT_FALSE(CFEqual(CFURL::create(url), CFString::create(url.absoluteString())));

  const std::pair<CFTypeID, const char*> kinds[] = {
      {CFURLGetTypeID(), "CFURL"},
      {CFLocaleGetTypeID(), "CFLocale"},
      {CFTimeZoneGetTypeID(), "CFTimeZone"},
      {CFCalendarGetTypeID(), "CFCalendar"},
      {CFCharacterSetGetTypeID(), "CFCharacterSet"},
      {CFRunLoopTimerGetTypeID(), "CFRunLoopTimer"},
      {CFAttributedStringGetTypeID(), "CFAttributedString"},
  };
  // Seeded with the basic kinds, so an identifier that clashes with one of them fails the insert
  // below as well.
  std::set<CFTypeID> seen = {CFNullGetTypeID(), CFBooleanGetTypeID(), CFNumberGetTypeID(), CFStringGetTypeID(),
                             CFDateGetTypeID(), CFDataGetTypeID(),    CFArrayGetTypeID(),  CFDictionaryGetTypeID(),
                             CFSetGetTypeID()};
  for (auto [id, name] : kinds) {
    EXPECT_TRUE(seen.insert(id).second) << name;
    EXPECT_EQ(CFCopyTypeIDDescription(id), name);
  }
  EXPECT_EQ(CFGetTypeID(CFCalendar::create(Calendar(Calendar::Identifier::chinese))), CFCalendarGetTypeID());
}

TEST(CharacterSetTest, RangesMergeAndInvert) {
  auto set = CharacterSet::fromCharacters("cab\xC3\xA9z\xFF");  // invalid byte skipped
  // Ranges come out in scalar order, not input order: c, a and b join into one, then z (0x7A),
  // then C3 A9 decoded as 0xE9.
  EXPECT_EQ(set.ranges(), (std::vector<CharacterSet::Range>{{U'a', U'c'}, {U'z', U'z'}, {0xE9, 0xE9}}));
  EXPECT_TRUE(set.contains(U'b'));
  EXPECT_TRUE(set.contains(0xE9));
  EXPECT_FALSE(set.contains(U'd'));
  auto inverse = set.inverted();
  EXPECT_FALSE(inverse.contains(U'a'));
  EXPECT_TRUE(inverse.contains(U'd'));
  EXPECT_TRUE(inverse.contains(0x10FFFF));
  EXPECT_EQ(inverse.inverted(), set);
  // The range d to y touches both a to c and z, so all three become a to z and 0xE9 stays apart.
  EXPECT_EQ(set.unionWith(CharacterSet::fromRange(U'd', U'y')).ranges(),
            (std::vector<CharacterSet::Range>{{U'a', U'z'}, {0xE9, 0xE9}}));
}

TEST(CFRunLoopTimerTest, OneShotFiresOnceAndRepeatingMovesItsFireDate) {
  int shots = 0;
  auto once = CFRunLoopTimer::create(Date(10), 5, false, [&](CFRunLoopTimer&) { ++shots; });
  // A one-shot timer reports an interval of 0 although 5 was passed.
  EXPECT_EQ(once->timeInterval(), 0);
  once->fire();
  once->fire();
  EXPECT_EQ(shots, 1);
  EXPECT_FALSE(once->isValid());

  int ticks = 0;
  auto repeating = CFRunLoopTimer::create(Date(10), 5, true, [&](CFRunLoopTimer& timer) {
    if (++ticks == 2) timer.invalidate();  // a block may stop its own timer
  });
  repeating->fire();
  EXPECT_EQ(repeating->fireDate(), Date(15));
  repeating->fire();
  // The second tick invalidated the timer, so this third call must not reach the block.
  repeating->fire();
  EXPECT_EQ(ticks, 2);
  EXPECT_FALSE(repeating->isValid());
  // Identity, not value, decides equality.
  auto twin = CFRunLoopTimer::create(Date(10), 5, true, nullptr);
  EXPECT_FALSE(CFEqual(CFTypeRef(twin), CFTypeRef(CFRunLoopTimer::create(Date(10), 5, true, nullptr))));
  EXPECT_TRUE(CFEqual(CFTypeRef(twin), CFTypeRef(twin)));
}

TEST(CFAttributedStringTest, RunsAreCopiedNormalisedAndCompared) {
  auto bold = CFDictionary::create({{"bold", kCFBooleanTrue()}});
  // "h\u00e9llo \U0001F600" is 8 UTF-16 units long.
  std::string text = "h\xC3\xA9llo \xF0\x9F\x98\x80";
  // Offsets count UTF-16 units: five letters and a space make 6, and the emoji's surrogate pair
  // adds 2. The first two runs cover units 0 to 4 with equal attributes and merge into one; the
  // run with an empty dictionary is dropped, so index 5 has no attributes.
  auto split = CFAttributedString::create(text, {{0, 2, bold}, {2, 3, bold}, {5, 1, CFDictionary::create()}});
  auto whole = CFAttributedString::create(text, {{0, 5, CFDictionary::create({{"bold", kCFBooleanTrue()}})}});
  EXPECT_EQ(split->length(), 8u);
  EXPECT_EQ(split->runs().size(), 1u);
  EXPECT_TRUE(CFEqual(CFTypeRef(split), CFTypeRef(whole)));
  EXPECT_TRUE(CFEqual(split->attributesAt(4), bold));
  EXPECT_EQ(split->attributesAt(5), nullptr);

  bold->set("bold", kCFBooleanFalse());  // the object kept its own copy
  EXPECT_TRUE(cfCast<CFBoolean>(split->attributesAt(0)->get("bold"))->value());
  // Start 1 plus length 2 ends at 3, past the 2 units of the text.
  EXPECT_DEATH(CFAttributedString::create("ab", {{1, 2, bold}}), "inside the text");
}

}  // namespace
}  // namespace platform
