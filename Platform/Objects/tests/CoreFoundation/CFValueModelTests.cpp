/*
 * Pins down how the basic Core Foundation values behave: number conversion, equality and hashing,
 * type identifiers, descriptions, and the editing and sharing of collections. Equality here is by
 * value and across number types, and dictionary keys and set members follow the same rule, so the
 * number tests also explain the collection tests. Misuse such as storing an empty reference is
 * expected to stop the process, not to return an error.
 */
#include <cmath>
#include <limits>
#include <set>

#include "Platform/CoreFoundation/CoreFoundation.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

// Every accessor's reading of one stored number.
struct Readings {
  std::int8_t s8;
  std::int16_t s16;
  std::int32_t s32;
  std::int64_t s64;
  std::uint8_t u8;
  std::uint16_t u16;
  std::uint32_t u32;
  std::uint64_t u64;
  double real;
};

struct ConversionCase {
  const char* name;
  CFNumberRef number;
  Readings expected;
};

constexpr auto kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr auto kS64Min = std::numeric_limits<std::int64_t>::min();
constexpr auto kS64Max = std::numeric_limits<std::int64_t>::max();

TEST(CFNumberTest, AccessorsConvertWithoutRangeCheckAndSaturateDoubles) {
  // Integers keep their low bits when narrowed: 300 is 256 + 44, so the 8-bit readings are 44, and
  // -1 reads unsigned as 255, 65535 and so on. Doubles lose their fraction and clamp to the
  // target's limits, so 300.5 gives 127 or 255 in 8 bits and -2.9 gives -2 or 0. NaN has no
  // nearest integer and reads as 0. The largest uint64 has no exact double, hence the expected
  // 18446744073709551616.
  const ConversionCase cases[] = {
      {"int64 300 keeps low bits", CFNumber::create<std::int64_t>(300), {44, 300, 300, 300, 44, 300, 300, 300, 300}},
      {"int8 -1 reads unsigned as all ones",
       CFNumber::create<std::int8_t>(-1),
       {-1, -1, -1, -1, 255, 65535, 4294967295u, kU64Max, -1}},
      {"uint64 max reads signed as -1",
       CFNumber::create<std::uint64_t>(kU64Max),
       {-1, -1, -1, -1, 255, 65535, 4294967295u, kU64Max, 18446744073709551616.0}},
      {"double 2.9 truncates", CFNumber::create(2.9), {2, 2, 2, 2, 2, 2, 2, 2, 2.9}},
      {"double -2.9 truncates, unsigned saturates at 0", CFNumber::create(-2.9), {-2, -2, -2, -2, 0, 0, 0, 0, -2.9}},
      {"double 300.5 saturates narrow targets",
       CFNumber::create(300.5),
       {127, 300, 300, 300, 255, 300, 300, 300, 300.5}},
      {"double 1e30 saturates every target",
       CFNumber::create(1e30),
       {127, 32767, 2147483647, kS64Max, 255, 65535, 4294967295u, kU64Max, 1e30}},
      {"double -1e30 saturates at minimum",
       CFNumber::create(-1e30),
       {-128, -32768, std::numeric_limits<std::int32_t>::min(), kS64Min, 0, 0, 0, 0, -1e30}},
      {"NaN reads as 0",
       CFNumber::create(std::numeric_limits<double>::quiet_NaN()),
       {0, 0, 0, 0, 0, 0, 0, 0, std::numeric_limits<double>::quiet_NaN()}},
      {"infinity saturates",
       CFNumber::create(std::numeric_limits<double>::infinity()),
       {127, 32767, 2147483647, kS64Max, 255, 65535, 4294967295u, kU64Max,
        std::numeric_limits<double>::infinity()}},
      {"float 1.5", CFNumber::create(1.5f), {1, 1, 1, 1, 1, 1, 1, 1, 1.5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& n = *c.number;
    EXPECT_EQ(n.charValue(), c.expected.s8);
    EXPECT_EQ(n.shortValue(), c.expected.s16);
    EXPECT_EQ(n.intValue(), c.expected.s32);
    EXPECT_EQ(n.longLongValue(), c.expected.s64);
    EXPECT_EQ(n.integerValue(), c.expected.s64);
    EXPECT_EQ(n.unsignedCharValue(), c.expected.u8);
    EXPECT_EQ(n.unsignedShortValue(), c.expected.u16);
    EXPECT_EQ(n.unsignedIntValue(), c.expected.u32);
    EXPECT_EQ(n.unsignedLongLongValue(), c.expected.u64);
    EXPECT_EQ(n.unsignedIntegerValue(), c.expected.u64);
    // NaN is unequal to itself, so EXPECT_EQ could never pass for it.
    if (std::isnan(c.expected.real)) {
      EXPECT_TRUE(std::isnan(n.doubleValue()));
      EXPECT_TRUE(std::isnan(n.floatValue()));
    } else {
      EXPECT_EQ(n.doubleValue(), c.expected.real);
      EXPECT_EQ(n.floatValue(), static_cast<float>(c.expected.real));
    }
  }
}

TEST(CFNumberTest, DoubleBeyondFloatRangeReadsAsInfinityAndNearMaxRoundsDown) {
  EXPECT_EQ(CFNumber::create(1e300)->floatValue(), std::numeric_limits<float>::infinity());
  EXPECT_EQ(CFNumber::create(-1e300)->floatValue(), -std::numeric_limits<float>::infinity());
  // Neighbouring floats near the maximum lie about 6e-8 apart in relative terms, so an excess of
  // 1e-9 is far below half a step and rounds back down; 1e300 is far outside the range and becomes
  // infinity.
  double justAbove = static_cast<double>(std::numeric_limits<float>::max()) * (1 + 1e-9);
  EXPECT_EQ(CFNumber::create(justAbove)->floatValue(), std::numeric_limits<float>::max());
}

TEST(CFNumberTest, KeepsHowItWasMade) {
  EXPECT_EQ(CFNumber::create<std::int8_t>(1)->type(), CFNumberType::sInt8);
  EXPECT_EQ(CFNumber::create<std::uint16_t>(1)->type(), CFNumberType::uInt16);
  // Without a template argument the literal's own C++ type decides: 1 is int, 1LL is long long,
  // and 1UL gives uInt64 where long has 64 bits.
  EXPECT_EQ(CFNumber::create(1)->type(), CFNumberType::sInt32);
  EXPECT_EQ(CFNumber::create(1LL)->type(), CFNumberType::sInt64);
  EXPECT_EQ(CFNumber::create(1UL)->type(), CFNumberType::uInt64);
  EXPECT_EQ(CFNumber::create(1.0f)->type(), CFNumberType::float32);
  EXPECT_EQ(CFNumber::create(1.0)->type(), CFNumberType::float64);
  // Widening is exact, so the result is the float nearest 0.1, not the double 0.1.
  EXPECT_EQ(CFNumber::create(0.1f)->doubleValue(), static_cast<double>(0.1f));
}

TEST(CFNumberTest, BooleanReadAsNumberIsOneOrZeroAndOtherKindsAreRefused) {
  auto one = CFNumber::fromNumberOrBoolean(kCFBooleanTrue());
  auto zero = CFNumber::fromNumberOrBoolean(kCFBooleanFalse());
  ASSERT_TRUE(one && zero);
  EXPECT_EQ(one->integerValue(), 1);
  EXPECT_EQ(zero->doubleValue(), 0.0);
  CFTypeRef number = CFNumber::create(7);
  // A number is handed back as it is, while a string is refused, not parsed, even when it spells a
  // number.
  EXPECT_EQ(CFNumber::fromNumberOrBoolean(number), number);
  EXPECT_EQ(CFNumber::fromNumberOrBoolean(CFString::create("1")), nullptr);
  EXPECT_EQ(CFNumber::fromNumberOrBoolean(kCFNull()), nullptr);
}

TEST(CFNumberTest, EqualityAndHashFollowTheMathematicalValue) {
  struct Pair {
    CFNumberRef a, b;
    bool equal;
  };
  // These rows rule out simpler comparisons. The largest uint64 and -1 have the same bits;
  // 9007199254740993 is 2^53 + 1, which a double rounds to 2^53, so converting both sides to
  // double would call them equal; and NaN counts as equal to NaN here, unlike with ==.
  const Pair pairs[] = {
      {CFNumber::create<std::int8_t>(1), CFNumber::create(1.0), true},
      {CFNumber::create<std::uint64_t>(kU64Max), CFNumber::create<std::int64_t>(-1), false},
      {CFNumber::create<std::int64_t>(9007199254740993), CFNumber::create(9007199254740992.0), false},
      {CFNumber::create(0.5f), CFNumber::create(0.5), true},
      {CFNumber::create(std::nan("")), CFNumber::create(std::nan("")), true},
      {CFNumber::create(1.5), CFNumber::create(1), false},
  };
  for (const auto& p : pairs) {
    SCOPED_TRACE(p.a->description() + " vs " + p.b->description());
    EXPECT_EQ(CFEqual(p.a, p.b), p.equal);
    // Hashes are checked only for equal pairs, because unequal values are allowed to collide.
    if (p.equal) {
      EXPECT_EQ(CFHash(p.a), CFHash(p.b));
    }
  }
  // A boolean is not a number, even when the values would match.
  EXPECT_FALSE(CFEqual(CFTypeRef(kCFBooleanTrue()), CFTypeRef(CFNumber::create(1))));
}

TEST(CFTypeTest, EveryKindHasItsOwnStableIdentifierAndName) {
  const std::pair<CFTypeID, const char*> kinds[] = {
      {CFNullGetTypeID(), "CFNull"},     {CFBooleanGetTypeID(), "CFBoolean"},
      {CFNumberGetTypeID(), "CFNumber"}, {CFStringGetTypeID(), "CFString"},
      {CFDateGetTypeID(), "CFDate"},     {CFDataGetTypeID(), "CFData"},
      {CFArrayGetTypeID(), "CFArray"},   {CFDictionaryGetTypeID(), "CFDictionary"},
      {CFSetGetTypeID(), "CFSet"},
  };
  std::set<CFTypeID> seen;
  for (auto [id, name] : kinds) {
    EXPECT_TRUE(seen.insert(id).second) << name;
    EXPECT_EQ(CFCopyTypeIDDescription(id), name);
  }
  EXPECT_EQ(CFGetTypeID(kCFNull()), CFNullGetTypeID());
  EXPECT_EQ(CFGetTypeID(CFString::create("x")), CFStringGetTypeID());
  EXPECT_EQ(std::to_string(CFGetTypeID(CFNumber::create(1))), std::to_string(cf_type_id::number));
}

TEST(CFTypeTest, RegisteredKindsGetNewIdentifiersOnce) {
  CFTypeID a = CFRegisterType("AXValue");
  CFTypeID b = CFRegisterType("AXUIElement");
  EXPECT_GE(a, kCFFirstRegisteredTypeID);
  EXPECT_NE(a, b);
  // Registering a name again returns its first identifier, so separate callers agree on the kind.
  EXPECT_EQ(CFRegisterType("AXValue"), a);
  EXPECT_EQ(CFCopyTypeIDDescription(b), "AXUIElement");
}

TEST(CFTypeTest, SharedInstancesAndCastsByIdentifier) {
  EXPECT_EQ(kCFNull(), kCFNull());
  EXPECT_EQ(CFBoolean::get(true), kCFBooleanTrue());
  EXPECT_TRUE(kCFBooleanTrue()->value());
  EXPECT_FALSE(kCFBooleanFalse()->value());
  CFTypeRef string = CFString::create("text");
  EXPECT_EQ(cfCast<CFString>(string)->string(), "text");
  // A cast to the wrong kind, or of an empty reference, gives an empty result and not an error.
  EXPECT_EQ(cfCast<CFNumber>(string), nullptr);
  EXPECT_EQ(cfCast<CFString>(CFTypeRef()), nullptr);
}

TEST(CFValuesTest, ScalarEqualityAndDescriptions) {
  EXPECT_TRUE(CFEqual(CFString::create("a"), CFString::create("a")));
  EXPECT_FALSE(CFEqual(CFString::create("a"), CFString::create("A")));
  EXPECT_TRUE(CFEqual(CFDate::create(Date(5)), CFDate::create(Date(5))));
  EXPECT_TRUE(CFEqual(CFData::create(Data::fromString("ab")), CFData::create(Data::fromString("ab"))));
  EXPECT_FALSE(CFEqual(CFData::create(Data::fromString("ab")), CFString::create("ab")));
  // Two empty references are equal, but an empty one differs from CFNull, which is a real object.
  EXPECT_TRUE(CFEqual(CFTypeRef(), CFTypeRef()));
  EXPECT_FALSE(CFEqual(CFTypeRef(), kCFNull()));

  // Date counts seconds from the start of 2001 UTC, so 0 is that instant; the next line goes one
  // second below the 1970 epoch to check negative times.
  EXPECT_EQ(CFDate::create(Date(0))->description(), "2001-01-01 00:00:00 +0000");
  EXPECT_EQ(CFDate::create(Date::fromTimeIntervalSince1970(-1))->description(), "1969-12-31 23:59:59 +0000");
  EXPECT_EQ(CFData::create(Data::fromString("\x0a\xff"))->description(), "<0aff>");
  EXPECT_EQ(CFNumber::create(0.1)->description(), "0.1");
  EXPECT_EQ(CFNumber::create<std::uint64_t>(kU64Max)->description(), "18446744073709551615");
  auto dictionary = CFDictionary::create({{"key", CFArray::create({CFString::create("two words"), kCFNull()})}});
  EXPECT_EQ(dictionary->description(), "{key = (\"two words\", <null>);}");
}

TEST(CFDictionaryTest, KeepsInsertionOrderAndAcceptsNonStringKeys) {
  auto dictionary = CFDictionary::create();
  dictionary->set("b", CFNumber::create(1));
  dictionary->set(CFNumber::create(7), CFString::create("seven"));
  dictionary->set("a", CFNumber::create(2));
  dictionary->set(CFString::create("b"), CFNumber::create(3));  // replaces in place

  ASSERT_EQ(dictionary->count(), 3u);
  EXPECT_TRUE(CFEqual(dictionary->entries()[0].key, CFString::create("b")));
  EXPECT_EQ(cfCast<CFNumber>(dictionary->entries()[0].value)->intValue(), 3);
  // Number keys match by value: 7, 7.0 and an 8-bit 7 all find the same entry.
  EXPECT_TRUE(CFEqual(dictionary->entries()[1].key, CFNumber::create(7.0)));
  EXPECT_EQ(cfCast<CFString>(dictionary->get(CFNumber::create<std::uint8_t>(7)))->string(), "seven");
  // A number key is not found by its text, nor a string key by a number.
  EXPECT_FALSE(dictionary->contains("7"));
  EXPECT_EQ(dictionary->get("7"), nullptr);

  EXPECT_TRUE(dictionary->remove("b"));
  EXPECT_FALSE(dictionary->remove("b"));
  dictionary->set("b", CFNumber::create(4));
  ASSERT_EQ(dictionary->count(), 3u);
  // Removing b and setting it again appends it, giving 7, a, b.
  EXPECT_TRUE(CFEqual(dictionary->entries()[2].key, CFString::create("b")));
  EXPECT_EQ(cfCast<CFNumber>(dictionary->get("a"))->intValue(), 2);
  EXPECT_TRUE(dictionary->remove(CFNumber::create(7)));
  // With the first entry gone, a and b have moved down to positions 0 and 1 and must still be
  // found by key.
  EXPECT_EQ(cfCast<CFNumber>(dictionary->get("a"))->intValue(), 2);
  EXPECT_EQ(cfCast<CFNumber>(dictionary->get("b"))->intValue(), 4);
}

TEST(CFDictionaryTest, EqualityIgnoresOrderAndGoesDeep) {
  auto a = CFDictionary::create({{"x", CFNumber::create(1)}, {"y", CFArray::create({CFString::create("s")})}});
  // The keys come in the other order and 1 is a double here, yet the two must be equal and hash
  // alike, so the hash cannot depend on insertion order.
  auto b = CFDictionary::create({{"y", CFArray::create({CFString::create("s")})}, {"x", CFNumber::create(1.0)}});
  EXPECT_TRUE(CFEqual(a, b));
  EXPECT_EQ(CFHash(a), CFHash(b));
  cfCast<CFArray>(b->get("y"))->append(kCFNull());
  EXPECT_FALSE(CFEqual(a, b));
}

TEST(CFCollectionsTest, ContainersAreSharedByReference) {
  auto root = CFDictionary::create();
  auto nested = CFArray::create();
  root->set("list", nested);
  CFDictionaryRef sameRoot = root;  // a second holder, as a coder's containers are

  // Appended after nested was stored, so the count of 1 below shows that root holds the array
  // itself, not a copy.
  nested->append(CFNumber::create(1));
  sameRoot->set("flag", kCFBooleanTrue());

  auto seen = cfCast<CFArray>(root->get("list"));
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->count(), 1u);
  EXPECT_EQ(root->count(), 2u);
}

TEST(CFCollectionsTest, DescriptionOfACollectionThatHoldsItselfStopsAtTheDepthLimit) {
  auto array = CFArray::create();
  array->append(CFNumber::create(1));
  // The array now holds a reference to itself, so an unbounded walk would never end.
  array->append(array);
  std::string text = CFCopyDescription(array);
  // rfind with position 0 tests for a prefix: the result is 0 only if the text starts with it.
  EXPECT_EQ(text.rfind("(1, (1, ", 0), 0u);
  EXPECT_NE(text.find("<depth limit>"), std::string::npos);
  array->removeAll();  // break the cycle so the array is freed
}

TEST(CFCollectionsTest, DeepCopyIsIndependent) {
  auto original = CFDictionary::create({{"list", CFArray::create({CFNumber::create(1)})},
                                        {"set", CFSet::create({CFString::create("a")})}});
  auto copy = cfCast<CFDictionary>(CFCopyDeep(original));
  ASSERT_TRUE(copy);
  EXPECT_TRUE(CFEqual(original, copy));
  // Edits the copy at both levels; the counts below must still be those of the original: one
  // element, one member, two keys.
  cfCast<CFArray>(copy->get("list"))->append(CFNumber::create(2));
  cfCast<CFSet>(copy->get("set"))->add(CFString::create("b"));
  copy->set("new", kCFNull());
  EXPECT_EQ(cfCast<CFArray>(original->get("list"))->count(), 1u);
  EXPECT_EQ(cfCast<CFSet>(original->get("set"))->count(), 1u);
  EXPECT_EQ(original->count(), 2u);
}

TEST(CFCollectionsTest, ArrayAndSetEditing) {
  auto array = CFArray::create({CFNumber::create(1), CFNumber::create(3)});
  array->insert(1, CFNumber::create(2));
  array->replace(0, CFString::create("zero"));
  // [1, 3] became [1, 2, 3], then ["zero", 2, 3]; dropping index 2 leaves ["zero", 2].
  array->remove(2);
  EXPECT_TRUE(CFEqual(array, CFArray::create({CFString::create("zero"), CFNumber::create(2)})));

  auto set = CFSet::create({CFNumber::create(1), CFNumber::create(1.0), CFString::create("1")});
  // 1 and 1.0 are one member, the string "1" is another.
  EXPECT_EQ(set->count(), 2u);
  EXPECT_FALSE(set->add(CFNumber::create<std::uint8_t>(1)));
  EXPECT_TRUE(set->remove(CFNumber::create(1)));
  EXPECT_TRUE(set->contains(CFString::create("1")));
  EXPECT_TRUE(CFEqual(set, CFSet::create({CFString::create("1")})));
}

TEST(CFCollectionsDeathTest, EmptyReferencesAndBadIndexesStopTheProcess) {
  auto array = CFArray::create();
  // EXPECT_DEATH runs the statement in a child process and matches the text against its error
  // output, so array is still empty here for the next check.
  EXPECT_DEATH(array->append(nullptr), "empty reference");
  EXPECT_DEATH(array->at(0), "index out of range");
  auto dictionary = CFDictionary::create();
  EXPECT_DEATH(dictionary->set("k", nullptr), "empty reference");
}

}  // namespace
}  // namespace platform
