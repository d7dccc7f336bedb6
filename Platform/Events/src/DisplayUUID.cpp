/*
 * Derives a display's UUID from its number alone, so the same number gives the same UUID in every
 * run; the null display has none.
 */
#include "Platform/Events/DisplayUUID.hpp"

namespace platform {

std::optional<UUID> headlessDisplayUUID(CGDirectDisplayID display) {
  if (display == kCGNullDirectDisplay) return std::nullopt;
  // A version-8 (vendor-defined) UUID of the RFC 4122 variant: a fixed
  // prefix, then the display number, big-endian.
  UUID::Bytes bytes{0x7D, 0x1A, 0x5C, 0x3E, 0x9B, 0x42, 0x8F, 0x06, 0xA1, 0xD3, 0, 0, 0, 0, 0, 0};
  // The shifts write the highest byte first: display 0x01020304 fills bytes 10 to 13 with 01, 02,
  // 03 and 04, and the last two bytes stay zero.
  bytes[10] = static_cast<std::uint8_t>(display >> 24);
  bytes[11] = static_cast<std::uint8_t>(display >> 16);
  bytes[12] = static_cast<std::uint8_t>(display >> 8);
  bytes[13] = static_cast<std::uint8_t>(display);
  return UUID(bytes);
}

std::optional<UUID> ScreenConfiguration::displayUUID(CGDirectDisplayID display) const {
  return headlessDisplayUUID(display);
}

std::optional<UUID> CGDisplayCreateUUIDFromDisplayID(CGDirectDisplayID display) {
  if (display == kCGNullDirectDisplay) return std::nullopt;
  return ScreenConfiguration::current()->displayUUID(display);
}

std::string CFUUIDCreateString(const UUID& uuid) { return uuid.uuidString(); }

}  // namespace platform
