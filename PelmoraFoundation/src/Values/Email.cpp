/*
 * Checks whether a text has the form of an email address and draws sample addresses. random picks
 * from a fixed list through uniform, which takes its bits from the kernel's getrandom.
 */
#include "PelmoraFoundation/Values/Email.hpp"

#include <sys/random.h>

#include <array>
#include <cstdint>

#include "Platform/Text/RegularExpression.hpp"

namespace pelmora::Email {
namespace {

constexpr std::array<const char*, 9> kSamples = {
    "anna@example.com",   "ben@mail.example.org", "chloe@example.net",
    "david@post.example.de", "emma@example.io",   "felix@home.example.ch",
    "grace@example.co",   "henry@web.example.fr", "iris@example.info",
};

std::uint64_t random64() {
  std::uint64_t value = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  std::size_t filled = 0;
  while (filled < sizeof value) {
    const auto got = ::getrandom(bytes + filled, sizeof value - filled, 0);
    // A short read goes on where it stopped, and an interrupted one is tried again.
    if (got > 0) filled += static_cast<std::size_t>(got);
  }
  return value;
}

/// A uniform draw from 0 ..< bound: the high half of a 64-bit random number
/// times `bound`, drawing again for the few low halves that would bias it.
std::uint64_t uniform(std::uint64_t bound) {
  unsigned __int128 product = static_cast<unsigned __int128>(random64()) * bound;
  auto low = static_cast<std::uint64_t>(product);
  if (low < bound) {
    // This is 2^64 mod bound, which is 7 for the nine samples. It is always below bound, so the
    // outer test skips the division when `low` is large enough already.
    const std::uint64_t threshold = (0 - bound) % bound;
    while (low < threshold) {
      product = static_cast<unsigned __int128>(random64()) * bound;
      low = static_cast<std::uint64_t>(product);
    }
  }
  return static_cast<std::uint64_t>(product >> 64);
}

}  // namespace

bool isValid(std::string_view text) {
  if (text.empty()) return false;
  // Compiled on the first call and kept. The whole text has to match, so an address inside a
  // sentence fails, as does a last label of one letter.
  static const auto expression = platform::RegularExpression::make("[A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,64}");
  return expression && expression->matchesEntirely(text);
}

std::string random() { return kSamples[uniform(kSamples.size())]; }

}  // namespace pelmora::Email
