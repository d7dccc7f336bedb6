/*
 * Converts a byte buffer to Base64 or lowercase hex text, and reads Base64 back. Encoder and
 * decoder both pass each group through one 24-bit number, the first byte in its highest bits, so
 * three bytes match four characters. The decoder gathers bytes in a local vector and assigns the
 * caller's object at the end, so a refused text leaves that object as it was.
 */
#include "Platform/Values/Data.hpp"

#include <array>

namespace platform {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string Data::base64EncodedString() const {
  std::string out;
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes_.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes_.size(); i += 3) {
    std::uint32_t v = (bytes_[i] << 16) | (bytes_[i + 1] << 8) | bytes_[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left over gives two characters and "==", two give three and "=": the single byte 0x4D
  // becomes "TQ==".
  if (std::size_t rest = bytes_.size() - i; rest > 0) {
    std::uint32_t v = bytes_[i] << 16;
    if (rest == 2) v |= bytes_[i + 1] << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string Data::hexEncodedString() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes_.size() * 2);
  for (auto byte : bytes_) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

bool Data::fromBase64(std::string_view text, Data& out) {
  if (text.size() % 4 != 0) return false;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::array<int, 4> s{};
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      // Padding counts as such in the last two places of the final group; anywhere else '='
      // reaches sextet and is refused.
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        s[k] = 0;
        ++padding;
        continue;
      }
      if (padding > 0) return false;  // data after padding
      s[k] = sextet(c);
      if (s[k] < 0) return false;
    }
    std::uint32_t v = (s[0] << 18) | (s[1] << 12) | (s[2] << 6) | s[3];
    bytes.push_back(static_cast<std::uint8_t>(v >> 16));
    if (padding < 2) bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    if (padding < 1) bytes.push_back(static_cast<std::uint8_t>(v));
  }
  out = Data(std::move(bytes));
  return true;
}

}  // namespace platform
