/*
 * Converts ranges, orientations and table indexes to and from Core Foundation objects, and holds
 * the shared helpers that report a wrong type or content as a `DecodingError`. Range coding goes
 * through the `CFRange` coding and table indexes are read through the integer array coding, so
 * errors in the outer object are raised there. The coding path is passed along as a callable and
 * evaluated only when an error is built, so a successful conversion does not pay for it.
 */
#include "PelmoraMacOSUtils/Accessibility/AXUIElementCoding.hpp"

#include <limits>

namespace pelmora::AXUIElement {
namespace {

constexpr std::string_view kHorizontal = "AXHorizontalOrientation";
constexpr std::string_view kVertical = "AXVerticalOrientation";
constexpr std::string_view kUnknown = "AXUnknownOrientation";

}  // namespace

namespace detail {

platform::TypeDescriptor runtimeType(const platform::CFTypeRef& object) {
  return platform::TypeDescriptor(platform::CFCopyTypeIDDescription(platform::CFGetTypeID(object)));
}

// Does not return. The type ID goes between `prefix` and `suffix`, so the caller words the message
// around the number.
void throwMismatch(const platform::CFTypeRef& object, std::string_view prefix, std::string_view suffix,
                   DeferredCodingPath path) {
  std::string description(prefix);
  description += std::to_string(platform::CFGetTypeID(object));
  description += suffix;
  throw platform::DecodingError::typeMismatch(runtimeType(object), {path(), std::move(description)});
}

platform::CFTypeRef checkedBox(const platform::CFTypeRef& object, platform::AXValueType type,
                               std::string_view typeName, DeferredCodingPath path) {
  // The type ID has to be checked first, since `AXValueGetType` may only be asked about an object
  // that is an AXValue. A foreign object is a type mismatch; an AXValue holding another kind of
  // structure is corrupt data.
  if (platform::CFGetTypeID(object) != platform::AXValueGetTypeID()) {
    throwMismatch(object, "An AXValue was expected, but a CFTypeID ", " was found", path);
  }
  const platform::AXValueType held = platform::AXValueGetType(object);
  if (held != type) {
    std::string description = "A ";
    description += typeName;
    description += " was expected within the hosting AXValue, but a ";
    description += platform::describe(held);
    description += " was found";
    throw platform::DecodingError::dataCorrupted({path(), std::move(description)});
  }
  return object;
}

// The offending key is not a string, so its textual description stands in for it as the last step
// of the reported path.
void throwKeyMismatch(const platform::CFTypeRef& key, DeferredCodingPath path) {
  platform::CodingPath keyPath = path();
  keyPath.push_back(platform::AnyCodingKey(platform::CFCopyDescription(key)));
  throw platform::DecodingError::typeMismatch(
      runtimeType(key), {std::move(keyPath), "A CFString was expected as dictionary key, but a CFTypeID " +
                                                 std::to_string(platform::CFGetTypeID(key)) + " was found"});
}

}  // namespace detail

platform::CFTypeRef Coding<platform::Range<std::int64_t>>::serialize(const platform::Range<std::int64_t>& value,
                                                                    DeferredCodingPath path) {
  // A range's bounds are ordered, so the count fits unless it spans more
  // than the signed range; such a range has no `CFRange`.
  const platform::CFRange range{value.lowerBound,
                                static_cast<platform::CFIndex>(static_cast<std::uint64_t>(value.upperBound) -
                                                               static_cast<std::uint64_t>(value.lowerBound))};
  return Coding<platform::CFRange>::serialize(range, path);
}

platform::Range<std::int64_t> Coding<platform::Range<std::int64_t>>::deserialize(const platform::CFTypeRef& object,
                                                                                DeferredCodingPath path) {
  const platform::CFRange range = Coding<platform::CFRange>::deserialize(object, path);
  // The upper bound is location plus length, so a negative length or a sum beyond the signed range
  // is refused before adding. With location max - 2 and length 5, the test is max - 2 > max - 5
  // and the value is rejected.
  if (range.length < 0 || range.location > std::numeric_limits<std::int64_t>::max() - range.length) {
    throw platform::DecodingError::dataCorrupted(
        {path(), "The CFRange {" + std::to_string(range.location) + ", " + std::to_string(range.length) +
                     "} does not make a Range<Int>"});
  }
  return {range.location, range.location + range.length};
}

platform::CFTypeRef Coding<Orientation>::serialize(const Orientation& value, DeferredCodingPath) {
  switch (value) {
    case Orientation::horizontal: return platform::CFString::create(kHorizontal);
    case Orientation::vertical: return platform::CFString::create(kVertical);
    // Leaves the switch for the common return below, so a value outside the enumeration is also
    // written as unknown.
    case Orientation::unknown: break;
  }
  return platform::CFString::create(kUnknown);
}

// Stricter than writing: text other than the three constants throws and is not read as `unknown`.
Orientation Coding<Orientation>::deserialize(const platform::CFTypeRef& object, DeferredCodingPath path) {
  const std::string text = CFDecoder::deserialize<std::string>(object, path);
  if (text == kHorizontal) return Orientation::horizontal;
  if (text == kVertical) return Orientation::vertical;
  if (text == kUnknown) return Orientation::unknown;
  throw platform::DecodingError::dataCorrupted(
      {path(), "The constant value '" + text + "' was not recognized as a valid orientation value."});
}

// Column comes first, then row; a reader of the array depends on this order.
platform::CFTypeRef Coding<TableIndex>::serialize(const TableIndex& value, DeferredCodingPath) {
  return platform::CFArray::create({platform::CFNumber::create(value.column), platform::CFNumber::create(value.row)});
}

TableIndex Coding<TableIndex>::deserialize(const platform::CFTypeRef& object, DeferredCodingPath path) {
  auto integers = Coding<std::vector<std::int64_t>>::deserialize(object, path);
  auto index = TableIndex::fromIntegers(integers);
  // Only arrays of more than two integers fail. Shorter ones are completed with zeros by
  // `fromIntegers`, so an empty array is read as (0, 0).
  if (!index) throw platform::DecodingError::dataCorrupted({path(), "The Array<Int> couldn't be transformed into TableIndex"});
  return *index;
}

}  // namespace pelmora::AXUIElement
