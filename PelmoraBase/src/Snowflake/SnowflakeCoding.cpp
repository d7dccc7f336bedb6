/*
 * Supplies the two user-info keys under which a coder carries its Snowflake strategies, and the
 * wording of the decoding errors, into which the caller's type name is spliced.
 */
#include "PelmoraBase/Snowflake/SnowflakeProtocol.hpp"

namespace pelmora {
namespace codingUserInfoKey {

// A function-local static is built on first use, so the key can be read even while other globals
// are still being initialized.
const platform::CodingUserInfoKey& snowflakeEncodingStrategy() {
  static const platform::CodingUserInfoKey key("SnowflakeEncodingStrategy");
  return key;
}

const platform::CodingUserInfoKey& snowflakeDecodingStrategy() {
  static const platform::CodingUserInfoKey key("SnowflakeDecodingStrategy");
  return key;
}

}  // namespace codingUserInfoKey

namespace detail {

std::string snowflakeNotTransformedMessage(const std::string& typeName) {
  return "The decoded identifier couldn't be transformed into a valid " + typeName + " value";
}

std::string snowflakeOverflowMessage(const std::string& typeName) {
  return "The decoded identifier overflows the " + typeName + " raw value";
}

const char* const snowflakeNeitherMessage =
    "The decoded Snowflake identifier was neither a unsigned integer nor a string value.";

}  // namespace detail
}  // namespace pelmora
