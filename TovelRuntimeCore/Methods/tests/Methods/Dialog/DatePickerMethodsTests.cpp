/*
 * Checks the date picker popover: how its parameters become an initial value, bounds, elements and
 * a position, and how closing it turns into the call's answer. A call stays pending until its
 * popover closes, so a test starts it as a task, waits until the headless presenter shows the
 * popover, acts on it on the main actor, closes it and then waits for the answer. The clock and
 * time zone are fixed, which makes the fallback to the present moment comparable. Presenter and
 * date source are shared by the process, and the fixture takes both back.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Methods/Dialog/DatePickerPopoverManager.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Values/Date.hpp"
#include "Platform/Views/DatePicker.hpp"
#include "Platform/Views/Popover.hpp"
#include "Platform/Views/View.hpp"
#include "Platform/Views/ViewController.hpp"
#include "Platform/WebKit/WebView.hpp"
#include "Platform/WebKit/WebKit.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Dialog/DatePickerMethods.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "../NativeMethodCalls.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using platform::CGRect;
using platform::Date;
using platform::DatePicker;
using platform::DatePickerElements;

/// 2024-03-05T14:30:00Z, 20:00 in Kolkata.
constexpr double pickerNow = 1709649000;

/// A window whose content view (bottom-left origin, 400 × 300) holds a page
/// view, the headless popover presenter, a fixed now and the Kolkata zone.
class ShowDatePickerTest : public ::testing::Test {
 protected:
  ShowDatePickerTest() {
    environment_.set("TZ", "Asia/Kolkata");
    // With this variable set the popover closes by itself, and the tests that wait for it to show
    // could miss it.
    environment_.unset("TOVEL_AUTOTEST_PARITY_SCENARIO");
    platform::setDateSource([] { return Date::fromTimeIntervalSince1970(pickerNow); });
    platform::PopoverPresenter::install(presenter);
    registerDatePickerMethods(registry);
    onMain([this] {
      window = std::make_shared<platform::Window>(CGRect(100, 100, 400, 300), platform::WindowStyleMask::titled);
      auto content = std::make_shared<platform::View>(CGRect(0, 0, 400, 300));
      // The page fills the content view at the same origin and size, so just the flipped axis
      // tells the two apart as anchors.
      page = platform::makeWebView(CGRect(0, 0, 400, 300), platform::WebViewConfiguration::make());
      content->addSubview(page);
      window->setContentView(content);
    });
  }
  ~ShowDatePickerTest() override {
    onMain([this] {
      // A test that stopped early may have left a popover open; it is closed while its window and
      // page still exist.
      for (const auto& popover : presenter->shownPopovers()) popover->close();
      window->orderOut();
      window.reset();
      page.reset();
    });
    platform::PopoverPresenter::install(nullptr);
    platform::setDateSource({});
  }

  // Returns after the work has run, which lets the callers capture their locals by reference and
  // use what the work has set.
  static void onMain(std::function<void()> work) {
    platform::testing::runOnMainActor([work = std::move(work)]() -> platform::Async<void> {
      work();
      co_return;
    });
  }

  /// Starts the call from `from` (none: the backend); it answers when the
  /// popover closes.
  platform::Task<json::value> start(const std::string& params, platform::Window* from) {
    // The parameters are parsed into the closure because execute gets a pointer to their object,
    // which must stay valid while the call waits for the popover. The text must hold a JSON
    // object, as as_object throws for anything else.
    return platform::Task<json::value>(
        [this, params = json::parse(params), from]() -> platform::Async<json::value> {
          auto running = registry.execute("dialog.showDatePicker", &params.as_object(), from);
          json::value answer = co_await std::move(running);
          co_return answer;
        },
        platform::TaskOptions().withIsolation(platform::MainActor::shared()));
  }
  /// The popover shown, once it is.
  std::shared_ptr<platform::Popover> shown() {
    // Waits for exactly one popover, so an earlier one has to be closed before the next call
    // starts. The main loop is run meanwhile, since the call needs it to get as far as showing.
    platform::testing::runMainUntil([&] { return presenter->shownPopovers().size() == 1; });
    return presenter->shownPopovers().front();
  }
  // Relies on the picker being the first subview of the popover's content; a view of another type
  // gives null.
  static std::shared_ptr<DatePicker> pickerOf(const platform::Popover& popover) {
    return std::dynamic_pointer_cast<DatePicker>(popover.contentViewController()->view()->subviews().at(0));
  }
  /// The answer of a call that is closed as soon as it shows.
  json::value closedAtOnce(const std::string& params) {
    // The order matters: the call answers only after the close, so waiting for it before closing
    // would not end.
    auto call = start(params, window.get());
    auto popover = shown();
    onMain([&] { popover->close(); });
    return platform::MainRunLoop::waitFor(call);
  }

  platform::testing::ScopedEnvironment environment_;
  std::shared_ptr<platform::HeadlessPopoverPresenter> presenter = std::make_shared<platform::HeadlessPopoverPresenter>();
  NativeMethodRegistry registry;
  std::shared_ptr<platform::Window> window;
  std::shared_ptr<platform::WebView> page;
};

json::value picked(const std::string& value) { return json::object{{"canceled", false}, {"value", value}}; }

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(ShowDatePickerTest, ClosingAnswersThePickersValueInTheModesForm) {
  struct Case {
    std::string params;
    std::string value;
  };
  // A mode other than date or time, such as the empty one or "DATE", answers with date and time.
  // That form includes seconds even where the input had none: 14:30 comes back as 14:30:00. The
  // fallback is 20:00 because the fixed moment, 14:30 UTC, lies five and a half hours later in
  // Kolkata.
  const std::vector<Case> cases{
      {R"({"mode": "date", "initialValue": "2024-02-29"})", "2024-02-29"},
      {R"({"mode": "time", "initialValue": "09:05"})", "09:05"},
      {R"({"mode": "datetime", "initialValue": "2024-03-05T14:30"})", "2024-03-05T14:30:00"},
      {R"({"mode": "", "initialValue": "2024-03-05T14:30:15"})", "2024-03-05T14:30:15"},
      // What does not read wholly is now (in the system's zone).
      {R"({"mode": "date", "initialValue": "2024-13-05"})", "2024-03-05"},
      {R"({"mode": "date", "initialValue": "2024-03-05 extra"})", "2024-03-05"},
      {R"({"mode": "time", "initialValue": "9:5pm"})", "20:00"},
      {R"({"mode": "datetime", "initialValue": ""})", "2024-03-05T20:00:00"},
      {R"({"mode": "DATE", "initialValue": 7})", "2024-03-05T20:00:00"},
      // Bounds pull the value; one that does not read leaves that side open.
      {R"({"mode": "date", "initialValue": "2024-03-05", "min": "2024-03-10"})", "2024-03-10"},
      {R"({"mode": "date", "initialValue": "2024-03-05", "max": "2024-03-01", "min": "x"})", "2024-03-01"},
      {R"({"mode": "date", "initialValue": "2024-03-05", "min": "", "max": "nope"})", "2024-03-05"},
  };
  for (const auto& c : cases) EXPECT_EQ(closedAtOnce(c.params), picked(c.value)) << c.params;
}

TEST_F(ShowDatePickerTest, ThePopoverPointsAtThePagesRectangleAndHoldsAGraphicalPickerWithAMargin) {
  struct Case {
    std::string params;
    CGRect rect;
    DatePickerElements elements;
    platform::CGSize picker;
  };
  // The picker's size depends on its elements, so each case names the size it expects. A mode that
  // is not known shows both the calendar and the clock and is the widest.
  const std::vector<Case> cases{
      // The page is flipped: its rectangle as given; integers are numbers.
      {R"({"mode": "date", "x": 10, "y": 20.5, "width": 200, "height": 30})", CGRect(10, 20.5, 200, 30),
       DatePickerElements::yearMonthDay, {139, 148}},
      // Wrong types count as absent: (0, 0, 1, 1).
      {R"({"mode": "time", "x": "10", "y": true, "width": null})", CGRect(0, 0, 1, 1),
       DatePickerElements::hourMinute, {122, 148}},
      {R"({"mode": "both", "x": 5})", CGRect(5, 0, 1, 1),
       DatePickerElements::yearMonthDay | DatePickerElements::hourMinute, {276, 148}},
  };
  for (const auto& c : cases) {
    auto call = start(c.params, window.get());
    auto popover = shown();
    EXPECT_EQ(popover->positioningView(), page) << c.params;
    EXPECT_EQ(popover->positioningRect(), c.rect) << c.params;
    EXPECT_EQ(popover->preferredEdge(), platform::RectEdge::maxY);
    EXPECT_EQ(popover->behavior(), platform::Popover::Behavior::transient);
    auto picker = pickerOf(*popover);
    // An ASSERT, since the checks that follow dereference the picker.
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->datePickerStyle(), platform::DatePickerStyle::clockAndCalendar);
    EXPECT_FALSE(picker->isBezeled());
    EXPECT_FALSE(picker->isBordered());
    EXPECT_EQ(picker->datePickerElements(), c.elements) << c.params;
    EXPECT_EQ(picker->frame(), CGRect(8, 8, c.picker.width, c.picker.height)) << c.params;
    // The margin is 8 on each side, so the content is 16 larger both ways: a date picker of 139 by
    // 148 sits in a view of 155 by 164.
    EXPECT_EQ(popover->contentViewController()->view()->frame(),
              CGRect(0, 0, c.picker.width + 16, c.picker.height + 16));
    // Closed and awaited before the next case, because shown() expects a single popover.
    onMain([&] { popover->close(); });
    platform::MainRunLoop::waitFor(call);
  }

  // Without a page view the content view is the anchor: its origin is at
  // the bottom left, so the rectangle is turned over.
  onMain([&] { page->removeFromSuperview(); });
  auto call = start(R"({"mode": "date", "x": 10, "y": 20, "width": 200, "height": 30})", window.get());
  auto popover = shown();
  EXPECT_EQ(popover->positioningView(), window->contentView());
  // The distance from the top becomes one from the bottom: the height of 300 less y 20 less the
  // rectangle's own 30 gives 250. Horizontal position and size stay the same.
  EXPECT_EQ(popover->positioningRect(), CGRect(10, 250, 200, 30));
  onMain([&] { popover->close(); });
  platform::MainRunLoop::waitFor(call);
}

TEST_F(ShowDatePickerTest, TheUsersPickIsTheAnswerGivenOnceAtTheFirstClose) {
  auto call = start(R"({"mode": "date", "initialValue": "2024-03-05", "max": "2024-12-31"})", window.get());
  auto popover = shown();
  onMain([&] {
    auto picker = pickerOf(*popover);
    picker->userSelect(Date::fromTimeIntervalSince1970(1735000000));  // 2024-12-24 in Kolkata
    // The later pick replaces the first and is pulled back to the maximum, so the answer is
    // 2024-12-31 and neither of the two picked days.
    picker->userSelect(Date::fromTimeIntervalSince1970(1800000000));  // past the latest date
    popover->close();
    // A second close must not answer again; the call has already been completed by the first.
    popover->close();
  });
  EXPECT_EQ(platform::MainRunLoop::waitFor(call), picked("2024-12-31"));
  EXPECT_TRUE(presenter->shownPopovers().empty());
}

TEST_F(ShowDatePickerTest, WithoutAWindowOrAModeTheCallEndsAtOnce) {
  // A mode that is not a string counts as missing, unlike an unknown string, which is accepted.
  // Having no window to show in is not an error: the call answers as cancelled.
  testing::runNativeMethodSteps(registry, {
                                              {"dialog.showDatePicker", "null", "error: Invalid parameters: mode is required"},
                                              {"dialog.showDatePicker", R"({"mode": 3})", "error: Invalid parameters: mode is required"},
                                              // From the backend while no window is key.
                                              {"dialog.showDatePicker", R"({"mode": "date"})", R"({"canceled": true})"},
                                          });
  // The key window serves a call from the backend.
  onMain([&] { window->makeKeyAndOrderFront(); });
  // No window is passed, so the popover can show only because the key window is used in its place.
  auto call = start(R"({"mode": "date", "initialValue": "2024-01-02"})", nullptr);
  auto popover = shown();
  onMain([&] { popover->close(); });
  EXPECT_EQ(platform::MainRunLoop::waitFor(call), picked("2024-01-02"));
  EXPECT_TRUE(presenter->shownPopovers().empty());
}

TEST_F(ShowDatePickerTest, DuringAParityAutotestThePopoverClosesAsSoonAsItShows) {
  // Undoes the fixture's unset for this test.
  environment_.set("TOVEL_AUTOTEST_PARITY_SCENARIO", "");
  // This call blocks until the answer is there and nothing here closes the popover, so its return
  // already shows that the popover closed by itself. The answer is the initial value, as after a
  // close by hand.
  EXPECT_EQ(testing::callNativeMethodJSON(registry, "dialog.showDatePicker",
                                          R"({"mode": "time", "initialValue": "23:59"})", window.get()),
            picked("23:59"));
  EXPECT_TRUE(presenter->shownPopovers().empty());
}

}  // namespace tovel
