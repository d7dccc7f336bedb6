/*
 * Exposes reading, writing, removing and registering entries of the standard user defaults as
 * native methods, converting between JSON and property-list objects. Reads and writes name a type,
 * which requiredType turns into a ValueType; storedValue and store then switch on it. Writing is
 * strict: a value the type cannot take throws before the defaults are touched. Reading is lenient:
 * a missing or mismatched entry gives the type's empty value. Nothing is cached here, so the
 * standard defaults are the one state the methods share.
 */
#include "TovelRuntimeCore/Methods/Permission/SystemPreferencesUserDefaultsMethods.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/json.hpp>

#include "Platform/CoreFoundation/CFCollections.hpp"
#include "Platform/CoreFoundation/CFExtended.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Values/URL.hpp"
#include "SystemPreferencesValues.hpp"
#include "TovelRuntimeCore/Windows/ScreenCoordinateSpace.hpp"

namespace tovel {

namespace sysprefsdefaults {

namespace json = boost::json;

// Spells out the names of valueTypes by hand, so a new row there has to be added to this text too.
constexpr const char* typeRequiredText = "type is required (string, boolean, integer, float, double, url, array, dictionary)";
constexpr const char* defaultsValuesText = "defaults values must be property list compatible";
constexpr const char* valueRequiredText = "value is required";
constexpr const char* nestedValueText = "value must be property list compatible";

enum class ValueType { string, boolean, integer, float32, float64, url, array, dictionary };

// requiredType searches these rows, while storedValue and store switch on the enum. A new type
// therefore needs a row here, a larger array size and a case in both switches.
constexpr std::array<std::pair<std::string_view, ValueType>, 8> valueTypes{{
    {"string", ValueType::string},
    {"boolean", ValueType::boolean},
    {"integer", ValueType::integer},
    {"float", ValueType::float32},
    {"double", ValueType::float64},
    {"url", ValueType::url},
    {"array", ValueType::array},
    {"dictionary", ValueType::dictionary},
}};

/// How JSON numbers become property-list numbers.
enum class Numbers {
  /// Every number a double.
  doubles,
  /// As given: whole numbers stay integers.
  asGiven,
};

/// `value` as a property-list object; nothing when it is or holds a null.
platform::CFTypeRef propertyListObject(const json::value& value, Numbers numbers) {
  // A null result signals failure and passes up through each level: for {"a":[1,null]} the inner
  // null fails the array, and that fails the object. Callers have to test for it before they store
  // the result.
  switch (value.kind()) {
    case json::kind::null:
      return nullptr;
    case json::kind::string:
      return platform::CFString::create(std::string(value.get_string()));
    case json::kind::bool_:
      return platform::CFBoolean::get(value.get_bool());
    case json::kind::int64:
      // Under doubles, a whole number beyond 2^53 can lose its last digit: 9007199254740993
      // becomes 9007199254740992.
      if (numbers == Numbers::asGiven) return platform::CFNumber::create(value.get_int64());
      return platform::CFNumber::create(static_cast<double>(value.get_int64()));
    case json::kind::uint64:
      if (numbers == Numbers::asGiven) return platform::CFNumber::create(value.get_uint64());
      return platform::CFNumber::create(static_cast<double>(value.get_uint64()));
    case json::kind::double_:
      return platform::CFNumber::create(value.get_double());
    case json::kind::array: {
      std::vector<platform::CFTypeRef> elements;
      for (const auto& element : value.get_array()) {
        auto converted = propertyListObject(element, numbers);
        if (!converted) return nullptr;
        elements.push_back(std::move(converted));
      }
      return platform::CFArray::create(std::move(elements));
    }
    case json::kind::object: {
      // An empty object ends as an empty dictionary, which is a valid result and differs from the
      // null that signals failure.
      auto members = platform::CFDictionary::create();
      for (const auto& member : value.get_object()) {
        auto converted = propertyListObject(member.value(), numbers);
        if (!converted) return nullptr;
        members->set(std::string_view(member.key()), std::move(converted));
      }
      return members;
    }
  }
  return nullptr;
}

// Values above the signed maximum stop there, because a plain cast would turn them negative:
// 9223372036854775808 gives 9223372036854775807.
std::int64_t clampedInteger(std::uint64_t value) {
  constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return value > largest ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(value);
}

/// The whole number of a stored number, cut toward zero and clamped.
std::int64_t integerOf(const platform::CFNumber& number) {
  // The order matters: fractions are cut first, then unsigned 64-bit numbers are clamped, so
  // longLongValue is asked only for numbers that are neither.
  if (number.isFloatType()) return ScreenCoordinateSpace::truncatedInteger(number.doubleValue());
  if (number.type() == platform::CFNumberType::uInt64) return clampedInteger(number.unsignedLongLongValue());
  return number.longLongValue();
}

/// The number of a JSON number or Boolean (as 1 or 0); nothing otherwise.
platform::CFNumberRef numberOf(const json::value& value) {
  // The explicit 64-bit type makes a Boolean take the same path as a JSON integer, so true written
  // as "integer" is stored as 1 and as "double" as 1.0.
  if (value.is_bool()) return platform::CFNumber::create<std::int64_t>(value.get_bool() ? 1 : 0);
  if (value.is_int64()) return platform::CFNumber::create(value.get_int64());
  if (value.is_uint64()) return platform::CFNumber::create(value.get_uint64());
  if (value.is_double()) return platform::CFNumber::create(value.get_double());
  // Text is not parsed, so the JSON string "5" gives nothing and store refuses it for the number
  // types.
  return nullptr;
}

std::string requiredKey(const json::object* params) { return appparams::required<appparams::string>(params, "key"); }

// The match is exact, including case: "integer" is found and "Integer" is not. A missing type and
// an unknown one end in the same error, which lists the accepted names.
ValueType requiredType(const json::object* params) {
  if (const auto type = appparams::string(params, "type")) {
    for (const auto& [name, valueType] : valueTypes) {
      if (name == *type) return valueType;
    }
  }
  throw NativeMethodError::invalidParams(typeRequiredText);
}

// Never reports a mismatch: an absent entry and one of another kind both give "", false, 0, an
// empty array or an empty object, depending on the type. A caller cannot tell these from a stored
// empty value.
json::value storedValue(const platform::CFTypeRef& stored, ValueType type) {
  switch (type) {
    case ValueType::string: {
      const auto text = platform::cfCast<platform::CFString>(stored);
      return json::value(text ? text->string() : "");
    }
    case ValueType::boolean: {
      const auto flag = platform::cfCast<platform::CFBoolean>(stored);
      return flag && flag->value();
    }
    case ValueType::integer: {
      const auto number = platform::CFNumber::fromNumberOrBoolean(stored);
      // A stored 3.7 reads as 3 and a stored true as 1. The typed zero keeps both branches 64-bit
      // integers, so the answer is a JSON integer and not a double.
      return number ? integerOf(*number) : std::int64_t{0};
    }
    case ValueType::float32: {
      const auto number = platform::CFNumber::fromNumberOrBoolean(stored);
      // Narrowing to float and widening again shows the float's rounding: a stored double 0.1
      // reads as about 0.10000000149.
      return number ? static_cast<double>(number->floatValue()) : 0.0;
    }
    case ValueType::float64: {
      const auto number = platform::CFNumber::fromNumberOrBoolean(stored);
      return number ? number->doubleValue() : 0.0;
    }
    case ValueType::url:
      if (const auto url = platform::cfCast<platform::CFURL>(stored)) return json::value(url->url().absoluteString());
      // Entries written by store as "url" are kept as text and come back through this branch. The
      // text is returned as it is, without a check that it forms a URL.
      if (const auto text = platform::cfCast<platform::CFString>(stored)) return json::value(text->string());
      return json::value("");
    case ValueType::array:
      // Numbers inside come back as doubles even though store keeps whole numbers as integers: [1]
      // is stored with an integer and read as [1.0].
      if (platform::CFGetTypeID(stored) == platform::CFArrayGetTypeID()) return systemPreferencesJSONValue(stored);
      return json::array();
    case ValueType::dictionary:
      if (platform::CFGetTypeID(stored) == platform::CFDictionaryGetTypeID()) return systemPreferencesJSONValue(stored);
      return json::object();
  }
  return nullptr;
}

/// Stores `value` under `key` as `type` says, or fails with the type's
/// message before anything is stored.
void store(const std::string& key, ValueType type, const json::value& value) {
  const auto defaults = platform::UserDefaults::standard();
  // Builds the error without throwing it, so each throw stays visible in its branch and ends it
  // before the write.
  const auto refuse = [](const char* text) { return NativeMethodError::invalidParams(text); };
  switch (type) {
    case ValueType::string:
      // No conversion to text takes place: the number 5 is refused, not stored as "5".
      if (!value.is_string()) throw refuse("value must be a string");
      defaults->setObject(platform::CFString::create(std::string(value.get_string())), key);
      return;
    case ValueType::boolean:
      if (!value.is_bool()) throw refuse("value must be a boolean");
      defaults->setObject(platform::CFBoolean::get(value.get_bool()), key);
      return;
    case ValueType::integer: {
      const auto number = numberOf(value);
      if (!number) throw refuse("value must be an integer");
      // Fractions are cut toward zero and not refused, so 3.9 is stored as 3 and -3.9 as -3.
      defaults->setObject(platform::CFNumber::create(integerOf(*number)), key);
      return;
    }
    case ValueType::float32: {
      const auto number = numberOf(value);
      if (!number) throw refuse("value must be a float");
      // Precision is lost at the write already: a value such as 0.1 is stored as the nearest
      // float, and reading it as "double" does not bring the digits back.
      defaults->setObject(platform::CFNumber::create(number->floatValue()), key);
      return;
    }
    case ValueType::float64: {
      const auto number = numberOf(value);
      if (!number) throw refuse("value must be a double");
      defaults->setObject(platform::CFNumber::create(number->doubleValue()), key);
      return;
    }
    case ValueType::url: {
      // A value that is no string becomes nullopt here, so it meets the same error as a string
      // that does not parse.
      const auto url = value.is_string() ? platform::URL::fromString(value.get_string()) : std::nullopt;
      if (!url) throw refuse("value must be a valid URL string");
      // Kept as text (a file URL as its path), which a "url" read gives back.
      defaults->setURL(*url, key);
      return;
    }
    case ValueType::array:
    case ValueType::dictionary: {
      const bool isArray = type == ValueType::array;
      // Checks the outer kind alone; nested values are judged by propertyListObject below, with a
      // different message.
      if (isArray ? !value.is_array() : !value.is_object()) {
        throw refuse(isArray ? "value must be an array" : "value must be a dictionary");
      }
      // The store holds no null, also not inside a list or dictionary.
      auto object = propertyListObject(value, Numbers::asGiven);
      if (!object) throw refuse(nestedValueText);
      defaults->setObject(object, key);
      return;
    }
  }
}

}  // namespace sysprefsdefaults

// Collects the converted entries in a dictionary of its own and hands it over once, so a single
// null value, however deep, refuses the whole call and registers none of them.
platform::Async<boost::json::value> SystemPreferencesRegisterDefaultsMethod::perform(
    const boost::json::object* params) {
  const auto defaults = appparams::required<appparams::dictionary>(params, "defaults");
  auto registered = platform::CFDictionary::create();
  for (const auto& member : defaults) {
    // Whole numbers are registered as doubles, unlike those written by store: 3 becomes 3.0. A
    // later read as "integer" still gives 3, because integerOf cuts it back.
    auto value = sysprefsdefaults::propertyListObject(member.value(), sysprefsdefaults::Numbers::doubles);
    if (!value) throw NativeMethodError::invalidParams(sysprefsdefaults::defaultsValuesText);
    registered->set(std::string_view(member.key()), std::move(value));
  }
  platform::UserDefaults::standard()->registerDefaults(registered);
  co_return true;
}

platform::Async<boost::json::value> SystemPreferencesGetUserDefaultMethod::perform(const boost::json::object* params) {
  const std::string key = sysprefsdefaults::requiredKey(params);
  const auto type = sysprefsdefaults::requiredType(params);
  // May hold no object when the key has no entry; storedValue turns that into the type's empty
  // value.
  const platform::CFTypeRef stored = platform::UserDefaults::standard()->objectForKey(key);
  co_return sysprefsdefaults::storedValue(stored, type);
}

platform::Async<boost::json::value> SystemPreferencesSetUserDefaultMethod::perform(const boost::json::object* params) {
  const std::string key = sysprefsdefaults::requiredKey(params);
  const auto type = sysprefsdefaults::requiredType(params);
  // Tells an absent value from an explicit null: a null is present, passes this check and is then
  // refused by store with the message of its type.
  const boost::json::value* value = params->if_contains("value");
  if (value == nullptr) throw NativeMethodError::invalidParams(sysprefsdefaults::valueRequiredText);
  sysprefsdefaults::store(key, type, *value);
  co_return true;
}

platform::Async<boost::json::value> SystemPreferencesRemoveUserDefaultMethod::perform(
    const boost::json::object* params) {
  const std::string key = sysprefsdefaults::requiredKey(params);
  // Whether the key had an entry is not checked, so the answer is true either way.
  platform::UserDefaults::standard()->removeObjectForKey(key);
  co_return true;
}

void registerSystemPreferencesUserDefaultsMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(
      std::make_shared<SystemPreferencesRegisterDefaultsMethod>("systemPreferences.registerDefaults"));
  registry.registerMethod(std::make_shared<SystemPreferencesGetUserDefaultMethod>("systemPreferences.getUserDefault"));
  registry.registerMethod(std::make_shared<SystemPreferencesSetUserDefaultMethod>("systemPreferences.setUserDefault"));
  registry.registerMethod(
      std::make_shared<SystemPreferencesRemoveUserDefaultMethod>("systemPreferences.removeUserDefault"));
}

}  // namespace tovel
