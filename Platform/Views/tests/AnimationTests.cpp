/*
 * Tests when animation groups apply their changes, when their completions run, and what happens
 * when a block, a change or a completion throws. Tests that need time to pass use a ManualClock:
 * advance waits for the expected number of pending sleepers and then moves the clock, and
 * runUntilLogged lets the main actor work until enough log entries exist. The order of the log
 * entries is what most of these tests compare. The 10 s limits only bound a run loop that never
 * gets there.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/ManualClock.hpp"
#include "Platform/Diagnostics.hpp"
#include "Platform/Views/Animation.hpp"
#include "Platform/Views/View.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using namespace std::chrono_literals;
using Log = std::vector<std::string>;

/// Lets the main actor start the groups' waits, then moves the clock.
void advance(ManualClock& clock, std::size_t sleepers, Duration by) {
  // The sleepers must be registered first, since a wait that starts after the clock has moved
  // would end later than the test expects. The count has to match exactly. A failed assertion
  // leaves only this helper, and the calling test goes on.
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return clock.pendingSleeperCount() == sleepers; }, 10s));
  clock.advance(by);
}

/// Runs the main actor until `log` holds `count` entries.
void runUntilLogged(const Log& log, std::size_t count) {
  // More entries than asked for also end the wait, so callers compare the log afterwards to catch
  // extra or misplaced ones.
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return log.size() >= count; }, 10s)) << "log has " << log.size();
}

TEST(AnimationGroups, ChangesApplyAtOnceOutsideGroupsAndInGroupsWithoutDuration) {
  ManualClock clock;
  auto view = std::make_shared<View>(CGRect(0, 0, 10, 10));
  EXPECT_EQ(AnimationContext::current(), nullptr);
  // With no current group, the change has run by the time animate returns.
  AnimationContext::animate([view] { view->setAlphaValue(0.5); });
  EXPECT_EQ(view->alphaValue(), 0.5);

  Log log;
  AnimationContext::runAnimationGroup(
      [&](AnimationContext& context) {
        EXPECT_EQ(AnimationContext::current(), &context);
        EXPECT_EQ(context.duration(), AnimationContext::defaultDuration);
        EXPECT_FALSE(context.allowsImplicitAnimation());
        EXPECT_FALSE(context.timingFunction());
        // Set before animate is called, so that the change below is applied inside that call; the
        // log then has "change" ahead of "applied in block".
        context.setDuration(0);
        AnimationContext::animate([&] {
          view->setAlphaValue(0);
          log.push_back("change");
        });
        log.push_back(view->alphaValue() == 0 ? "applied in block" : "not applied");
      },
      [&] { log.push_back("completion"); });
  EXPECT_EQ(log, (Log{"change", "applied in block", "completion"}));  // before the call returned
  EXPECT_EQ(AnimationContext::current(), nullptr);
  // No sleeper is left, which shows that the completion did not go through the clock.
  EXPECT_EQ(clock.pendingSleeperCount(), 0u);
}

TEST(AnimationGroups, PositiveDurationAppliesFinalValuesThenCompletesOnTheClock) {
  ManualClock clock;
  auto view = std::make_shared<View>(CGRect(0, 0, 10, 10));
  Log log;
  AnimationContext::runAnimationGroup(
      [&](AnimationContext& context) {
        context.setDuration(0.5);
        context.setAllowsImplicitAnimation(true);
        AnimationContext::animate([&] {
          view->setAlphaValue(0.2);
          log.push_back("alpha");
        });
        AnimationContext::animate([&] {
          view->setFrame(CGRect(5, 5, 20, 20));
          log.push_back("frame");
        });
        view->setHidden(true);  // a direct setter changes the model value at once
      },
      [&] { log.push_back(view->alphaValue() == 0.2 ? "completion after changes" : "completion too early"); });
  // The direct setter shows already, while the alpha and frame changes are still queued, so alpha
  // keeps its initial 1 and the log is empty.
  EXPECT_TRUE(view->isHidden());
  EXPECT_EQ(view->alphaValue(), 1);
  EXPECT_TRUE(log.empty());

  // The group's two changes share one wait of 500 ms: after 400 ms it is still pending, and the
  // next 100 ms reach its end.
  advance(clock, 1, 400ms);
  EXPECT_EQ(clock.pendingSleeperCount(), 1u);  // not yet due
  EXPECT_TRUE(log.empty());
  advance(clock, 1, 100ms);
  runUntilLogged(log, 3);
  EXPECT_EQ(log, (Log{"alpha", "frame", "completion after changes"}));
  EXPECT_EQ(view->frame(), CGRect(5, 5, 20, 20));
}

TEST(AnimationGroups, TheHandlerTheContextHoldsWhenTheBlockReturnsRuns) {
  struct Case {
    const char* name;
    bool passArgument;
    int blockAction;  // 0 leave, 1 replace, 2 clear
    Log expected;
  };
  const Case cases[] = {
      {"argument only", true, 0, {"argument"}},
      {"set in the block", false, 1, {"block"}},
      {"replaced in the block", true, 1, {"block"}},
      {"cleared in the block", true, 2, {}},
  };
  for (const auto& c : cases) {
    Log log;
    std::function<void()> argument;
    if (c.passArgument) argument = [&] { log.push_back("argument"); };
    AnimationContext::runAnimationGroup(
        [&](AnimationContext& context) {
          // A handler passed as an argument is in the context before the block starts, which is
          // what lets the block replace or clear it.
          EXPECT_EQ(static_cast<bool>(context.completionHandler()), c.passArgument) << c.name;
          context.setDuration(0);
          if (c.blockAction == 1) context.setCompletionHandler([&] { log.push_back("block"); });
          if (c.blockAction == 2) context.setCompletionHandler({});
        },
        argument);
    // With a duration of 0 everything has run by now, so the log is final without moving a clock.
    EXPECT_EQ(log, c.expected) << c.name;
  }
}

TEST(AnimationGroups, EnclosingGroupsCompleteAfterTheGroupsNestedInThem) {
  ManualClock clock;
  Log log;
  // A 1 s group holding a 0.5 s group and a 2 s group: the inner ones complete
  // at their own times, the outer one waits for the longest.
  AnimationContext::runAnimationGroup(
      [&](AnimationContext& outer) {
        outer.setDuration(1);
        AnimationContext::animate([&] { log.push_back("outer change"); });
        AnimationContext::runAnimationGroup(
            [&](AnimationContext& inner) {
              inner.setDuration(0.5);
              EXPECT_EQ(AnimationContext::current(), &inner);
              AnimationContext::animate([&] { log.push_back("short change"); });
            },
            [&] { log.push_back("short done"); });
        // Ending the inner group makes the outer one current again, so the next group is nested in
        // the outer one and not in the short one.
        EXPECT_EQ(AnimationContext::current(), &outer);
        AnimationContext::runAnimationGroup([&](AnimationContext& inner) { inner.setDuration(2); },
                                            [&] { log.push_back("long done"); });
      },
      [&] { log.push_back("outer done"); });

  // The three sleepers are the groups of 0.5 s, 1 s and 2 s. The clock stops at 0.5 s, 1 s and 2
  // s, so one wait ends at each stop and the expected count goes 3, 2, 1.
  advance(clock, 3, 500ms);
  runUntilLogged(log, 2);
  EXPECT_EQ(log, (Log{"short change", "short done"}));
  advance(clock, 2, 500ms);
  runUntilLogged(log, 3);
  EXPECT_EQ(log.back(), "outer change");  // its own time has come; it still waits for the long group
  advance(clock, 1, 1s);
  runUntilLogged(log, 5);
  EXPECT_EQ(log, (Log{"short change", "short done", "outer change", "long done", "outer done"}));

  // A group without duration around a running group completes only after it.
  log.clear();
  AnimationContext::runAnimationGroup(
      [&](AnimationContext& outer) {
        outer.setDuration(0);
        AnimationContext::runAnimationGroup([&](AnimationContext& inner) { inner.setDuration(0.3); },
                                            [&] { log.push_back("inner done"); });
      },
      [&] { log.push_back("outer done"); });
  EXPECT_TRUE(log.empty());
  // Only the inner group sleeps; the outer one has no wait of its own and is held back by the
  // nested group alone.
  advance(clock, 1, 300ms);
  runUntilLogged(log, 2);
  EXPECT_EQ(log, (Log{"inner done", "outer done"}));
}

TEST(AnimationGroups, AThrowingBlockStillEndsItsGroup) {
  ManualClock clock;
  Log log;
  EXPECT_THROW(AnimationContext::runAnimationGroup(
                   [&](AnimationContext& context) {
                     context.setDuration(0.2);
                     AnimationContext::animate([&] { log.push_back("change"); });
                     throw std::runtime_error("block failed");
                   },
                   [&] { log.push_back("completion"); }),
               std::runtime_error);
  // The throw must not leave the group current, or later changes would join a group whose block
  // has ended.
  EXPECT_EQ(AnimationContext::current(), nullptr);
  // The change queued before the throw is kept, and it still lands at 200 ms, ahead of the
  // completion.
  advance(clock, 1, 200ms);
  runUntilLogged(log, 2);
  EXPECT_EQ(log, (Log{"change", "completion"}));

  // Without duration the completion runs before the error reaches the caller.
  log.clear();
  EXPECT_THROW(AnimationContext::runAnimationGroup(
                   [&](AnimationContext& context) {
                     context.setDuration(0);
                     throw std::runtime_error("block failed");
                   },
                   [&] { log.push_back("completion"); }),
               std::runtime_error);
  EXPECT_EQ(log, Log{"completion"});
}

TEST(AnimationGroups, FailingChangesDoNotStopTheOthersOrTheCompletion) {
  ManualClock clock;
  Log log;
  std::vector<std::string> reported;
  // The handler refers to the local vector reported, so it has to be removed before the test ends.
  setDiagnosticHandler([&](DiagnosticLevel, std::string_view message) { reported.emplace_back(message); });

  AnimationContext::runAnimationGroup(
      [&](AnimationContext& context) {
        context.setDuration(0.1);
        AnimationContext::animate([] { throw std::runtime_error("first change failed"); });
        AnimationContext::animate([&] { log.push_back("second change"); });
      },
      [&] { log.push_back("completion"); });
  advance(clock, 1, 100ms);
  runUntilLogged(log, 2);
  EXPECT_EQ(log, (Log{"second change", "completion"}));
  // A change that fails on the clock has no caller to throw to, so its error goes to the
  // diagnostic handler, once.
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_NE(reported.front().find("first change failed"), std::string::npos);
  setDiagnosticHandler({});

  // Completing at once, the first error reaches the caller after everything ran.
  log.clear();
  try {
    AnimationContext::runAnimationGroup([](AnimationContext& context) { context.setDuration(0); },
                                        [] { throw std::runtime_error("completion failed"); });
    // Reached only if the completion's error was swallowed.
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "completion failed");
  }
}

TEST(AnimationGroups, ACompletionThatStartsAGroupStartsAGroupOfItsOwn) {
  ManualClock clock;
  Log log;
  // Used as the completion of two groups below. It logs whether a group is still current, because
  // a group started inside another would be nested in it and hold up its end.
  const std::function<void()> startSecond = [&] {
    log.push_back(AnimationContext::current() == nullptr ? "first done outside groups" : "first done inside a group");
    AnimationContext::runAnimationGroup([&](AnimationContext& context) { context.setDuration(1); },
                                        [&] { log.push_back("second done"); });
  };
  AnimationContext::runAnimationGroup([](AnimationContext& context) { context.setDuration(0); }, startSecond);
  EXPECT_EQ(log, Log{"first done outside groups"});
  // The sleeper is the second group's: the first had a duration of 0 and finished inside the call.
  advance(clock, 1, 1s);
  runUntilLogged(log, 2);

  // The same from a completion that runs on the clock.
  log.clear();
  AnimationContext::runAnimationGroup([](AnimationContext& context) { context.setDuration(0.5); }, startSecond);
  advance(clock, 1, 500ms);
  runUntilLogged(log, 1);
  EXPECT_EQ(log, Log{"first done outside groups"});
  // The second wait starts when the first completion runs, at 0.5 s on this part's time, so it
  // ends at 1.5 s.
  advance(clock, 1, 1s);
  runUntilLogged(log, 2);
  EXPECT_EQ(log.back(), "second done");
}

TEST(AnimationGroups, TheLastChangeOfAPropertyWins) {
  ManualClock clock;
  auto view = std::make_shared<View>(CGRect(0, 0, 10, 10));
  const auto fade = [view](double seconds, CGFloat alpha) {
    AnimationContext::runAnimationGroup([&](AnimationContext& context) {
      context.setDuration(seconds);
      // The object and the property name together identify a change, and a later change with the
      // same pair takes the place of the queued one.
      AnimationContext::animate(view.get(), "alphaValue", [view, alpha] { view->setAlphaValue(alpha); });
    });
  };
  fade(1, 0);      // a slow fade out ...
  fade(0.2, 0.8);  // ... replaced by a quick fade in: the slow one must not land afterwards
  // Replacing the change does not cancel the slow group's wait, so there are two sleepers. At 200
  // ms the quick fade sets 0.8, and 800 ms more bring the slow group to its full second.
  advance(clock, 2, 200ms);
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return view->alphaValue() == 0.8; }, 10s));
  advance(clock, 1, 800ms);
  // These groups log nothing, so the test waits for the sleepers to run out before it checks that
  // 0.8 has stayed.
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return clock.pendingSleeperCount() == 0; }, 10s));
  EXPECT_EQ(view->alphaValue(), 0.8);

  // A change made at once drops the one still queued as well.
  fade(1, 0);
  // Runs outside a group and so applies at once; the queued fade to 0 must not undo it when its
  // second is over.
  AnimationContext::animate(view.get(), "alphaValue", [view] { view->setAlphaValue(0.6); });
  EXPECT_EQ(view->alphaValue(), 0.6);
  advance(clock, 1, 1s);
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return clock.pendingSleeperCount() == 0; }, 10s));
  EXPECT_EQ(view->alphaValue(), 0.6);
}

TEST(AnimationGroups, AnimatorsHoldTheirObjectsWeakly) {
  ManualClock clock;
  auto view = std::make_shared<View>(CGRect(0, 0, 10, 10));
  auto width = view->widthAnchor().constraintEqualToConstant(10);
  auto doomed = std::make_shared<View>(CGRect(0, 0, 10, 10));
  bool completed = false;
  AnimationContext::runAnimationGroup(
      [&](AnimationContext& context) {
        context.setDuration(0.08);
        animator(view).setFrame(CGRect(1, 2, 30, 40));
        animator(width).setConstant(36);
        animator(doomed).setAlphaValue(0);
        // The bad value is refused in the call itself, not when the change is due, and the 36
        // queued just before stays in force.
        EXPECT_THROW(animator(width).setConstant(std::nan("")), ViewError);
      },
      [&] { completed = true; });
  // Drops the last strong reference while a change for this view is queued; an animator that owned
  // its object would keep the view alive.
  doomed.reset();  // its change must land on nothing
  // The constraint still has its old constant, since the new one is only queued.
  EXPECT_EQ(width->constant(), 10);
  advance(clock, 1, 80ms);
  ASSERT_TRUE(MainRunLoop::runUntil([&] { return completed; }, 10s));
  EXPECT_EQ(view->frame(), CGRect(1, 2, 30, 40));
  EXPECT_EQ(width->constant(), 36);

  // Outside every group an animator changes the value at once.
  animator(view).setAlphaValue(0.3);
  EXPECT_EQ(view->alphaValue(), 0.3);
}

TEST(AnimationGroups, DurationsAndTimingFunctions) {
  struct Case {
    double set;
    double read;
  };
  // Negative and NaN durations read back as 0, and infinity is cut to the maximum.
  const Case cases[] = {
      {0.3, 0.3},
      {-1, 0},
      {std::nan(""), 0},
      {std::numeric_limits<double>::infinity(), AnimationContext::maximumDuration},
  };
  for (const auto& c : cases) {
    AnimationContext::runAnimationGroup([&](AnimationContext& context) {
      context.setDuration(c.set);
      EXPECT_EQ(context.duration(), c.read) << c.set;
      // Back to 0 so that the group ends within the call and no case leaves a long wait behind.
      context.setDuration(0);
    });
  }

  // Each name must survive the trip from text to enum and back.
  for (const char* text : {"linear", "easeIn", "easeOut", "easeInEaseOut", "default"}) {
    const auto name = mediaTimingFunctionNameFromRaw(text);
    ASSERT_TRUE(name) << text;
    EXPECT_EQ(rawValue(*name), text);
  }
  // The lookup is case-sensitive: a capital E is enough to find nothing.
  EXPECT_FALSE(mediaTimingFunctionNameFromRaw("EaseIn"));
  // The four numbers are the x and y of the curve's two inner control points, (0, 0) and (0.58,
  // 1).
  EXPECT_EQ(MediaTimingFunction::named(MediaTimingFunctionName::easeOut).controlPoints(),
            (std::array<CGFloat, 4>{0, 0, 0.58, 1}));
  // The default timing is a curve of its own, not another name for easeInEaseOut.
  EXPECT_NE(MediaTimingFunction::named(MediaTimingFunctionName::defaultTiming),
            MediaTimingFunction::named(MediaTimingFunctionName::easeInEaseOut));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform
