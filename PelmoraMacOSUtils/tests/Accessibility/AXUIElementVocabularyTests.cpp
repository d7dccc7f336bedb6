/*
 * Pins down the fixed vocabulary of the accessibility layer: which Error kind each status becomes,
 * which name stands behind an attribute or action, and how a TableIndex is built from integers.
 * These are plain values, so no fixture or backend is needed. Attribute names are strings, and a
 * wrong pairing would still compile; the comparisons here catch it.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "PelmoraMacOSUtils/Accessibility/AXUIElementAttribute.hpp"
#include "PelmoraMacOSUtils/Accessibility/AXUIElementError.hpp"

namespace pelmora::AXUIElement {
namespace TOVEL_UNITY_ID {

using K = Error::Kind;

TEST(AXUIElementErrorTest, StatusesMapToTheirCases) {
  // Covers -25200 down to -25214 without a gap.
  const std::vector<std::pair<std::int32_t, K>> table = {
      {-25200, K::systemFailure},         {-25201, K::illegalArgument},
      {-25202, K::invalidUIElement},      {-25203, K::invalidObserver},
      {-25204, K::messageFailed},         {-25205, K::unsupportedAttribute},
      {-25206, K::unsupportedAction},     {-25207, K::unsupportedNotification},
      {-25208, K::unimplemented},         {-25209, K::notificationAlreadyRegistered},
      {-25210, K::notificationNotRegistered}, {-25211, K::apiDisabled},
      {-25212, K::noValue},               {-25213, K::unsupportedParameterizedAttribute},
      {-25214, K::notEnoughPrecision},
  };
  for (const auto& [status, kind] : table) {
    auto error = Error::fromStatus(platform::AXError{status});
    ASSERT_TRUE(error.has_value()) << status;
    EXPECT_EQ(error->kind(), kind) << status;
    // A known kind says everything by itself, so the number is dropped. It is kept for
    // unexpectedError, where the kind alone would lose it.
    EXPECT_FALSE(error->status().has_value());
  }
  // Success is no error: fromStatus gives nothing and throwIfFailed returns quietly.
  EXPECT_FALSE(Error::fromStatus(platform::kAXErrorSuccess).has_value());
  EXPECT_NO_THROW(Error::throwIfFailed(platform::kAXErrorSuccess));
}

TEST(AXUIElementErrorTest, StatusesOutsideTheTableAreUnexpectedAndKeepTheirValue) {
  // The first two lie directly beyond the ends of the table, which catches a range check that is
  // off by one. 70000 does not fit into 16 bits, so a narrowed status would show.
  for (std::int32_t status : {-25199, -25215, 1, 70000}) {
    auto error = Error::fromStatus(platform::AXError{status});
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), K::unexpectedError);
    EXPECT_EQ(error->status(), platform::AXError{status});
    EXPECT_EQ(std::string(error->what()), "unexpectedError(" + std::to_string(status) + ")");
  }
  try {
    Error::throwIfFailed(platform::kAXErrorNoValue);
    FAIL() << "no error thrown";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), K::noValue);
    EXPECT_STREQ(error.what(), "noValue");
  }
}

TEST(AXUIElementVocabularyTest, AttributesAndActionsAreEqualByName) {
  EXPECT_EQ(Attributes::title, Attribute<std::string>{"AXTitle"});
  EXPECT_NE(Attributes::title, Attributes::help);
  // Equal attributes must hash alike, or unordered containers would miss them.
  EXPECT_EQ(std::hash<Attribute<std::string>>{}(Attributes::title),
            std::hash<Attribute<std::string>>{}(Attribute<std::string>{"AXTitle"}));
  // Both constants share one name and differ in their Value type, so the name alone cannot tell
  // them apart.
  EXPECT_EQ(Attributes::windowElement.name, "AXWindow");
  EXPECT_EQ(Attributes::windowRole.name, "AXWindow");
  static_assert(std::is_same_v<decltype(Attributes::windowElement)::Value, platform::AXUIElementRef>);
  static_assert(std::is_same_v<decltype(Attributes::windowRole)::Value, platform::NSAccessibility::Role>);

  // Pairings that differ from a literal reading of the constant's name.
  EXPECT_EQ(Attributes::isTransient.name, "AXAlternateUIVisible");
  EXPECT_EQ(Attributes::dockMenuElements.name, "AXShownMenuUIElement");
  EXPECT_EQ(Attributes::runningApplications.name, "AXIsApplicationRunning");
  EXPECT_EQ(Attributes::decrementor.name, "AXDecrementButton");
  EXPECT_EQ(Attributes::windowIDs.name, "AXWindowsIDs");
  static_assert(std::is_same_v<decltype(Attributes::linkedElements)::Value, platform::AXUIElementRef>);
  EXPECT_EQ(Attributes::value<double>().name, "AXValue");
  EXPECT_EQ(Attributes::labelValue<std::string>().name, "AXLabelValue");

  std::unordered_set<Action> actions = {Action::press, Action{"AXPress"}, Action{"AXCustomThing"}};
  // The two spellings of AXPress collapse into one entry, and a custom name is accepted beside it.
  EXPECT_EQ(actions.size(), 2u);
  EXPECT_EQ(Action::zoomWindow.name, "AXZoomWindow");
  EXPECT_EQ(Action::showAlternateUI.name, "AXShowAlternateUI");
}

TEST(AXUIElementVocabularyTest, TableIndexFromIntegers) {
  EXPECT_EQ((TableIndex{}), TableIndex(0, 0));
  // A single integer fills the second part and leaves the first at 0.
  EXPECT_EQ((TableIndex{7}), TableIndex(0, 7));
  EXPECT_EQ((TableIndex{3, 7}), TableIndex(3, 7));
  EXPECT_FALSE(TableIndex::fromIntegers({1, 2, 3}).has_value());
}

// Constructing from three integers ends the process, while fromIntegers reports the same input as
// absent. The DeathTest suffix makes googletest run this suite ahead of ordinary ones.
TEST(AXUIElementVocabularyDeathTest, TableIndexOfThreeIntegersStops) {
  // The inner parentheses keep the macro from splitting its argument at the commas in the braces.
  EXPECT_DEATH((TableIndex{1, 2, 3}), "at most two integers");
}

}  // namespace
}  // namespace pelmora::AXUIElement
