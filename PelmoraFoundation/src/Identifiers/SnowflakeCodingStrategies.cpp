/*
 * Attaches a snowflake encoding or decoding strategy to JSON and property list coders by keeping
 * it in the coder's user info. The public getters and setters differ only in coder type and key,
 * and all pass through the two templates read and write. Encoders share one key and decoders share
 * another, so code that looks up the user info during coding needn't know which format is in use.
 */
#include "PelmoraFoundation/Identifiers/SnowflakeCodingStrategies.hpp"

namespace pelmora {
namespace {

template <class Strategy>
std::optional<Strategy> read(const platform::CodingUserInfo& userInfo, const platform::CodingUserInfoKey& key) {
  // The lookup gives a pointer, null when there is no strategy to return. The value is copied out,
  // so the caller's result doesn't depend on the entry staying in the dictionary.
  const auto* stored = userInfo.get<Strategy>(key);
  return stored ? std::optional(*stored) : std::nullopt;
}

template <class Strategy>
void write(platform::CodingUserInfo& userInfo, const platform::CodingUserInfoKey& key,
           std::optional<Strategy> strategy) {
  // Setting no strategy removes the entry instead of storing an empty optional, so a later read
  // finds nothing and returns nullopt.
  if (strategy) {
    userInfo.set(key, *strategy);
  } else {
    userInfo.remove(key);
  }
}

}  // namespace

std::optional<SnowflakeEncodingStrategy> snowflakeEncodingStrategy(const platform::JSONEncoder& encoder) {
  return read<SnowflakeEncodingStrategy>(encoder.userInfo(), codingUserInfoKey::snowflakeEncodingStrategy());
}

std::optional<SnowflakeEncodingStrategy> snowflakeEncodingStrategy(const platform::PropertyListEncoder& encoder) {
  return read<SnowflakeEncodingStrategy>(encoder.userInfo(), codingUserInfoKey::snowflakeEncodingStrategy());
}

void setSnowflakeEncodingStrategy(platform::JSONEncoder& encoder, std::optional<SnowflakeEncodingStrategy> strategy) {
  // The user info is changed in place through a reference, so the strategy takes effect on this
  // encoder without assigning a dictionary back.
  write(encoder.userInfo(), codingUserInfoKey::snowflakeEncodingStrategy(), strategy);
}

void setSnowflakeEncodingStrategy(platform::PropertyListEncoder& encoder,
                                  std::optional<SnowflakeEncodingStrategy> strategy) {
  write(encoder.userInfo(), codingUserInfoKey::snowflakeEncodingStrategy(), strategy);
}

std::optional<SnowflakeDecodingStrategy> snowflakeDecodingStrategy(const platform::JSONDecoder& decoder) {
  return read<SnowflakeDecodingStrategy>(decoder.userInfo(), codingUserInfoKey::snowflakeDecodingStrategy());
}

std::optional<SnowflakeDecodingStrategy> snowflakeDecodingStrategy(const platform::PropertyListDecoder& decoder) {
  return read<SnowflakeDecodingStrategy>(decoder.userInfo(), codingUserInfoKey::snowflakeDecodingStrategy());
}

void setSnowflakeDecodingStrategy(platform::JSONDecoder& decoder, std::optional<SnowflakeDecodingStrategy> strategy) {
  write(decoder.userInfo(), codingUserInfoKey::snowflakeDecodingStrategy(), strategy);
}

void setSnowflakeDecodingStrategy(platform::PropertyListDecoder& decoder,
                                  std::optional<SnowflakeDecodingStrategy> strategy) {
  write(decoder.userInfo(), codingUserInfoKey::snowflakeDecodingStrategy(), strategy);
}

}  // namespace pelmora
