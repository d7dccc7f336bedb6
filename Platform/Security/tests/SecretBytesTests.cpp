/*
 * Exercises a byte container that owns its storage: a copy compares equal yet lives at another
 * address, and a move leaves its source empty. A helper supplies the four fixed bytes that two of
 * the tests start from. Each test builds its own objects, so the order of the tests does not
 * matter.
 */
#include "Platform/Security/SecretBytes.hpp"

#include <gtest/gtest.h>

#include <array>
#include <utility>

namespace platform {
namespace TOVEL_UNITY_ID {

std::array<std::uint8_t, 4> sample() { return {0x01, 0x02, 0xfe, 0xff}; }

TEST(SecretBytesTest, CopiesMovesAndComparesTheBytes) {
  const auto bytes = sample();
  SecretBytes secret(bytes);
  ASSERT_EQ(secret.size(), 4u);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), secret.data()));

  SecretBytes copy = secret;
  EXPECT_EQ(copy, secret);
  EXPECT_NE(copy.data(), secret.data());

  SecretBytes moved = std::move(copy);
  EXPECT_EQ(moved, secret);
  EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from secret is empty
  EXPECT_EQ(copy.data(), nullptr);

  // Three bytes against four: sharing a prefix is not enough to be equal.
  SecretBytes other(std::span<const std::uint8_t>(bytes.data(), 3));
  EXPECT_FALSE(other == secret);
  SecretBytes changed = secret;
  // The length stays at four and only the last byte goes from 0xff to 0, so the contents alone
  // must tell the two apart.
  changed.data()[3] = 0;
  EXPECT_FALSE(changed == secret);
  EXPECT_EQ(SecretBytes(), SecretBytes(std::size_t{0}));
}

TEST(SecretBytesTest, ZeroFilledTextAndClear) {
  SecretBytes zeros(3);
  for (std::uint8_t byte : zeros.bytes()) EXPECT_EQ(byte, 0);
  SecretBytes text = SecretBytes::fromText("key");
  EXPECT_EQ(text.text(), "key");
  text = zeros;
  EXPECT_EQ(text, zeros);
  text.clear();
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(text.text(), "");
}

TEST(SecretBytesTest, CleanseOverwritesABuffer) {
  std::array<std::uint8_t, 4> buffer = sample();
  cleanseBytes(buffer);
  for (std::uint8_t byte : buffer) EXPECT_EQ(byte, 0);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform
