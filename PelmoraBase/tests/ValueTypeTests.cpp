/*
 * Checks small value types against literal results: a key that is text or a number, a value with
 * two possible sides, a sequence whose second part is made on demand, collection builders and byte
 * order marks. The tests share no state and can run in any order. Most of the cases sit at
 * borders: empty input, duplicates, the largest integer, and reading past the end.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "PelmoraBase/Values/BOM.hpp"
#include "PelmoraBase/Values/Builders.hpp"
#include "PelmoraBase/Values/CodingIndex.hpp"
#include "PelmoraBase/Values/Either.hpp"
#include "PelmoraBase/Values/JointSequence.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

TEST(CodingIndexTest, TextAndNumberForms) {
  struct Row {
    CodingIndex index;
    const char* stringValue;
    std::optional<std::int64_t> intValue;
  };
  // Text keeps its spelling even when it reads as a number: "+5" stays "+5" with the value 5. The
  // whole text must be a number, so "4x" has no value rather than 4.
  const Row rows[] = {{CodingIndex(3), "3", 3},          {CodingIndex(-12), "-12", -12},
                      {CodingIndex("42"), "42", 42},     {CodingIndex("-7"), "-7", -7},
                      {CodingIndex("+5"), "+5", 5},      {CodingIndex("4x"), "4x", {}},
                      {CodingIndex(""), "", {}},         {CodingIndex(std::uint64_t{INT64_MAX}), "9223372036854775807", INT64_MAX}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.stringValue);
    EXPECT_EQ(row.index.stringValue(), row.stringValue);
    EXPECT_EQ(row.index.description(), row.stringValue);
    EXPECT_EQ(row.index.intValue(), row.intValue);
  }
  EXPECT_TRUE(CodingIndex(0).isNumber());
  // Tells how the index was made, not whether its text could be read as a number.
  EXPECT_FALSE(CodingIndex("0").isNumber());
  EXPECT_EQ(CodingIndex(3).debugDescription(), "CodingIndex(stringValue: \"3\", intValue: 3)");
  EXPECT_EQ(CodingIndex("a").debugDescription(), "CodingIndex(stringValue: \"a\", intValue: nil)");
}

TEST(CodingIndexDeathTest, IntegerBeyondSixtyFourSignedBitsStops) {
  // 2^63 is one more than INT64_MAX, which the table above accepts, so this is the smallest value
  // that must stop.
  EXPECT_DEATH(CodingIndex(std::uint64_t{1} << 63), "ValueTypeTests\\.cpp:[0-9]+: Fatal error");
}

TEST(EitherTest, EqualityOrderAndHashing) {
  using E = Either<int, std::string>;
  // The side is compared before the content, so a left 5 comes before a right "0".
  EXPECT_TRUE(E(5) < E("0"));
  EXPECT_FALSE(E("0") < E(5));
  EXPECT_TRUE(E(1) < E(2));
  EXPECT_TRUE(E("a") < E("b"));
  EXPECT_TRUE(E("b") >= E("a"));
  EXPECT_EQ(E(1), E(1));
  EXPECT_NE(E(1), E(2));
  EXPECT_TRUE(E(1).isLeft());
  EXPECT_EQ(*E("x").rightValue(), "x");
  // The accessor returns a pointer, null when the other side is held, so check it before
  // dereferencing.
  EXPECT_EQ(E(1).rightValue(), nullptr);

  using Same = Either<int, int>;
  // With the same type on both sides, the content cannot tell them apart; the side has to count in
  // equality.
  EXPECT_NE(Same::left(1), Same::right(1));
  // Unequal values may share a hash in general. This check asks for more: the side must go into
  // the hash.
  EXPECT_NE(std::hash<Same>{}(Same::left(1)), std::hash<Same>{}(Same::right(1)));
  std::unordered_set<Same> set{Same::left(1), Same::left(1), Same::right(1)};
  EXPECT_EQ(set.size(), 2u);
}

TEST(EitherTest, IsThrowableAsAnErrorWhenBothSidesAre) {
  using Failure = Either<std::invalid_argument, std::out_of_range>;
  try {
    // The handler below names std::exception, so it catches this only because Either derives from
    // it here; `what()` gives the text of the held error.
    throw Failure(std::out_of_range("too far"));
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "too far");
  }
  // One side that is not an exception is enough to lose the base class.
  static_assert(!std::is_base_of_v<std::exception, Either<int, std::out_of_range>>);
}

TEST(JointSequenceTest, FallbackRunsOnceWhenTheFirstListIsUsedUp) {
  int calls = 0;
  JointSequence<int> sequence({1, 2}, [&] {
    ++calls;
    return std::vector<int>{3, 4};
  });
  EXPECT_EQ(sequence.next(), 1);
  EXPECT_EQ(sequence.next(), 2);
  // Returning the last element of the first list does not run the closure; the next request does.
  EXPECT_EQ(calls, 0);
  // The copy is past 1 and 2 and has yet to run its fallback. Both closures refer to the same
  // `calls`, so the copy later raises it to 2.
  JointSequence<int> copy = sequence;  // still holds the closure
  EXPECT_EQ(sequence.next(), 3);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(sequence.next(), 4);
  EXPECT_EQ(sequence.next(), std::nullopt);
  // Asking again after the end neither restarts the sequence nor runs the closure again.
  EXPECT_EQ(sequence.next(), std::nullopt);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(copy.next(), 3);
  EXPECT_EQ(calls, 2);

  std::vector<int> walked;
  for (int value : JointSequence<int>({}, [] { return std::vector<int>{7}; })) walked.push_back(value);
  EXPECT_EQ(walked, std::vector<int>{7});
  EXPECT_EQ(JointSequence<int>({}, [] { return std::vector<int>{}; }).next(), std::nullopt);
  // A null fallback counts as an empty second part.
  EXPECT_EQ(JointSequence<int>({}, nullptr).next(), std::nullopt);
}

TEST(BuilderTest, JoinsPiecesInOrder) {
  std::optional<int> none;
  std::vector<int> more{4, 5};
  // Values, optionals and lists can be mixed; the empty optional adds nothing, so 4 follows 2.
  EXPECT_EQ(ArrayBuilder<int>::build(1, std::optional<int>(2), none, more),
            (std::vector<int>{1, 2, 4, 5}));
  EXPECT_EQ(ArrayBuilder<int>::buildOptional(std::nullopt), std::vector<int>{});
  EXPECT_EQ(ArrayBuilder<int>::buildArray({{1}, {2, 3}}), (std::vector<int>{1, 2, 3}));

  using Dict = DictBuilder<std::string, int>;
  // A later pair replaces an earlier one with the same key: "a" ends as 2 and "c" as 4. The empty
  // optional leaves no entry for "b".
  auto dict = Dict::build(std::pair("a", 1), std::pair("a", 2), std::pair("b", std::optional<int>{}),
                          std::vector<std::pair<std::string, int>>{{"c", 3}, {"c", 4}});
  EXPECT_EQ(dict, (Dict::Part{{"a", 2}, {"c", 4}}));
  EXPECT_EQ(Dict::buildArray({{{"k", 1}}, {{"k", 2}}}), (Dict::Part{{"k", 2}}));

  EXPECT_EQ(SetBuilder<int>::build(1, 1, 2), (std::unordered_set<int>{1, 2}));
  EXPECT_EQ(SetBuilder<int>::buildArray({{1}, {1, 3}}), (std::unordered_set<int>{1, 3}));
}

TEST(BOMTest, ByteOrderMarks) {
  EXPECT_EQ(BOM::UTF8, (std::array<std::uint8_t, 3>{0xEF, 0xBB, 0xBF}));
  EXPECT_EQ(BOM::UTF16::littleEndian, (std::array<std::uint8_t, 2>{0xFF, 0xFE}));
  EXPECT_EQ(BOM::UTF32::bigEndian, (std::array<std::uint8_t, 4>{0, 0, 0xFE, 0xFF}));
  auto all = BOM::allCases();
  EXPECT_EQ(all.size(), 5u);
  // This mark begins with the UTF-16 little-endian one, FF FE. Code that detects an encoding by
  // its first bytes has to try the longer mark first.
  EXPECT_EQ(all.at(platform::StringEncoding::utf32LittleEndian), (std::vector<std::uint8_t>{0xFF, 0xFE, 0, 0}));
  EXPECT_EQ(all.at(platform::StringEncoding::utf8), (std::vector<std::uint8_t>{0xEF, 0xBB, 0xBF}));
}

}  // namespace
}  // namespace pelmora
