/*
 * Checks that a symmetric key hands back the bytes it was built from, counts its length in bits
 * (five bytes give 40), compares by content, and accepts an empty span as zero bits.
 */
#include "Platform/Values/SymmetricKey.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <span>

namespace platform {
namespace TOVEL_UNITY_ID {

TEST(SymmetricKeyTest, KeepsItsBytes) {
  const std::uint8_t bytes[] = {'h', 'e', 'l', 'l', 'o'};
  SymmetricKey key(bytes);
  EXPECT_EQ(key.bitCount(), 40u);
  EXPECT_TRUE(std::equal(key.bytes().begin(), key.bytes().end(), std::begin(bytes)));
  EXPECT_EQ(key, SymmetricKey(bytes));
  EXPECT_NE(key, SymmetricKey(std::span(bytes, 4)));
  EXPECT_EQ(SymmetricKey(std::span<const std::uint8_t>()).bitCount(), 0u);
}

}  // namespace
}  // namespace platform
