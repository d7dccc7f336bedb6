/*
 * Checks what CFEncoder produces for values, absent values, containers and super encoders, and
 * when it refuses to encode. A table pairs each value with its expected object and is run through
 * the encoder and, in reverse, through the decoder. Other tests pass an EncodeProbe, whose lambda
 * drives the encoder directly and can request containers in orders that an ordinary type would
 * not. Two rules run through the tests: the option for extended types decides whether nulls are
 * written and whether types such as URL keep their native object, and containers of one kind
 * requested on one encoder share their storage.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "PropertyList/CFCodingTestSupport.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using platform::CFTypeRef;
using testing::EncodeProbe;
using testing::thrown;

// ---------------------------------------------------------------- value mapping, both directions

struct MappingCase {
  std::string name;
  bool extendedTypes;
  std::function<CFTypeRef(const CFEncoder&)> encode;
  CFTypeRef expected;
  /// Decodes the expected object with a decoder of the same option and
  /// tells whether the original value came back.
  std::function<bool(const CFDecoder&, const CFTypeRef&)> decodesBack;
};

// Builds a row for a T that can be encoded, decoded and compared. Both lambdas hold their own copy
// of the value, since they run after this function has returned, and T itself survives only inside
// them, which lets rows of different types share one vector.
template <class T>
MappingCase mapping(std::string name, T value, CFTypeRef expected, bool extendedTypes = true) {
  return {std::move(name), extendedTypes, [value](const CFEncoder& encoder) { return encoder.encode(value); },
          std::move(expected),
          [value](const CFDecoder& decoder, const CFTypeRef& object) { return decoder.decode<T>(object) == value; }};
}

// Expected objects for both option settings. With extended types off, dates and data keep their
// native object, while a URL becomes a dictionary with its text under "relative" and a locale one
// with its name under "identifier".
std::vector<MappingCase> mappingCases() {
  using namespace platform;
  const URL url = *URL::fromString("https://example.com/a?b=1");
  const Date date(12345.5);
  const Data data = Data::fromString("bytes");
  const Locale locale("de_CH");
  const TimeZone zone = *TimeZone::fromIdentifier("Europe/Zurich");
  const Calendar calendar(Calendar::Identifier::gregorian);
  auto timer = CFRunLoopTimer::create(date, 0, false, nullptr);
  // The unsigned 64-bit row uses 2^63, one more than the largest signed 64-bit value, so it cannot
  // pass through a signed number unchanged. The last row encodes three elements of which two are
  // absent; with extended types off these are dropped and only the 1 remains.
  return {
      mapping("bool true", true, kCFBooleanTrue()),
      mapping("bool false", false, kCFBooleanFalse()),
      mapping("string", std::string("text"), CFString::create("text")),
      mapping("double", 2.5, CFNumber::create(2.5)),
      mapping("float", 1.25f, CFNumber::create(1.25f)),
      mapping("int", std::int64_t{-7}, CFNumber::create(std::int64_t{-7})),
      mapping("int8", std::int8_t{-8}, CFNumber::create(std::int8_t{-8})),
      mapping("int16", std::int16_t{-16}, CFNumber::create(std::int16_t{-16})),
      mapping("int32", std::int32_t{-32}, CFNumber::create(std::int32_t{-32})),
      mapping("uint8", std::uint8_t{8}, CFNumber::create(std::uint8_t{8})),
      mapping("uint16", std::uint16_t{16}, CFNumber::create(std::uint16_t{16})),
      mapping("uint32", std::uint32_t{32}, CFNumber::create(std::uint32_t{32})),
      mapping("uint64", std::uint64_t{1} << 63, CFNumber::create(std::uint64_t{1} << 63)),
      mapping("date", date, CFDate::create(date)),
      mapping("date without extended types", date, CFDate::create(date), false),
      mapping("data", data, CFData::create(data)),
      mapping("data without extended types", data, CFData::create(data), false),
      mapping("url", url, CFURL::create(url)),
      mapping("url without extended types", url, CFDictionary::create({{"relative", CFString::create(url.absoluteString())}}),
              false),
      mapping("locale", locale, CFLocale::create(locale)),
      mapping("locale without extended types", locale, CFDictionary::create({{"identifier", CFString::create("de_CH")}}),
              false),
      mapping("time zone", zone, CFTimeZone::create(zone)),
      mapping("calendar", calendar, CFCalendar::create(calendar)),
      mapping("character set", CharacterSet::fromCharacters("abc"),
              CFCharacterSet::create(CharacterSet::fromCharacters("abc"))),
      mapping("timer", timer, timer),
      mapping("absent value", std::optional<int>(), kCFNull()),
      mapping("array", std::vector<std::int64_t>{1, 2}, CFArray::create({CFNumber::create(1L), CFNumber::create(2L)})),
      mapping("dictionary", std::map<std::string, std::string>{{"k", "v"}}, CFDictionary::create({{"k", CFString::create("v")}})),
      mapping("array without extended types", std::vector<std::optional<std::int64_t>>{std::nullopt, 1, std::nullopt},
              CFArray::create({CFNumber::create(1L)}), false),
  };
}

TEST(CFEncoderTest, ValueMappingTableInBothDirections) {
  for (const auto& c : mappingCases()) {
    SCOPED_TRACE(c.name);
    CFEncoder encoder;
    encoder.setAllowExtendedTypes(c.extendedTypes);
    CFTypeRef object = c.encode(encoder);
    ASSERT_TRUE(object);
    EXPECT_EQ(platform::CFGetTypeID(object), platform::CFGetTypeID(c.expected));
    EXPECT_TRUE(platform::CFEqual(object, c.expected)) << platform::CFCopyDescription(object);
    // Number types are compared separately from the values, so an int8 of -8 must be stored in the
    // type that CFNumber::create picks for an int8, not just as an equal number.
    if (auto number = platform::cfCast<platform::CFNumber>(object)) {
      EXPECT_EQ(number->type(), platform::cfCast<platform::CFNumber>(c.expected)->type());
    }
    // This row cannot come back: its expected array holds only the 1, so decoding it gives one
    // element where the original had three.
    if (c.name != "array without extended types") {
      CFDecoder decoder;
      decoder.setAllowExtendedTypes(c.extendedTypes);
      EXPECT_TRUE(c.decodesBack(decoder, c.expected));
    }
  }
}

TEST(CFEncoderTest, DefaultsToExtendedTypesAndEmptyUserInfo) {
  CFEncoder encoder;
  EXPECT_TRUE(encoder.allowExtendedTypes());
  EXPECT_TRUE(encoder.userInfo().empty());
  CFDecoder decoder;
  EXPECT_TRUE(decoder.allowExtendedTypes());
}

// ---------------------------------------------------------------- absent values

struct Record {
  // Encoded through an explicit encodeNil when absent, while `b` goes through the optional's own
  // encoding; the two must end up the same.
  std::optional<std::int64_t> a;
  std::optional<std::int64_t> b;
  enum class Keys { a, b };
  // Found by argument-dependent lookup: Keys is a member of Record, so friends defined in Record
  // are considered for a Keys argument. The argument only selects this function. The array has
  // static storage, so the returned span stays valid.
  friend std::span<const platform::CodingKeyEntry<Keys>> codingKeyTable(Keys) {
    static constexpr platform::CodingKeyEntry<Keys> keys[] = {{Keys::a, "a"}, {Keys::b, "b"}};
    return keys;
  }
  void encode(platform::Encoder& encoder) const {
    auto c = encoder.container<Keys>();
    if (a) {
      c.encode(*a, Keys::a);
    } else {
      c.encodeNil(Keys::a);
    }
    c.encode(b, Keys::b);  // an optional encodes itself: only an absent value
  }
};

// Goes through several ways to encode an absent value under both option settings. Null is written
// where extended types are allowed; otherwise keys and elements are left out, and a value that is
// nothing but null has no object to return and throws.
TEST(CFEncoderTest, AbsentValuesBecomeNullOnlyWithExtendedTypes) {
  for (bool extended : {true, false}) {
    SCOPED_TRACE(extended);
    CFEncoder encoder;
    encoder.setAllowExtendedTypes(extended);
    auto dictionary = platform::cfCast<platform::CFDictionary>(encoder.encode(Record{}));
    ASSERT_TRUE(dictionary);
    EXPECT_EQ(dictionary->count(), extended ? 2u : 0u);
    if (extended) {
      EXPECT_EQ(dictionary->get("a"), platform::kCFNull());
      EXPECT_EQ(dictionary->get("b"), platform::kCFNull());
    }

    auto ifPresent = EncodeProbe{[](platform::Encoder& e) {
      e.container<platform::AnyCodingKey>().encodeIfPresent(std::optional<int>(), "k");
    }};
    EXPECT_EQ(platform::cfCast<platform::CFDictionary>(encoder.encode(ifPresent))->count(), 0u);

    auto unkeyedNil = EncodeProbe{[](platform::Encoder& e) { e.unkeyedContainer()->encodeNil(); }};
    EXPECT_EQ(platform::cfCast<platform::CFArray>(encoder.encode(unkeyedNil))->count(), extended ? 1u : 0u);

    auto singleNil = EncodeProbe{[](platform::Encoder& e) { e.singleValueContainer()->encodeNil(); }};
    if (extended) {
      EXPECT_EQ(encoder.encode(singleNil), platform::kCFNull());
      EXPECT_EQ(encoder.encode(std::optional<int>()), platform::kCFNull());
    } else {
      auto error = thrown<platform::EncodingError>([&] { encoder.encode(singleNil); });
      ASSERT_TRUE(error);
      EXPECT_EQ(error->context().debugDescription, "No CoreFoundation instance was generated from the encoding process");
      EXPECT_TRUE(error->context().codingPath.empty());
    }
  }
}

TEST(CFEncoderTest, AValueThatEncodesNothingFailsAtTheTopAndLeavesNoEntryInside) {
  CFEncoder encoder;
  auto nothing = EncodeProbe{[](platform::Encoder&) {}};
  auto error = thrown<platform::EncodingError>([&] { encoder.encode(nothing); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->context().debugDescription, "No CoreFoundation instance was generated from the encoding process");

  auto outer = EncodeProbe{[&](platform::Encoder& e) {
    auto c = e.container<platform::AnyCodingKey>();
    c.encode(nothing, "gone");
    // Asking for a nested container is enough to create its entry, even when nothing is written to
    // it. "gone" above gets no entry because its encoder was never asked for a container.
    c.nestedContainer<platform::AnyCodingKey>("empty");
  }};
  auto dictionary = platform::cfCast<platform::CFDictionary>(encoder.encode(outer));
  EXPECT_FALSE(dictionary->contains("gone"));
  auto empty = platform::cfCast<platform::CFDictionary>(dictionary->get("empty"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// ---------------------------------------------------------------- containers on one encoder

TEST(CFEncoderTest, KeyedContainersShareOneDictionaryAndTheLaterWriteWins) {
  CFEncoder encoder;
  // Both handles write to one dictionary. "k" receives 1 through the first and then "two" through
  // the second, and the entry that stays is the text.
  auto probe = EncodeProbe{[](platform::Encoder& e) {
    auto first = e.container<platform::AnyCodingKey>();
    auto second = e.container<platform::AnyCodingKey>();
    first.encode(1, "k");
    second.encode(std::string("two"), "k");
    second.encode(true, "other");
  }};
  auto dictionary = platform::cfCast<platform::CFDictionary>(encoder.encode(probe));
  ASSERT_TRUE(dictionary);
  EXPECT_TRUE(platform::CFEqual(dictionary->get("k"), testing::cfString("two")));
  EXPECT_EQ(dictionary->get("other"), platform::kCFBooleanTrue());
}

// Once an encoder has a container or a value, one that conflicts with it can still be requested,
// but writing through it throws.
TEST(CFEncoderTest, AContainerOfAnotherKindFailsAtItsFirstWrite) {
  struct Case {
    std::string name;
    std::function<void(platform::Encoder&)> body;
    std::string description;
    // Type ID of the empty container that the error carries as its value; 0 marks the row whose
    // error carries the refused value instead.
    platform::CFTypeID reported;
  };
  const std::string conflict = "A container cannot be produced at the same level of another container";
  const std::vector<Case> cases = {
      {"unkeyed after keyed",
       [](platform::Encoder& e) {
         // Requesting the container is enough to fix the kind of this level, even though the
         // result is not used.
         e.container<platform::AnyCodingKey>();
         auto refused = e.unkeyedContainer();  // obtaining it does not fail
         EXPECT_EQ(refused->count(), 0);
         // The write is aimed one level below the refused container, yet the expected path is just
         // "at", the level where the two kinds collide.
         refused->nestedUnkeyedContainer()->encode(1);
       },
       conflict, platform::CFArrayGetTypeID()},
      {"keyed after unkeyed",
       [](platform::Encoder& e) {
         e.unkeyedContainer();
         e.container<platform::AnyCodingKey>().encodeNil("k");
       },
       conflict, platform::CFDictionaryGetTypeID()},
      {"keyed after a single value",
       [](platform::Encoder& e) {
         e.singleValueContainer()->encode(1);
         e.container<platform::AnyCodingKey>().superEncoder()->singleValueContainer()->encode(true);
       },
       conflict, platform::CFDictionaryGetTypeID()},
      {"second single value",
       [](platform::Encoder& e) {
         e.singleValueContainer()->encode(1);
         e.singleValueContainer()->encode(std::string("again"));
       },
       "Couldn't encode a value in the same level of a previous encoding container", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CFEncoder encoder;
    auto probe = EncodeProbe{[&](platform::Encoder& e) {
      auto nested = e.container<platform::AnyCodingKey>().superEncoder(platform::AnyCodingKey("at"));
      c.body(*nested);
    }};
    auto error = thrown<platform::EncodingError>([&] { encoder.encode(probe); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->context().debugDescription, c.description);
    EXPECT_EQ(testing::pathTexts(error->context().codingPath), std::vector<std::string>{"at"});
    if (c.reported != 0) {
      // The pointer form of any_cast gives null when another type is held, so a wrong value fails
      // the assertion instead of throwing.
      const auto* value = std::any_cast<CFTypeRef>(&error->value());
      ASSERT_TRUE(value);
      EXPECT_EQ(platform::CFGetTypeID(*value), c.reported);
      EXPECT_EQ(platform::CFCopyDescription(*value), c.reported == platform::CFArrayGetTypeID()
                                                           ? platform::CFCopyDescription(platform::CFArray::create())
                                                           : platform::CFCopyDescription(platform::CFDictionary::create()));
    } else {
      ASSERT_NE(std::any_cast<std::string>(&error->value()), nullptr);
      EXPECT_EQ(std::any_cast<std::string>(error->value()), "again");
    }
  }
}

// ---------------------------------------------------------------- super encoders and paths

TEST(CFEncoderTest, SuperEncodersWriteOnlyOnceTheyProducedAnObject) {
  CFEncoder encoder;
  platform::CodingPath superPath;
  auto probe = EncodeProbe{[&](platform::Encoder& e) {
    // The keyed container is a temporary that is gone after this statement, so the super encoder
    // must be able to write its entry without it. Called without a key, it uses "super".
    auto parent = e.container<platform::AnyCodingKey>().superEncoder();
    superPath = parent->codingPath();
    parent->singleValueContainer()->encode(std::string("base"));
  }};
  auto dictionary = platform::cfCast<platform::CFDictionary>(encoder.encode(probe));
  ASSERT_TRUE(dictionary);
  EXPECT_TRUE(platform::CFEqual(dictionary->get("super"), testing::cfString("base")));
  EXPECT_EQ(testing::pathTexts(superPath), std::vector<std::string>{"super"});

  // Until the super encoder produces its object the key stays absent.
  auto silent = EncodeProbe{[](platform::Encoder& e) { e.container<platform::AnyCodingKey>().superEncoder(); }};
  EXPECT_TRUE(platform::cfCast<platform::CFDictionary>(encoder.encode(silent))->empty());
}

TEST(CFEncoderTest, UnkeyedElementsCarryTheirIndexInThePath) {
  CFEncoder encoder;
  std::vector<std::vector<std::string>> paths;
  auto element = EncodeProbe{[&](platform::Encoder& e) {
    paths.push_back(testing::pathTexts(e.codingPath()));
    e.singleValueContainer()->encode(0);
  }};
  // The 1 goes to index 0 and the element's 0 to index 1, so the super encoder is created with
  // "#2" in its path. The 3 then takes index 2, and the super encoder's 4 lands at index 3. Its
  // path keeps the index from the time of the call.
  auto probe = EncodeProbe{[&](platform::Encoder& e) {
    auto list = e.container<platform::AnyCodingKey>().nestedUnkeyedContainer("list");
    list->encode(1);
    list->encode(element);
    auto later = list->superEncoder();  // position 2 at the call
    list->encode(3);
    paths.push_back(testing::pathTexts(later->codingPath()));
    later->singleValueContainer()->encode(4);  // appended where the array ends now
  }};
  auto dictionary = platform::cfCast<platform::CFDictionary>(encoder.encode(probe));
  auto list = platform::cfCast<platform::CFArray>(dictionary->get("list"));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->count(), 4u);
  EXPECT_TRUE(platform::CFEqual(list->at(3), platform::CFNumber::create(4)));
  EXPECT_EQ(paths, (std::vector<std::vector<std::string>>{{"list", "#1"}, {"list", "#2"}}));
}

// ---------------------------------------------------------------- options

TEST(CFEncoderTest, OptionsAreReadOnceAtTheStartOfAnEncode) {
  CFEncoder encoder;
  const platform::CodingUserInfoKey key("mode");
  encoder.modifyUserInfo([&](platform::CodingUserInfo& info) { info.set(key, std::string("loud")); });
  std::string seen;
  // Changes the encoder's options while an encode is running. The first run must still see "loud"
  // and write a null; the changed options take effect from the next encode on.
  auto probe = EncodeProbe{[&](platform::Encoder& e) {
    encoder.setAllowExtendedTypes(false);
    encoder.setUserInfo({});
    const auto* mode = e.userInfo().get<std::string>(key);
    seen = mode ? *mode : "none";
    auto c = e.container<platform::AnyCodingKey>();
    c.encodeNil("still");
  }};
  auto dictionary = platform::cfCast<platform::CFDictionary>(encoder.encode(probe));
  EXPECT_EQ(seen, "loud");
  EXPECT_EQ(dictionary->get("still"), platform::kCFNull());
  EXPECT_FALSE(encoder.allowExtendedTypes());
  // The second run starts with extended types off and empty user info, so the nil leaves no entry
  // and no mode is found.
  EXPECT_TRUE(platform::cfCast<platform::CFDictionary>(encoder.encode(probe))->empty());
  EXPECT_EQ(seen, "none");
}

// The mapping table covers dates and data as whole results; here they are values in a keyed
// container, which must give native objects too with extended types off.
TEST(CFEncoderTest, DatesAndDataNeverRunTheirOwnEncoding) {
  CFEncoder encoder;
  encoder.configure([](CFEncoder& e) { e.setAllowExtendedTypes(false); });
  auto object = encoder.encode(EncodeProbe{[](platform::Encoder& e) {
    auto c = e.container<platform::AnyCodingKey>();
    c.encode(platform::Date(1), "date");
    c.encode(platform::Data::fromString("x"), "data");
  }});
  auto dictionary = platform::cfCast<platform::CFDictionary>(object);
  EXPECT_EQ(platform::CFGetTypeID(dictionary->get("date")), platform::CFDateGetTypeID());
  EXPECT_EQ(platform::CFGetTypeID(dictionary->get("data")), platform::CFDataGetTypeID());
}

}  // namespace
}  // namespace pelmora
