/*
 * Checks how values are converted to and from the Core Foundation objects that the accessibility
 * API uses. Round trips cover the accepted forms; the refused ones go through `decodingFailure`,
 * which hands back the error so that its kind, text and coding path can be compared. The exact
 * texts and paths are part of what is pinned here.
 */
#include <gtest/gtest.h>

#include "PelmoraMacOSUtils/Accessibility/AXUIElementCoding.hpp"

namespace pelmora::AXUIElement {
namespace TOVEL_UNITY_ID {

using platform::CFArray;
using platform::CFNumber;
using platform::CFString;
using platform::CFTypeRef;
using platform::CodingPath;
using platform::DecodingError;

// Returns the error that decoding `object` throws. If nothing is thrown, the test is marked failed
// but goes on with an empty error; an exception of another type escapes to the test.
template <class T>
DecodingError decodingFailure(const CFTypeRef& object, const CodingPath& path = {}) {
  try {
    (void)deserializeForAX<T>(object, path);
  } catch (const DecodingError& error) {
    return error;
  }
  ADD_FAILURE() << "decoding did not fail";
  return DecodingError::dataCorrupted({});
}

// Reduces a path to its key texts, so that it can be compared with a plain list; an index appears
// as its digits.
std::vector<std::string> keys(const CodingPath& path) {
  std::vector<std::string> result;
  for (const auto& key : path) result.push_back(key.stringValue());
  return result;
}

TEST(AXUIElementCodingTest, ValuesRoundTrip) {
  EXPECT_EQ(deserializeForAX<platform::CGPoint>(serializeForAX(platform::CGPoint{1.5, -2})),
            (platform::CGPoint{1.5, -2}));
  EXPECT_EQ(deserializeForAX<platform::CFRange>(serializeForAX(platform::CFRange{2, 3})), (platform::CFRange{2, 3}));
  EXPECT_EQ(deserializeForAX<platform::AXError>(serializeForAX(platform::kAXErrorNoValue)), platform::kAXErrorNoValue);
  EXPECT_EQ(deserializeForAX<std::string>(serializeForAX(std::string("Save"))), "Save");
  // 4000000000 is above the signed 32-bit maximum of 2147483647, so a detour through a signed
  // 32-bit number would show.
  EXPECT_EQ(deserializeForAX<std::uint32_t>(serializeForAX(std::uint32_t{4000000000u})), 4000000000u);
  EXPECT_EQ(deserializeForAX<platform::NSAccessibility::Role>(CFString::create("AXButton")).rawValue, "AXButton");
  EXPECT_EQ(deserializeForAX<platform::AXMenuItemModifiers>(serializeForAX(platform::AXMenuItemModifiers{5})).rawValue,
            5u);
  const std::map<std::string, std::int64_t> dictionary{{"a", 1}, {"b", 2}};
  EXPECT_EQ((deserializeForAX<std::map<std::string, std::int64_t>>(serializeForAX(dictionary))), dictionary);
}

TEST(AXUIElementCodingTest, NumbersNarrowAndAcceptBooleans) {
  // Narrowing keeps the low eight bits instead of failing: 300 - 256 = 44.
  EXPECT_EQ(deserializeForAX<std::int8_t>(CFNumber::create(300)), 44);
  EXPECT_EQ(deserializeForAX<std::int64_t>(platform::kCFBooleanTrue()), 1);
  // Text is accepted for a `bool`, whereas the list test below shows it refused for an integer.
  EXPECT_TRUE(deserializeForAX<bool>(CFString::create("YES")));
}

TEST(AXUIElementCodingTest, IntegerRangesAreCFRanges) {
  CFTypeRef encoded = serializeForAX(platform::Range<std::int64_t>{2, 5});
  platform::CFRange range;
  // An assertion, not an expectation, because `range` holds nothing worth comparing if the call
  // fails.
  ASSERT_TRUE(platform::AXValueGetValue(encoded, platform::AXValueType::cfRange, &range));
  // The upper bound becomes a length: 5 - 2 = 3.
  EXPECT_EQ(range, (platform::CFRange{2, 3}));
  EXPECT_EQ((deserializeForAX<platform::Range<std::int64_t>>(encoded)), (platform::Range<std::int64_t>{2, 5}));
  // An empty range is valid and keeps its place, with length 0.
  ASSERT_TRUE(platform::AXValueGetValue(serializeForAX(platform::Range<std::int64_t>{4, 4}),
                                        platform::AXValueType::cfRange, &range));
  EXPECT_EQ(range.length, 0);
  // A negative length makes no range.
  auto error = decodingFailure<platform::Range<std::int64_t>>(platform::AXValueCreate(platform::CFRange{4, -1}));
  EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted);
}

TEST(AXUIElementCodingTest, BoxMismatchesAreDescribed) {
  // The object is an AXValue but holds a size instead of a point, which counts as corrupt data; an
  // object that is no AXValue at all, as below, is a type mismatch.
  auto wrongKind = decodingFailure<platform::CGPoint>(platform::AXValueCreate(platform::CGSize{1, 2}), {"frame"});
  EXPECT_EQ(wrongKind.kind(), DecodingError::Kind::dataCorrupted);
  EXPECT_EQ(wrongKind.context().debugDescription,
            "A CGPoint was expected within the hosting AXValue, but a kAXValueCGSizeType was found");
  EXPECT_EQ(keys(wrongKind.context().codingPath), std::vector<std::string>{"frame"});

  auto notABox = decodingFailure<platform::CGRect>(CFString::create("x"));
  EXPECT_EQ(notABox.kind(), DecodingError::Kind::typeMismatch);
  // Type IDs are assigned at run time, so the expected text asks for the number rather than
  // spelling it out.
  EXPECT_EQ(notABox.context().debugDescription,
            "An AXValue was expected, but a CFTypeID " + std::to_string(platform::CFStringGetTypeID()) + " was found");
  EXPECT_EQ(notABox.type()->name(), "CFString");

  auto notAnElement = decodingFailure<platform::AXUIElementRef>(CFNumber::create(1));
  EXPECT_EQ(notAnElement.context().debugDescription,
            "A AXUIElement was expected but a CFTypeID " + std::to_string(platform::CFNumberGetTypeID()) + " was found");
}

TEST(AXUIElementCodingTest, ListElementsAddTheirPositionAndTheListCheckHasNoPath) {
  auto list = CFArray::create({CFNumber::create(1), CFString::create("two"), CFNumber::create(3)});
  // Only the middle element is wrong, so the path must be the caller's "rows" followed by index 1.
  auto element = decodingFailure<std::vector<std::int64_t>>(list, {"rows"});
  EXPECT_EQ(element.context().debugDescription, "A CFBoolean or CFNumber was expected. CFTypeID received: " +
                                                    std::to_string(platform::CFStringGetTypeID()));
  EXPECT_EQ(keys(element.context().codingPath), (std::vector<std::string>{"rows", "1"}));
  EXPECT_EQ(element.context().codingPath.back().intValue(), 1);

  auto notAList = decodingFailure<std::vector<std::int64_t>>(CFString::create("x"), {"rows"});
  EXPECT_EQ(notAList.kind(), DecodingError::Kind::typeMismatch);
  // The path passed in is absent here: a failure of the list itself, unlike one of its elements,
  // reports an empty path.
  EXPECT_TRUE(notAList.context().codingPath.empty());
}

TEST(AXUIElementCodingTest, DictionaryKeysMustBeStrings) {
  auto dictionary = platform::CFDictionary::create();
  // The key is wrapped as a `CFTypeRef` so that a number can stand where a string is required.
  dictionary->set(CFTypeRef(CFNumber::create(7)), CFNumber::create(1));
  auto badKey = decodingFailure<std::map<std::string, std::int64_t>>(dictionary, {"info"});
  EXPECT_EQ(badKey.context().debugDescription, "A CFString was expected as dictionary key, but a CFTypeID " +
                                                   std::to_string(platform::CFNumberGetTypeID()) + " was found");
  // The refused key is added to the path as text, so 7 shows up as "7".
  EXPECT_EQ(keys(badKey.context().codingPath), (std::vector<std::string>{"info", "7"}));

  auto badValue = decodingFailure<std::map<std::string, std::int64_t>>(
      platform::CFDictionary::create({{"a", CFString::create("x")}}), {"info"});
  // A bad value adds nothing to the path: its key "a" is missing, unlike the bad key above.
  EXPECT_EQ(keys(badValue.context().codingPath), std::vector<std::string>{"info"});
}

TEST(AXUIElementCodingTest, OrientationAndTableIndex) {
  EXPECT_EQ(deserializeForAX<Orientation>(serializeForAX(Orientation::vertical)), Orientation::vertical);
  // The unknown orientation has a constant of its own and decodes normally; it is not a fallback
  // for unrecognised text.
  EXPECT_EQ(deserializeForAX<Orientation>(CFString::create("AXUnknownOrientation")), Orientation::unknown);
  // Matching is case-sensitive, so the lower-case spelling is refused.
  auto lower = decodingFailure<Orientation>(CFString::create("axhorizontalorientation"));
  EXPECT_EQ(lower.context().debugDescription,
            "The constant value 'axhorizontalorientation' was not recognized as a valid orientation value.");

  EXPECT_EQ(deserializeForAX<TableIndex>(serializeForAX(TableIndex(3, 7))), TableIndex(3, 7));
  // A single number fills the second component and leaves the first at 0.
  EXPECT_EQ(deserializeForAX<TableIndex>(CFArray::create({CFNumber::create(4)})), TableIndex(0, 4));
  // Three numbers fit neither the one-number nor the two-number form.
  auto three = decodingFailure<TableIndex>(
      CFArray::create({CFNumber::create(1), CFNumber::create(2), CFNumber::create(3)}));
  EXPECT_EQ(three.context().debugDescription, "The Array<Int> couldn't be transformed into TableIndex");
}

TEST(AXUIElementCodingTest, ElementsPassThrough) {
  auto element = platform::AXUIElementCreateApplication(42);
  // Equality with the element itself shows that it is passed on without a wrapper, both alone and,
  // below, inside a list.
  EXPECT_EQ(serializeForAX(element), CFTypeRef(element));
  auto list = platform::cfCast<CFArray>(serializeForAX(std::vector<platform::AXUIElementRef>{element, element}));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->at(0), CFTypeRef(element));
  EXPECT_EQ(list->at(1), CFTypeRef(element));
}

}  // namespace
}  // namespace pelmora::AXUIElement
