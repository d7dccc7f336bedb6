#pragma once
// The shape of a JSON value: a text, a number, a Boolean, one of fixed
// texts, an object with named (and perhaps required) properties, an array
// of items of one shape, or a function with an optional result shape.
// Schemas are immutable and cheap to copy (the payload is shared); they are
// read from and written to any coder, and validate JSON texts.
//
// JSON form: {"type": ..., <the case's own keys>, "description": ...} with
// "type" "string" (also for one-of-texts, which add "enum"), "number",
// "boolean", "object" ("properties", "required"), "array" ("items") or
// "function" ("returns").

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Coding/Codable.hpp"
#include "Platform/Values/Error.hpp"

namespace pelmora {

/// The first mismatch a validation finds; `localizedDescription()` is meant
/// for whoever wrote the JSON.
class JSONSchemaValidationError : public std::exception, public platform::BridgeableError {
 public:
  enum class Case {
    notInEnum,                // payload: the text found
    missingRequiredProperty,  // payload: the property's name
    emptyObject,
    notAJSONObject,
    notAString,
    notANumber,
    notABoolean,
    notAnObject,
    notAnArray,
  };

  static JSONSchemaValidationError notInEnum(std::string text) { return {Case::notInEnum, std::move(text)}; }
  static JSONSchemaValidationError missingRequiredProperty(std::string name) {
    return {Case::missingRequiredProperty, std::move(name)};
  }
  JSONSchemaValidationError(Case errorCase, std::string payload = {});

  Case errorCase() const { return case_; }
  /// The text of `notInEnum`, the name of `missingRequiredProperty`, else "".
  const std::string& payload() const { return payload_; }
  const std::string& localizedDescription() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

  std::string errorDomain() const override;
  std::int64_t errorCode() const override;
  platform::UserInfo errorUserInfo() const override;

  friend bool operator==(const JSONSchemaValidationError& a, const JSONSchemaValidationError& b) {
    return a.case_ == b.case_ && a.payload_ == b.payload_;
  }

 private:
  Case case_;
  std::string payload_;
  std::string message_;
};

class JSONSchema {
 public:
  enum class Kind { string, number, boolean, enumerated, object, array, function };

  static JSONSchema string(std::optional<std::string> description = std::nullopt);
  static JSONSchema number(std::optional<std::string> description = std::nullopt);
  static JSONSchema boolean(std::optional<std::string> description = std::nullopt);
  static JSONSchema enumerated(std::vector<std::string> options, std::optional<std::string> description = std::nullopt);
  static JSONSchema object(std::map<std::string, JSONSchema> properties, std::vector<std::string> required,
                           std::optional<std::string> description = std::nullopt);
  static JSONSchema array(JSONSchema itemType, std::optional<std::string> description = std::nullopt);
  static JSONSchema function(std::optional<JSONSchema> returns, std::optional<std::string> description = std::nullopt);

  Kind kind() const;
  bool isObject() const { return kind() == Kind::object; }
  const std::optional<std::string>& description() const;
  /// The texts of `enumerated`; empty for other cases.
  const std::vector<std::string>& options() const;
  /// The properties and required names of `object`; empty for other cases.
  const std::map<std::string, JSONSchema>& properties() const;
  const std::vector<std::string>& required() const;
  /// The item shape of `array`, the result shape of `function`.
  std::optional<JSONSchema> itemType() const;
  std::optional<JSONSchema> returns() const;

  /// Checks the JSON text (a bare text, number, Boolean or null counts too)
  /// against this schema, throwing the first mismatch. `withFunctionsAsString`
  /// asks a function to be given as a text.
  void validate(const std::optional<std::string>& json, bool withFunctionsAsString) const;

  void encode(platform::Encoder& encoder) const;
  /// Fails with the coder's errors, and with `dataCorrupted` at "type" for
  /// a type it does not know ("Type \"integer\" is not supported").
  static JSONSchema decode(platform::Decoder& decoder);

  friend bool operator==(const JSONSchema& a, const JSONSchema& b);

 private:
  struct Payload;
  explicit JSONSchema(std::shared_ptr<const Payload> payload) : payload_(std::move(payload)) {}
  std::shared_ptr<const Payload> payload_;
};

}  // namespace pelmora
