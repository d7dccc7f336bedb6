// Coded forms of the build identity types.

#include "Platform/Coding/Codable.hpp"
#include "PelmoraBase/Build/BuildConfiguration.hpp"
#include "PelmoraBase/Build/Version.hpp"

namespace pelmora {

// The coded form is the single string from description(): three dotted numbers, or four when an
// internal number is present. decode() reads it back through parse(), so the two must keep the
// same format.
void Version::encode(platform::Encoder& encoder) const {
  encoder.singleValueContainer()->encode(description());
}

Version Version::decode(platform::Decoder& decoder) {
  auto container = decoder.singleValueContainer();
  auto version = parse(container->decode<std::string>());
  // parse() reports bad text as absent; it becomes a decoding error here, tied to the container it
  // was read from.
  if (!version) throw platform::DecodingError::dataCorruptedError(*container, "Invalid semantic version");
  return *version;
}

void BuildConfiguration::encode(platform::Encoder& encoder) const {
  encoder.singleValueContainer()->encode(rawValue());
}

// Matching is exact, since fromRaw accepts just "debug" and "release": a coded "Debug" is refused,
// and the error message carries it.
BuildConfiguration BuildConfiguration::decode(platform::Decoder& decoder) {
  auto container = decoder.singleValueContainer();
  const auto raw = container->decode<std::string>();
  auto configuration = fromRaw(raw);
  if (!configuration) {
    throw platform::DecodingError::dataCorruptedError(
        *container, "Cannot initialize BuildConfiguration from invalid String value " + raw);
  }
  return *configuration;
}

}  // namespace pelmora
