/*
 * Turns values into a property list object, or into serialized bytes in the encoder's output
 * format. The byte version builds the object tree first and then serializes it, so both share the
 * model below, which supplies the null text and the boxing of dates and data.
 */
#include "Platform/Foundation/PropertyListEncoder.hpp"

#include <string>

#include "Platform/PropertyList/PropertyListTreeModel.hpp"

namespace platform {
namespace {

/// The text that stands for an absent value; property lists have no null.
constexpr std::string_view kEncodedNullText = "$null";

struct PropertyListEncoderModel : tree::PropertyListEncodingModel {
  // The decoder recognises null by this same text, so the two constants have to change together.
  static Node null() { return CFString::create(kEncodedNullText); }

  static std::optional<Node> boxSpecial(const EncodableValue& value, const tree::EncodingSite&) {
    switch (value.special()) {
      case SpecialCodingKind::date: return CFDate::create(value.as<Date>());
      case SpecialCodingKind::data: return CFData::create(value.as<Data>());
      // No node means the value is of neither special kind and has not been boxed here.
      default: return std::nullopt;
    }
  }
};

}  // namespace

CFTypeRef PropertyListEncoder::encodeValueToPropertyList(const EncodableValue& value) const {
  return tree::TreeEncoder<PropertyListEncoderModel>::encodeTopLevel(value, userInfo_);
}

Data PropertyListEncoder::encodeValue(const EncodableValue& value) const {
  // Built outside the try: an error thrown while encoding passes through as it is, and only a
  // serialization failure becomes an invalid value error.
  CFTypeRef tree = encodeValueToPropertyList(value);
  try {
    return PropertyListSerialization::dataFromPropertyList(tree, outputFormat_);
  } catch (const PropertyListError&) {
    throw invalidValueError(value, {}, "Unable to encode the given top-level value as a property list.",
                            std::current_exception());
  }
}

}  // namespace platform
