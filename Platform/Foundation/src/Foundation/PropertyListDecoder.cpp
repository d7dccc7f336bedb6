/*
 * Turns property list data, or an already parsed property list object, into typed values. The data
 * overload parses first and passes the root to the other overload, which runs the shared tree
 * decoder with the model below. That model supplies what is particular to this format: what counts
 * as null, how scalars are unboxed, and how dates and raw data are read.
 */
#include "Platform/Foundation/PropertyListDecoder.hpp"

#include <cmath>
#include <string>

#include "Platform/PropertyList/PropertyListTreeModel.hpp"

namespace platform {
namespace {

using tree::DecodingSite;

constexpr std::string_view kDecodedNullText = "$null";

struct PropertyListDecoderModel : tree::PropertyListDecodingModel {
  // Null has two forms here: a CFNull object and the string "$null" that the encoder writes. The
  // text must stay equal to the encoder's constant, or encoded nulls would decode as plain
  // strings.
  static bool isNull(const Handle& v) {
    if (CFGetTypeID(v) == CFNullGetTypeID()) return true;
    auto* s = cfCast<CFString>(v.get());
    return s && s->view() == kDecodedNullText;
  }
  static std::string kindDescription(const Handle& v) {
    switch (CFGetTypeID(v)) {
      case CFNullGetTypeID(): return "null";
      case CFBooleanGetTypeID(): return "a bool";
      case CFNumberGetTypeID(): return "a number";
      case CFStringGetTypeID(): return "a string";
      case CFDateGetTypeID(): return "a date";
      case CFDataGetTypeID(): return "data";
      case CFArrayGetTypeID(): return "an array";
      case CFDictionaryGetTypeID(): return "a dictionary";
      default: return CFCopyTypeIDDescription(CFGetTypeID(v));
    }
  }

  template <class T>
  [[noreturn]] static void mismatch(const Handle& v, const DecodingSite& site) {
    // Needs the type at compile time; decodeSpecial knows its type only at run time, so it calls
    // tree::mismatch directly with the target's own descriptor.
    tree::mismatch<PropertyListDecoderModel>(TypeDescriptor::of<T>(), v, site);
  }

  // As a non-template, this overload is chosen over the arithmetic one below for bool, so a
  // CFNumber such as 1 is a mismatch and not true.
  static void unbox(const Handle& v, bool& out, const DecodingSite& site) {
    auto* b = cfCast<CFBoolean>(v.get());
    if (!b) mismatch<bool>(v, site);
    out = b->value();
  }
  static void unbox(const Handle& v, std::string& out, const DecodingSite& site) {
    auto* s = cfCast<CFString>(v.get());
    // A string holding exactly "$null" cannot be told from an encoded null, so it is refused as
    // text.
    if (!s || isNull(v)) mismatch<std::string>(v, site);
    out = s->string();
  }
  /// A number read as `N` only when `N` holds its value exactly.
  template <class N>
    requires std::is_arithmetic_v<N>
  static void unbox(const Handle& v, N& out, const DecodingSite& site) {
    auto* number = cfCast<CFNumber>(v.get());
    if (!number) mismatch<N>(v, site);
    N value = number->value<N>();
    // Rebuilds a number from the converted value and compares it with the source. For example, 300
    // read as an 8-bit unsigned integer cannot survive, since the largest such value is 255, so
    // the comparison fails and dataCorrupted is thrown with the coding path.
    if (!CFEqual(*CFNumber::create(value), *number)) {
      throw DecodingError::dataCorrupted({site.errorPath(), "Parsed property list number <" + number->description() +
                                                                "> does not fit in " + typeName<N>() + "."});
    }
    out = value;
  }

  static bool decodeSpecial(const Handle& v, DecodeTarget& target, const DecodingSite& site) {
    switch (target.special()) {
      case SpecialCodingKind::date: {
        auto* date = cfCast<CFDate>(v.get());
        if (!date) tree::mismatch<PropertyListDecoderModel>(target.type(), v, site);
        target.set(date->date());
        return true;
      }
      case SpecialCodingKind::data: {
        auto* data = cfCast<CFData>(v.get());
        if (!data) tree::mismatch<PropertyListDecoderModel>(target.type(), v, site);
        target.set(data->data());
        return true;
      }
      // False means nothing was set and the target is of no kind handled here.
      default: return false;
    }
  }
};

}  // namespace

void PropertyListDecoder::decodeValue(DecodeTarget& target, const Data& data, PropertyListFormat* format) const {
  CFTypeRef root;
  // Only parsing is inside the try, so errors from decoding itself reach the caller unwrapped.
  try {
    root = PropertyListSerialization::propertyListFromData(data, format);
  } catch (const PropertyListError&) {
    throw DecodingError::dataCorrupted({{}, "The given data was not a valid property list.", std::current_exception()});
  }
  decodeValue(target, root);
}

void PropertyListDecoder::decodeValue(DecodeTarget& target, const CFTypeRef& propertyList) const {
  precondition(propertyList != nullptr, "PropertyListDecoder given an empty object reference");
  tree::TreeDecoder<PropertyListDecoderModel>::decodeTopLevel(propertyList, propertyList, userInfo_, target);
}

}  // namespace platform
