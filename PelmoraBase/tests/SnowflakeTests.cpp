/*
 * Checks the base-58 text form of unsigned integers, then an identifier type that takes its text,
 * order and hash from a shared base. Text passes two gates on its way to an identifier: it must
 * decode to an integer, and the type must accept that integer.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <unordered_set>

#include "PelmoraBase/Snowflake/Base58.hpp"
#include "PelmoraBase/Snowflake/SnowflakeProtocol.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

/// An identifier that refuses raw values above 2^40, like a type that packs fields.
class TestID : public SnowflakeProtocol<TestID> {
 public:
  static constexpr std::uint64_t limit = std::uint64_t{1} << 40;
  std::uint64_t rawValue() const { return raw_; }
  // The limit itself is accepted: 2^40 gives an identifier, 2^40 + 1 gives none.
  static std::optional<TestID> fromRawValue(std::uint64_t raw) {
    if (raw > limit) return std::nullopt;
    return TestID(raw);
  }
  static TestID fromUncheckedRawValue(std::uint64_t raw) { return TestID(raw); }

 private:
  explicit TestID(std::uint64_t raw) : raw_(raw) {}
  std::uint64_t raw_;
};
static_assert(SnowflakeIdentifier<TestID>);

TEST(Base58Test, EncodesAndDecodesOneInteger) {
  struct Row {
    std::uint64_t value;
    const char* text;
  };
  // Digits run from "1" for 0 to "z" for 57. 12345 = 3 * 58^2 + 38 * 58 + 49, which gives "4",
  // "f", "r".
  for (const Row& row : {Row{0, ""}, Row{57, "z"}, Row{58, "21"}, Row{12345, "4fr"},
                         Row{std::numeric_limits<std::uint64_t>::max(), "jpXCZedGfVQ"}}) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(base58(row.value), row.text);
    EXPECT_EQ(fromBase58<std::uint64_t>(row.text), row.value);
  }
  // Leading "1" digits add nothing, and zero is written as empty text, so "1" does not come back
  // from a round trip.
  EXPECT_EQ(fromBase58<std::uint64_t>("1"), 0u);
  EXPECT_EQ(fromBase58<std::uint64_t>("11"), 0u);
  EXPECT_EQ(fromBase58<std::uint64_t>("1121"), 58u);
  // The first text is the 64-bit maximum plus one; the second is 58^11, also too large. The others
  // hold characters outside the alphabet.
  for (const char* bad : {"jpXCZedGfVR", "211111111111", "0", "O", "I", "l", " ", "2 ", "\u00e9"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(fromBase58<std::uint64_t>(bad), std::nullopt);
  }
  EXPECT_EQ(fromBase58<std::uint8_t>("5Q"), 255u);  // 4 * 58 + 23
  EXPECT_EQ(fromBase58<std::uint8_t>("5R"), std::nullopt);
  const std::uint8_t bytes[] = {'2', '1'};
  EXPECT_EQ(fromBase58<std::uint16_t>(std::span<const std::uint8_t>(bytes)), 58u);
  EXPECT_EQ(base58(std::uint8_t{255}), "5Q");
}

TEST(SnowflakeTest, TextFormOrderAndHashing) {
  auto id = TestID::fromRawValue(12345);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->description(), "4fr");
  EXPECT_EQ(TestID::fromString("4fr"), id);
  EXPECT_EQ(TestID::fromString("jpXCZedGfVQ"), std::nullopt);  // decodes, but the type refuses it
  EXPECT_EQ(TestID::fromString("0"), std::nullopt);

  // Read as signed, bit 63 would make this value negative and sort it below its neighbour.
  auto top = TestID::fromUncheckedRawValue(std::uint64_t{1} << 63);
  auto below = TestID::fromUncheckedRawValue((std::uint64_t{1} << 63) - 1);
  EXPECT_GT(top, below);  // unsigned comparison
  EXPECT_LT(*id, below);
  std::unordered_set<TestID> set{*id, *TestID::fromString("4fr"), top};
  EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace pelmora
