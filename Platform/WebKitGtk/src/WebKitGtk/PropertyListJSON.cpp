/*
 * Converts between JSON text and property-list values by walking the tree recursively in both
 * directions. The way to JSON loses types: dates become numbers and data becomes arrays, so they
 * do not come back as they were.
 */
#include "WebKitGtk/PropertyListJSON.hpp"

#include <boost/json.hpp>

#include <cmath>

#include "Platform/CoreFoundation/CFCollections.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"

namespace platform::webkitgtk {
namespace {

CFTypeRef plistOfJSON(const boost::json::value& value) {
  namespace json = boost::json;
  switch (value.kind()) {
    case json::kind::null:
      return kCFNull();
    case json::kind::bool_:
      return CFBoolean::get(value.get_bool());
    case json::kind::int64:
      return CFNumber::create(value.get_int64());
    // The parser picks this kind only for integers too large for int64, such as
    // 18446744073709551615.
    case json::kind::uint64:
      return CFNumber::create(value.get_uint64());
    case json::kind::double_:
      return CFNumber::create(value.get_double());
    case json::kind::string:
      return CFString::create(std::string(value.get_string()));
    case json::kind::array: {
      auto array = CFArray::create();
      for (const auto& item : value.get_array()) array->append(plistOfJSON(item));
      return array;
    }
    case json::kind::object: {
      auto dictionary = CFDictionary::create();
      for (const auto& member : value.get_object()) {
        dictionary->set(std::string_view(member.key()), plistOfJSON(member.value()));
      }
      return dictionary;
    }
  }
  return kCFNull();
}

boost::json::value jsonOfPlist(const CFTypeRef& value) {
  if (!value) return nullptr;
  if (auto text = cfCast<CFString>(value)) return boost::json::string(text->string());
  if (auto flag = cfCast<CFBoolean>(value)) return flag->value();
  if (auto number = cfCast<CFNumber>(value)) {
    if (number->isFloatType()) {
      const double d = number->doubleValue();
      // JSON has no infinity or NaN, so these become null.
      if (!std::isfinite(d)) return nullptr;
      return d;
    }
    switch (number->type()) {
      // Read as unsigned, since a value above 9223372036854775807 would not fit the signed reading
      // below.
      case CFNumberType::uInt8:
      case CFNumberType::uInt16:
      case CFNumberType::uInt32:
      case CFNumberType::uInt64:
        return number->unsignedLongLongValue();
      default:
        return number->longLongValue();
    }
  }
  if (auto array = cfCast<CFArray>(value)) {
    boost::json::array out;
    out.reserve(array->count());
    for (const auto& item : *array) out.push_back(jsonOfPlist(item));
    return out;
  }
  if (auto dictionary = cfCast<CFDictionary>(value)) {
    boost::json::object out;
    for (const auto& entry : *dictionary) {
      auto key = cfCast<CFString>(entry.key);
      // JSON keys must be strings; entries with other keys are left out.
      if (!key) continue;
      out[key->string()] = jsonOfPlist(entry.value);
    }
    return out;
  }
  // Seconds since 1970, as a plain number.
  if (auto date = cfCast<CFDate>(value)) return date->date().timeIntervalSince1970();
  if (auto data = cfCast<CFData>(value)) {
    // One number per byte: the bytes 1 and 255 give [1,255].
    boost::json::array out;
    for (const auto byte : data->data().bytes()) out.push_back(static_cast<std::int64_t>(byte));
    return out;
  }
  // `kCFNull` ends here, as does any type not handled above.
  return nullptr;
}

}  // namespace

// Unreadable text gives `nullopt`, while the text "null" gives `kCFNull`, so callers can tell them
// apart.
std::optional<CFTypeRef> propertyListFromJSON(std::string_view text) {
  boost::system::error_code error;
  auto parsed = boost::json::parse(text, error);
  if (error) return std::nullopt;
  return plistOfJSON(parsed);
}

std::string jsonFromPropertyList(const CFTypeRef& value) { return boost::json::serialize(jsonOfPlist(value)); }

}  // namespace platform::webkitgtk
