/*
 * Describes the shape of JSON values as an immutable tree, reads and writes that tree through
 * coders, and checks JSON text against it. Factory functions build each node around a shared
 * constant payload, and the accessors, comparison, coding and validation read from it. Validation
 * parses the text first and then walks schema and value together, throwing a
 * JSONSchemaValidationError at the first mismatch. Decoding goes back through the same factories,
 * so decoded and hand-built schemas obey the same rules.
 */
#include "PelmoraFoundation/JSON/JSONSchema.hpp"

#include <boost/json/value.hpp>

#include <cmath>
#include <limits>

#include "Platform/Foundation/JSONSerialization.hpp"

namespace pelmora {

// ---- The validation error

namespace {

// Only notInEnum and missingRequiredProperty put the payload in their text; the other cases ignore
// it. The switch has no default, and the empty string after it is reached only by a value outside
// the listed cases.
std::string messageOf(JSONSchemaValidationError::Case errorCase, const std::string& payload) {
  using Case = JSONSchemaValidationError::Case;
  switch (errorCase) {
    case Case::notInEnum: return "\"" + payload + "\" isn't part of the enum";
    case Case::missingRequiredProperty: return "\"" + payload + "\" is a required property of the object but is missing";
    case Case::emptyObject: return "Expected an object but got undefined";
    case Case::notAJSONObject: return "Could not parse the JSON string";
    case Case::notAString: return "Expected a String but got something else";
    case Case::notANumber: return "Expected a Number but got something else";
    case Case::notABoolean: return "Expected a Boolean but got something else";
    case Case::notAnObject: return "Expected an Object but got something else";
    case Case::notAnArray: return "Expected an Array but got something else";
  }
  return {};
}

}  // namespace

// The message is built from the members, since the `payload` parameter has already been moved
// from. This relies on case_ and payload_ being declared before message_, as members initialize in
// declaration order.
JSONSchemaValidationError::JSONSchemaValidationError(Case errorCase, std::string payload)
    : case_(errorCase), payload_(std::move(payload)), message_(messageOf(case_, payload_)) {}

std::string JSONSchemaValidationError::errorDomain() const { return "PelmoraFoundation.JSONSchemaValidationError"; }

// The code is the enumerator's numeric value, so renumbering Case changes the codes that callers
// see.
std::int64_t JSONSchemaValidationError::errorCode() const { return static_cast<std::int64_t>(case_); }

platform::UserInfo JSONSchemaValidationError::errorUserInfo() const {
  return {{std::string(platform::NSLocalizedDescriptionKey), message_}};
}

// ---- The schema

struct JSONSchema::Payload {
  // One layout serves all kinds, and fields that a kind doesn't use stay empty. The factories fill
  // it by position, so a change in field order must be repeated in each of them.
  Kind kind;
  std::optional<std::string> description;
  std::vector<std::string> options;
  std::map<std::string, JSONSchema> properties;
  std::vector<std::string> required;
  std::optional<JSONSchema> nested;  // the items of an array, the result of a function
};

namespace {

const std::vector<std::string> kNoTexts;
const std::map<std::string, JSONSchema> kNoProperties;

enum class Keys { type, enumeration, properties, required, items, returns, description };

// The unnamed parameter only selects the overload for this key type. The strings are the names in
// the encoded schema, so changing one breaks reading of schemas already written; `enumeration`
// stands for "enum", which C++ reserves.
std::span<const platform::CodingKeyEntry<Keys>> codingKeyTable(Keys) {
  static constexpr platform::CodingKeyEntry<Keys> keys[] = {
      {Keys::type, "type"},         {Keys::enumeration, "enum"}, {Keys::properties, "properties"},
      {Keys::required, "required"}, {Keys::items, "items"},      {Keys::returns, "returns"},
      {Keys::description, "description"},
  };
  return keys;
}

}  // namespace

JSONSchema JSONSchema::string(std::optional<std::string> description) {
  return JSONSchema(std::make_shared<const Payload>(Payload{Kind::string, std::move(description), {}, {}, {}, {}}));
}

JSONSchema JSONSchema::number(std::optional<std::string> description) {
  return JSONSchema(std::make_shared<const Payload>(Payload{Kind::number, std::move(description), {}, {}, {}, {}}));
}

JSONSchema JSONSchema::boolean(std::optional<std::string> description) {
  return JSONSchema(std::make_shared<const Payload>(Payload{Kind::boolean, std::move(description), {}, {}, {}, {}}));
}

JSONSchema JSONSchema::enumerated(std::vector<std::string> options, std::optional<std::string> description) {
  return JSONSchema(
      std::make_shared<const Payload>(Payload{Kind::enumerated, std::move(description), std::move(options), {}, {}, {}}));
}

JSONSchema JSONSchema::object(std::map<std::string, JSONSchema> properties, std::vector<std::string> required,
                              std::optional<std::string> description) {
  return JSONSchema(std::make_shared<const Payload>(
      Payload{Kind::object, std::move(description), {}, std::move(properties), std::move(required), {}}));
}

// The item type isn't optional here, so an array payload has `nested` set. Encoding and validation
// dereference it without a check on that ground.
JSONSchema JSONSchema::array(JSONSchema itemType, std::optional<std::string> description) {
  return JSONSchema(
      std::make_shared<const Payload>(Payload{Kind::array, std::move(description), {}, {}, {}, std::move(itemType)}));
}

// Without a return schema, `nested` stays empty, and validation of the result then accepts any
// parsed value.
JSONSchema JSONSchema::function(std::optional<JSONSchema> returns, std::optional<std::string> description) {
  return JSONSchema(
      std::make_shared<const Payload>(Payload{Kind::function, std::move(description), {}, {}, {}, std::move(returns)}));
}

JSONSchema::Kind JSONSchema::kind() const { return payload_->kind; }
const std::optional<std::string>& JSONSchema::description() const { return payload_->description; }
const std::vector<std::string>& JSONSchema::options() const { return payload_->options; }
const std::map<std::string, JSONSchema>& JSONSchema::properties() const { return payload_->properties; }
const std::vector<std::string>& JSONSchema::required() const { return payload_->required; }

std::optional<JSONSchema> JSONSchema::itemType() const {
  // Arrays and functions share the `nested` field, so the kind decides whether it may be read as
  // an item type.
  return kind() == Kind::array ? payload_->nested : std::nullopt;
}

std::optional<JSONSchema> JSONSchema::returns() const {
  return kind() == Kind::function ? payload_->nested : std::nullopt;
}

bool operator==(const JSONSchema& a, const JSONSchema& b) {
  // Copies that share a payload are equal at once. Otherwise the comparison goes down through
  // properties and nested schemas. The order of `options` and `required` counts, so {"a", "b"}
  // differs from {"b", "a"}.
  if (a.payload_ == b.payload_) return true;
  const auto& x = *a.payload_;
  const auto& y = *b.payload_;
  return x.kind == y.kind && x.description == y.description && x.options == y.options &&
         x.properties == y.properties && x.required == y.required && x.nested == y.nested;
}

// ---- Coding

void JSONSchema::encode(platform::Encoder& encoder) const {
  auto container = encoder.container<Keys>();
  const auto& p = *payload_;
  switch (p.kind) {
    case Kind::string: container.encode(std::string("string"), Keys::type); break;
    case Kind::number: container.encode(std::string("number"), Keys::type); break;
    case Kind::boolean: container.encode(std::string("boolean"), Keys::type); break;
    case Kind::enumerated:
      // An enumeration is written as type "string" plus an "enum" list. The presence of that list
      // is what tells it from a plain string when it is decoded.
      container.encode(std::string("string"), Keys::type);
      container.encode(p.options, Keys::enumeration);
      break;
    case Kind::object:
      container.encode(std::string("object"), Keys::type);
      container.encode(p.properties, Keys::properties);
      // The list is written even when it is empty, although decoding also accepts an object
      // without it.
      container.encode(p.required, Keys::required);
      break;
    case Kind::array:
      container.encode(std::string("array"), Keys::type);
      container.encode(*p.nested, Keys::items);
      break;
    case Kind::function:
      container.encode(std::string("function"), Keys::type);
      container.encodeIfPresent(p.nested, Keys::returns);
      break;
  }
  container.encodeIfPresent(p.description, Keys::description);
}

JSONSchema JSONSchema::decode(platform::Decoder& decoder) {
  auto container = decoder.container<Keys>();
  auto description = container.decodeIfPresent<std::string>(Keys::description);
  const auto type = container.decode<std::string>(Keys::type);
  if (type == "string") {
    // An "enum" key that holds an empty list still makes an enumerated schema, and such a schema
    // matches no string.
    if (auto options = container.decodeIfPresent<std::vector<std::string>>(Keys::enumeration)) {
      return enumerated(std::move(*options), std::move(description));
    }
    return string(std::move(description));
  }
  if (type == "number") return number(std::move(description));
  if (type == "boolean") return boolean(std::move(description));
  if (type == "object") {
    auto properties = container.decode<std::map<std::string, JSONSchema>>(Keys::properties);
    auto required = container.decodeIfPresent<std::vector<std::string>>(Keys::required);
    // A missing "required" list means that no property is mandatory.
    return object(std::move(properties), required.value_or(std::vector<std::string>{}), std::move(description));
  }
  if (type == "array") return array(container.decode<JSONSchema>(Keys::items), std::move(description));
  if (type == "function") {
    return function(container.decodeIfPresent<JSONSchema>(Keys::returns), std::move(description));
  }
  // Type names match exactly, so "String" or "integer" ends here.
  throw platform::DecodingError::dataCorruptedError(Keys::type, container, "Type \"" + type + "\" is not supported");
}

// ---- Validation

namespace {

using Error = JSONSchemaValidationError;

/// A JSON number that a 32-bit float can hold (precision may be lost, range may not).
bool isFloatNumber(const boost::json::value& value) {
  // 64-bit integers need no range test, because the largest, about 1.8e19, is far below the float
  // maximum of about 3.4e38.
  if (value.is_int64() || value.is_uint64()) return true;
  if (!value.is_double()) return false;
  const double number = value.get_double();
  // The limit is on size only: 0.1 passes though a float rounds it, while 1e39 fails.
  return std::isfinite(number) && std::fabs(number) <= std::numeric_limits<float>::max();
}

/// true and false, and the numbers 0 and 1.
bool isBooleanLike(const boost::json::value& value) {
  if (value.is_bool()) return true;
  // Boost.JSON keeps signed, unsigned and double numbers apart, so each form needs its own test.
  // Both 1 and 1.0 pass, and 2 doesn't.
  if (value.is_int64()) return value.get_int64() == 0 || value.get_int64() == 1;
  if (value.is_uint64()) return value.get_uint64() <= 1;
  if (value.is_double()) return value.get_double() == 0 || value.get_double() == 1;
  return false;
}

// Recurses through schema and value in step and returns normally on a match. The first mismatch
// throws, so a caller learns of one problem at a time. `functionsAsString` is passed down
// unchanged, so it also applies to functions nested in objects and arrays.
void check(const JSONSchema& schema, const boost::json::value& value, bool functionsAsString) {
  switch (schema.kind()) {
    case JSONSchema::Kind::string:
      if (!value.is_string()) throw Error(Error::Case::notAString);
      return;
    case JSONSchema::Kind::number:
      if (!isFloatNumber(value)) throw Error(Error::Case::notANumber);
      return;
    case JSONSchema::Kind::boolean:
      if (!isBooleanLike(value)) throw Error(Error::Case::notABoolean);
      return;
    case JSONSchema::Kind::enumerated: {
      if (!value.is_string()) throw Error(Error::Case::notAString);
      const std::string text(value.get_string());
      for (const auto& option : schema.options()) {
        if (option == text) return;
      }
      // The error carries the offending text, which appears in its message; the comparison above
      // is case sensitive.
      throw Error::notInEnum(text);
    }
    case JSONSchema::Kind::object: {
      if (!value.is_object()) throw Error(Error::Case::notAnObject);
      const auto& members = value.get_object();
      // Mandatory names are checked before any member's value, so a missing property is reported
      // ahead of a wrong type. Presence is enough here: a member that is null counts as present.
      for (const auto& name : schema.required()) {
        if (!members.contains(name)) throw Error::missingRequiredProperty(name);
      }
      for (const auto& [name, property] : schema.properties()) {
        // A described property that is absent is skipped, since the loop above has dealt with the
        // mandatory ones. Members that the schema doesn't describe are never looked at.
        if (const auto* member = members.if_contains(name)) check(property, *member, functionsAsString);
      }
      return;
    }
    case JSONSchema::Kind::array:
      if (!value.is_array()) throw Error(Error::Case::notAnArray);
      // An empty array passes whatever the item type is.
      for (const auto& element : value.get_array()) check(*schema.itemType(), element, functionsAsString);
      return;
    case JSONSchema::Kind::function:
      // A function is checked either as text or, with the flag off, by its return value, which
      // must match the return schema if there is one.
      if (functionsAsString) {
        if (!value.is_string()) throw Error(Error::Case::notAString);
      } else if (auto returns = schema.returns()) {
        check(*returns, value, functionsAsString);
      }
      return;
  }
}

}  // namespace

void JSONSchema::validate(const std::optional<std::string>& json, bool withFunctionsAsString) const {
  // Only absent or zero-length text counts as undefined; text made of spaces goes on to the
  // parser.
  if (!json || json->empty()) throw Error(Error::Case::emptyObject);
  boost::json::value value;
  try {
    platform::JSONSerialization::ReadingOptions options;
    // Fragments let a bare value such as 5 or "red" be the whole text, which schemas other than
    // objects and arrays need.
    options.fragmentsAllowed = true;
    value = platform::JSONSerialization::jsonObject(*json, options);
  } catch (const platform::JSONSerializationError&) {
    // Only parse errors are translated. The check runs after the try block, so its own errors
    // reach the caller unchanged.
    throw Error(Error::Case::notAJSONObject);
  }
  check(*this, value, withFunctionsAsString);
}

}  // namespace pelmora
