#pragma once
// The snowflake coding strategy of the platform's four coders, kept in their
// user info under `codingUserInfoKey::snowflakeEncodingStrategy()` and
// `snowflakeDecodingStrategy()`, where snowflake identifiers look for it.
// Reading gives nothing for an absent entry or one of another type; writing
// nothing removes the entry.

#include <optional>

#include "PelmoraBase/Snowflake/SnowflakeProtocol.hpp"
#include "Platform/Foundation/JSONDecoder.hpp"
#include "Platform/Foundation/JSONEncoder.hpp"
#include "Platform/Foundation/PropertyListDecoder.hpp"
#include "Platform/Foundation/PropertyListEncoder.hpp"

namespace pelmora {

std::optional<SnowflakeEncodingStrategy> snowflakeEncodingStrategy(const platform::JSONEncoder& encoder);
std::optional<SnowflakeEncodingStrategy> snowflakeEncodingStrategy(const platform::PropertyListEncoder& encoder);
void setSnowflakeEncodingStrategy(platform::JSONEncoder& encoder, std::optional<SnowflakeEncodingStrategy> strategy);
void setSnowflakeEncodingStrategy(platform::PropertyListEncoder& encoder,
                                  std::optional<SnowflakeEncodingStrategy> strategy);

std::optional<SnowflakeDecodingStrategy> snowflakeDecodingStrategy(const platform::JSONDecoder& decoder);
std::optional<SnowflakeDecodingStrategy> snowflakeDecodingStrategy(const platform::PropertyListDecoder& decoder);
void setSnowflakeDecodingStrategy(platform::JSONDecoder& decoder, std::optional<SnowflakeDecodingStrategy> strategy);
void setSnowflakeDecodingStrategy(platform::PropertyListDecoder& decoder,
                                  std::optional<SnowflakeDecodingStrategy> strategy);

}  // namespace pelmora
