#pragma once
// Digests and a URL-safe text form of byte buffers. The bytes go to the
// digest in one piece, whatever the buffer.

#include <string>

#include "Platform/Values/Data.hpp"

namespace pelmora {

/// Base64 without line breaks, "/" as "_", "+" as "-" and no "=" padding
/// (RFC 4648, section 5).
std::string base64URLEncoded(const platform::Data& data);
/// The SHA-256 digest as 64 lower-case hexadecimal digits.
std::string sha256(const platform::Data& data);
/// The 16-byte MD5 digest.
platform::Data md5Data(const platform::Data& data);

}  // namespace pelmora
