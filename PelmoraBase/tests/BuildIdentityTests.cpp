/*
 * Pins down the values that identify a build: flavor, configuration, number, version, URL scheme
 * and reverse-DNS identifier. Tables of texts show which inputs parse and how the results print,
 * and death tests check that bad literals and unset current values stop the process. Flavor,
 * number, version and identifier each have a process-wide current value, so tests that write one
 * use a fixture that clears all four afterwards.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "PelmoraBase/Build/BuildConfiguration.hpp"
#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/BuildNumber.hpp"
#include "PelmoraBase/Build/BuildURLScheme.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "PelmoraBase/Build/Version.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

struct ResetCurrentValues : ::testing::Test {
  // GoogleTest calls this even after a fatal assertion, so a test that stops halfway still leaves
  // no current value behind.
  void TearDown() override {
    BuildFlavor::unsafeCurrent.reset();
    BuildNumber::unsafeCurrent.reset();
    Version::unsafeCurrent.reset();
    ReverseDNS::unsafeCurrent.reset();
  }
};

using BuildIdentityTest = ResetCurrentValues;
using BuildIdentityDeathTest = ResetCurrentValues;

TEST(BuildFlavorTest, RawTextsAndPredicates) {
  struct Row {
    const char* raw;
    bool development, internal, production, isPrivate;
  };
  // The order counts: row i is also compared with allCases()[i].
  const Row rows[] = {{"Development", true, false, false, true},
                      {"Internal", false, true, false, true},
                      {"Staging", false, false, false, false},
                      {"Production", false, false, true, false}};
  // Fatal on purpose, so that the loop can't index past the end of a shorter list.
  ASSERT_EQ(BuildFlavor::allCases().size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(rows[i].raw);
    auto flavor = BuildFlavor::fromRaw(rows[i].raw);
    ASSERT_TRUE(flavor);
    EXPECT_EQ(*flavor, BuildFlavor::allCases()[i]);
    EXPECT_EQ(flavor->rawValue(), rows[i].raw);
    EXPECT_EQ(flavor->isDevelopment(), rows[i].development);
    EXPECT_EQ(flavor->isInternal(), rows[i].internal);
    EXPECT_EQ(flavor->isProduction(), rows[i].production);
    EXPECT_EQ(flavor->isPrivate(), rows[i].isPrivate);
    EXPECT_EQ(flavor->isPublic(), !rows[i].isPrivate);
  }
  // Matching is case-sensitive, and the two types differ in spelling: flavors begin with a
  // capital, configurations with a small letter.
  EXPECT_FALSE(BuildFlavor::fromRaw("production"));
  EXPECT_FALSE(BuildFlavor::fromRaw(""));
  EXPECT_EQ(BuildConfiguration::fromRaw("debug"), BuildConfiguration::debug);
  EXPECT_EQ(BuildConfiguration::release.rawValue(), "release");
  EXPECT_FALSE(BuildConfiguration::fromRaw("Debug"));
  EXPECT_EQ(BuildURLScheme{"tovel-dev"}.description(), "tovel-dev");
}

TEST_F(BuildIdentityTest, CurrentValuesStartUnsetAndTheLastWriteWins) {
  EXPECT_FALSE(BuildFlavor::currentOptional());
  EXPECT_FALSE(BuildNumber::unsafeCurrent);
  EXPECT_FALSE(Version::unsafeCurrent);
  EXPECT_FALSE(ReverseDNS::unsafeCurrent);

  BuildFlavor::unsafeCurrent = BuildFlavor::development;
  // Overwrites a value that is already set; no reset is needed in between.
  BuildFlavor::unsafeCurrent = BuildFlavor::fromRaw("Production");
  EXPECT_EQ(BuildFlavor::current(), BuildFlavor::production);
  EXPECT_TRUE(BuildFlavor::currentIsProduction());

  // 0 is a valid build number and must not be taken for an unset one.
  BuildNumber::unsafeCurrent = BuildNumber::make(0);
  Version::unsafeCurrent = Version::parse("0.14.1.0");
  ReverseDNS::unsafeCurrent = ReverseDNS::parse("app.tovel.example");
  EXPECT_EQ(BuildNumber::current().value(), 0);
  EXPECT_EQ(Version::current().description(), "0.14.1.0");
  // The fourth number is present and printed, but at 0 it doesn't mark the version as internal.
  EXPECT_FALSE(Version::current().isInternal());
  EXPECT_EQ(ReverseDNS::current(), "app.tovel.example");

  BuildFlavor::unsafeCurrent = std::nullopt;
  EXPECT_FALSE(BuildFlavor::currentOptional());
}

// The DeathTest suffix makes GoogleTest run this suite ahead of the ordinary ones. Each statement
// dies in a child process, so the test run itself goes on.
TEST_F(BuildIdentityDeathTest, ReadingAnUnsetCurrentValueStopsTheProcess) {
  // The pattern wants this file's name, so the message must report the place of the call and not
  // the place of the check.
  EXPECT_DEATH(BuildFlavor::current(), "BuildIdentityTests\\.cpp:[0-9]+: Fatal error: BuildFlavor");
  EXPECT_DEATH(BuildFlavor::currentIsProduction(), "Fatal error: BuildFlavor");
  EXPECT_DEATH(BuildNumber::current(), "BuildIdentityTests\\.cpp:[0-9]+: Fatal error: BuildNumber");
  EXPECT_DEATH(Version::current(), "Fatal error: Version");
  EXPECT_DEATH(ReverseDNS::current(), "Fatal error: ReverseDNS");
}

TEST(BuildNumberTest, ReadsStrictNonNegativeDecimalIntegers) {
  struct Row {
    const char* text;
    std::optional<std::int64_t> value;
  };
  // One sign may precede the digits. "-0" passes because its value is zero, while "-1" is negative
  // and fails. 9223372036854775807 is the largest 64-bit signed integer, so the text one above it
  // overflows and is refused.
  const Row rows[] = {{"0", 0},         {"-0", 0},        {"+42", 42},
                      {"007", 7},       {"9223372036854775807", INT64_MAX},
                      {"-1", {}},       {"", {}},         {"+", {}},
                      {"-", {}},        {" 1", {}},       {"1 ", {}},
                      {"1.0", {}},      {"+-1", {}},      {"9223372036854775808", {}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto number = BuildNumber::parse(row.text);
    // Compares presence first, so that the value is read only when both sides have one.
    ASSERT_EQ(number.has_value(), row.value.has_value());
    if (number) {
      EXPECT_EQ(number->value(), *row.value);
    }
  }
  EXPECT_EQ(BuildNumber::parse("+42")->description(), "42");
  EXPECT_FALSE(BuildNumber::make(-1));
  EXPECT_EQ(BuildNumber::make(5), BuildNumber::parse("5"));
  // Only the number is kept, so "005" and 5 are equal and must hash alike.
  EXPECT_EQ(std::hash<BuildNumber>{}(*BuildNumber::make(5)), std::hash<BuildNumber>{}(*BuildNumber::parse("005")));
}

TEST(VersionTest, ParsesByTheLenientPieceRule) {
  struct Row {
    const char* text;
    const char* description;  // nullptr: the parse fails
  };
  const Row rows[] = {{"1.2.3", "1.2.3"},     {"1.2.3.4", "1.2.3.4"},   {"1.2.3.4.5", "1.2.3"},
                      {"1..2.3", "1.2.3"},    {"1.2.3.", "1.2.3"},      {"1.x.2.3", "1.2.3"},
                      {"-1.2.3.4", "2.3.4"},  {"01.02.03", "1.2.3"},    {"1.2.3.0", "1.2.3.0"},
                      {"1.2", nullptr},       {" 1.2.3", nullptr},      {"1.2.3-beta", nullptr},
                      {"", nullptr},          {"...", nullptr}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto version = Version::parse(row.text);
    if (!row.description) {
      EXPECT_FALSE(version);
      continue;
    }
    ASSERT_TRUE(version);
    EXPECT_EQ(version->description(), row.description);
  }
  EXPECT_FALSE(Version::parse("1.2.3.0")->isInternal());
  EXPECT_TRUE(Version::parse("1.2.3.7")->isInternal());
  // A third number other than 0 makes a hot fix.
  EXPECT_TRUE(Version::parse("1.2.1")->isHotFix());
  EXPECT_FALSE(Version::parse("1.2.0")->isHotFix());
  EXPECT_EQ(Version("1.2.3.4"), Version(1, 2, 3, 4));
}

TEST(VersionTest, OrdersAbsentInternalBeforeAnyPresentOne) {
  // Listed in ascending order, so the positions alone predict the result for all 25 pairs. Placing
  // 1.10.0 after 1.2.4 shows that the parts are compared as numbers; as text, "10" would come
  // before "2".
  const Version ascending[] = {Version("1.2.3"), Version("1.2.3.0"), Version("1.2.3.1"),
                               Version("1.2.4"), Version("1.10.0")};
  for (std::size_t i = 0; i < std::size(ascending); ++i) {
    for (std::size_t j = 0; j < std::size(ascending); ++j) {
      SCOPED_TRACE(ascending[i].description() + " vs " + ascending[j].description());
      EXPECT_EQ(ascending[i] < ascending[j], i < j);
      EXPECT_EQ(ascending[i] <= ascending[j], i <= j);
      EXPECT_EQ(ascending[i] > ascending[j], i > j);
      EXPECT_EQ(ascending[i] >= ascending[j], i >= j);
      EXPECT_EQ(ascending[i] == ascending[j], i == j);
    }
  }
  EXPECT_FALSE(Version("1.2.3.5") < Version("1.2.3"));
  EXPECT_TRUE(Version("1.2.3").isOutdated(Version("1.2.4")));
  // Equal versions don't count as outdated.
  EXPECT_FALSE(Version("1.2.3").isOutdated(Version("1.2.3")));
}

TEST(VersionDeathTest, NegativeNumbersAndBadLiteralsStopTheProcess) {
  EXPECT_DEATH(Version(1, -2, 3, std::nullopt), "BuildIdentityTests\\.cpp:[0-9]+: Fatal error");
  EXPECT_DEATH(Version(1, 2, 3, -1), "Fatal error");
  // The message must also quote the rejected literal.
  EXPECT_DEATH(Version("1.2"), "BuildIdentityTests\\.cpp:[0-9]+: Fatal error: .*1\\.2");
}

TEST(ReverseDNSTest, AppliesTheIdentifierRule) {
  // A dot or hyphen may neither open the text nor follow a dot, yet either may end it: "a." and
  // "a-" pass, while "a..b" and "a.-b" don't.
  for (const char* good : {"ab.cd.ef", "a", "a-b", "a-.b", "a--b", "1a", "a.", "a-", "A.Z.09"}) {
    SCOPED_TRACE(good);
    auto identifier = ReverseDNS::parse(good);
    ASSERT_TRUE(identifier);
    EXPECT_EQ(identifier->description(), good);
  }
  // Underscore, space, slash, line break and the non-ASCII letter are refused as well.
  for (const char* bad : {"", ".a", "-a", "a..b", "a.-b", "a_b", "a b", "a/b", "caf\u00e9", "a\nb"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ReverseDNS::parse(bad));
  }
}

TEST(ReverseDNSTest, JoinsComponentsAndAppends) {
  ReverseDNS base("a.b");
  EXPECT_EQ((base + ReverseDNS("c")).rawValue(), "a.b.c");
  ReverseDNS joined = base;
  joined += ReverseDNS("x-y");
  EXPECT_EQ(joined, "a.b.x-y");

  EXPECT_EQ(ReverseDNS::fromComponents("com", "example", "app"), ReverseDNS::parse("com.example.app"));
  // An empty component makes fromComponents fail, whereas appending skips it, as the "a.c" below
  // shows.
  EXPECT_FALSE(ReverseDNS::fromComponents("a", "", "c"));
  EXPECT_FALSE(ReverseDNS::fromComponents("a", ".b"));

  EXPECT_EQ(ReverseDNS("a").appending("", "c"), "a.c");
  // An appended piece may contain dots itself and so add several components.
  EXPECT_EQ(ReverseDNS("a").appending("b.c"), "a.b.c");
  // The error must name the component at fault, not the valid one before it or the whole text.
  try {
    (void)ReverseDNS("a").appending("ok", "b!d", "also-ok");
    FAIL() << "expected invalidComponent";
  } catch (const ReverseDNS::Error& error) {
    EXPECT_EQ(error.caseValue(), ReverseDNS::Error::Case::invalidComponent);
    EXPECT_EQ(error.component(), "b!d");
  }
}

TEST(ReverseDNSTest, ComparesWithTextInBothOrdersAndHashesByText) {
  ReverseDNS identifier("a.b");
  EXPECT_TRUE(identifier == "a.b");
  EXPECT_TRUE("a.b" == identifier);
  EXPECT_TRUE(identifier != "a.B");
  EXPECT_TRUE("a.B" != identifier);
  // Two of the three have the same text and collapse into one entry.
  std::unordered_set<ReverseDNS> set{identifier, *ReverseDNS::parse("a.b"), ReverseDNS("c")};
  EXPECT_EQ(set.size(), 2u);
}

TEST(ReverseDNSDeathTest, BadLiteralStopsTheProcess) {
  EXPECT_DEATH(ReverseDNS("a..b"), "BuildIdentityTests\\.cpp:[0-9]+: Fatal error: .*a\\.\\.b");
}

}  // namespace
}  // namespace pelmora
