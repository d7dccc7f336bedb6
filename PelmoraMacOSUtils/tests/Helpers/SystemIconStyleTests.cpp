/*
 * Checks the stream of icon themes and the mapping from appearance numbers to themes. A fake
 * framework is passed in through an opener; it holds the current appearance and the change
 * callback, which a test triggers by announcing a value. The style reads the announced appearance,
 * turns it into a theme and buffers it, and a helper on the main actor collects the themes. The
 * fake must outlive the style, since the observation and its token refer back to it.
 */
#include "PelmoraMacOSUtils/Helpers/SystemIconStyle.hpp"

#include <gtest/gtest.h>

#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using Theme = SystemIconStyle::Theme;
using platform::OSLogType;
using platform::testing::runOnMainActor;

// Collects themes until the limit is reached or the stream ends. The iterator is captured by
// value, and because captures live in the lambda object and not in the coroutine frame, that
// object must stay alive until the coroutine finishes.
std::vector<Theme> take(const SystemIconStyle& style, std::size_t at_most) {
  auto iterator = style.makeAsyncIterator();
  return runOnMainActor([iterator, at_most]() -> platform::Async<std::vector<Theme>> {
    std::vector<Theme> themes;
    // The size is tested before waiting, so the helper returns as soon as it has enough and does
    // not wait for a further value.
    while (themes.size() < at_most) {
      std::optional<Theme> next = co_await iterator.next();
      if (!next) break;
      themes.push_back(*next);
    }
    co_return themes;
  });
}

TEST(SystemIconStyleTest, WithoutTheFrameworkTheStreamEndsAndOneErrorIsLogged) {
  testing::LogCapture log;
  SystemIconStyle style(platform::StreamBufferingPolicy::unbounded());
  // Five themes are asked for, but the stream finishes at once, so the helper returns an empty
  // list instead of waiting.
  EXPECT_TRUE(take(style, 5).empty());
  EXPECT_EQ(log.count(OSLogType::error, "Failed to load SL framework"), 1u);
  EXPECT_EQ(log.records().size(), 1u);
}

// Numbers 0 to 8 have a name; others keep their number inside "Unknown". A missing number is
// treated as -1.
TEST(SystemIconStyleTest, AppearanceNumbersAndDescriptions) {
  const std::vector<std::pair<std::optional<std::int64_t>, std::string>> table = {
      {0, "Dark (Auto)"},    {1, "Default"},       {2, "Dark (Always)"}, {3, "Clear (Auto)"},
      {4, "Clear (Light)"},  {5, "Clear (Dark)"},  {6, "Tinted (Auto)"}, {7, "Tinted (Light)"},
      {8, "Tinted (Dark)"},  {9, "Unknown (9)"},   {-5, "Unknown (-5)"}, {std::nullopt, "Unknown (-1)"}};
  for (const auto& [value, text] : table) EXPECT_EQ(Theme::fromAppearance(value).description(), text);
  EXPECT_NE(Theme::dark(Theme::DarkMode::automatic), Theme::dark(Theme::DarkMode::always));
  EXPECT_EQ(Theme::unknown(3), Theme::unknown(3));
  // An unknown theme with number 3 is not the theme that number 3 maps to: equality compares the
  // kind of theme as well.
  EXPECT_NE(Theme::unknown(3), Theme::clear(Theme::VariantMode::automatic));
}

/// An opened framework a test drives: its appearance number and its change
/// announcements.
struct FakeFramework {
  // Two levels of absence: an empty outer optional means there is no configuration, an empty inner
  // one means a configuration without a number.
  std::optional<std::optional<std::int64_t>> appearance = std::optional<std::int64_t>(1);
  std::function<void()> changed;
  bool observing = false;
  bool closed = false;

  // The callback carries no value, so the new appearance has to be stored before it is called.
  void announce(std::optional<std::optional<std::int64_t>> value) {
    appearance = value;
    // Empty before observation starts and after the token is released; calling an empty
    // std::function would throw.
    if (changed) changed();
  }

  detail::IconAppearanceOpener opener() {
    struct Observation final : detail::IconAppearanceObservation {
      explicit Observation(FakeFramework& fake) : fake(fake) {}
      ~Observation() override { fake.closed = true; }
      std::optional<std::optional<std::int64_t>> currentAppearance() override { return fake.appearance; }
      std::shared_ptr<void> observeChanges(std::function<void()> changed) override {
        fake.changed = std::move(changed);
        fake.observing = true;
        // The deleter keeps the address of the fake and not of the observation, so it still works
        // if the observation is destroyed first.
        FakeFramework* owner = &fake;
        // A shared pointer made with a deleter runs it even when the pointer is null, which makes
        // it usable as a token. Testing the token for null would say nothing about whether
        // observing is on.
        return std::shared_ptr<void>(nullptr, [owner](void*) {
          owner->observing = false;
          owner->changed = nullptr;
        });
      }
      FakeFramework& fake;
    };
    // Captures this object's address, so the fake must not be moved or destroyed while the opener
    // or its observation is in use.
    return [this] { return std::make_unique<Observation>(*this); };
  }
};

TEST(SystemIconStyleTest, KeepsTheNewestValueAndReleasesTheFrameworkWhenTheConsumerStops) {
  FakeFramework framework;
  // Held in an optional so that the test can destroy the style midway and look at the fake
  // afterwards. The buffer holds a single theme.
  std::optional<SystemIconStyle> style(std::in_place, platform::StreamBufferingPolicy::bufferingNewest(1),
                                       framework.opener());
  // Observation starts on the main loop; announcing earlier would find no callback and the change
  // would be lost.
  platform::testing::runMainUntil([&] { return framework.observing; });
  framework.announce(std::optional<std::int64_t>(2));
  framework.announce(std::nullopt);  // no configuration: nothing yielded
  framework.announce(std::optional<std::int64_t>(7));
  framework.announce(std::optional<std::optional<std::int64_t>>(std::optional<std::int64_t>()));  // no number
  // Of 2, 7 and the missing number, the buffer keeps just the last, which reads as unknown -1.
  EXPECT_EQ(take(*style, 1), std::vector<Theme>{Theme::unknown(-1)});
  framework.announce(std::optional<std::int64_t>(4));
  // A second iterator carries on with the same stream: the earlier theme has been consumed, so 4
  // is the next one.
  EXPECT_EQ(take(*style, 1), std::vector<Theme>{Theme::clear(Theme::VariantMode::light)});

  style.reset();
  // Destroying the style must release the token, which ends observing, and the observation, which
  // closes the framework.
  EXPECT_FALSE(framework.observing);
  EXPECT_TRUE(framework.closed);
}

}  // namespace
}  // namespace pelmora
