#include "Platform/Values/UUID.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "Platform/Fatal.hpp"
#include "Platform/Text/Ascii.hpp"

namespace platform {

namespace {

constexpr std::array<int, 4> hyphenPositions{8, 13, 18, 23};

/// The crypto library cleans itself up from an exit handler unless told
/// otherwise at its first initialisation. Work still running on other
/// threads while the process exits (a delayed change event making its
/// connection, say) would then call into freed state and crash inside the
/// exit, where the crash report can deadlock with the leak check. Told here,
/// before `main`, the library stays usable until the process is gone.
[[maybe_unused]] const bool cryptoLibraryOutlivesExit = [] {
  return OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
}();

}  // namespace

UUID::UUID() : bytes_{} {
  if (RAND_bytes(bytes_.data(), static_cast<int>(bytes_.size())) != 1) {
    fatalError("The system's random source failed to give bytes for a UUID");
  }
  bytes_[6] = static_cast<std::uint8_t>((bytes_[6] & 0x0F) | 0x40);
  bytes_[8] = static_cast<std::uint8_t>((bytes_[8] & 0x3F) | 0x80);
}

std::optional<UUID> UUID::fromString(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Bytes bytes{};
  std::size_t byte = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    int high = platform::asciiHexDigitValue(text[i]);
    int low = platform::asciiHexDigitValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[byte++] = static_cast<std::uint8_t>(high * 16 + low);
    i += 2;
  }
  return UUID(bytes);
}

std::string UUID::uuidString() const {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  std::size_t next = 0;
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    if (next < hyphenPositions.size() && static_cast<int>(text.size()) == hyphenPositions[next]) {
      text += '-';
      ++next;
    }
    text += digits[bytes_[i] >> 4];
    text += digits[bytes_[i] & 0x0F];
  }
  return text;
}

}  // namespace platform
