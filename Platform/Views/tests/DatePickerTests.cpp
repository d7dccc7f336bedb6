/*
 * Checks the sizes a date picker reports, how it keeps its value inside its bounds, and how a
 * popover reports closing. The picker tests need no window: they set properties and read back
 * sizes or the values passed to an observer. The popover test needs a presenter installed first
 * and an anchor view placed in a window, since showing goes through both. A delegate then counts
 * the closes it hears of.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Platform/Views/DatePicker.hpp"
#include "Platform/Views/Popover.hpp"
#include "Platform/Views/View.hpp"
#include "Platform/Views/ViewWindow.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

class PickerWindow final : public ViewWindow {};

// The flag starts as true, so finding it false proves both that the call came and that the popover
// was already off screen by then.
class CloseCounter final : public PopoverDelegate {
 public:
  void popoverDidClose(Popover& popover) override {
    closes += 1;
    shownWhenTold = popover.isShown();
  }
  int closes = 0;
  bool shownWhenTold = true;
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST(DatePickerTest, FittingSizeFollowsStyleAndElements) {
  struct Case {
    DatePickerStyle style;
    DatePickerElements elements;
    CGSize size;
  };
  // Date and time together are wider than the two apart: 139 + 122 is 261, yet the pair needs 276.
  // The height depends on the style alone in these cases.
  const std::vector<Case> cases{
      {DatePickerStyle::clockAndCalendar, DatePickerElements::yearMonthDay, {139, 148}},
      {DatePickerStyle::clockAndCalendar, DatePickerElements::hourMinute, {122, 148}},
      {DatePickerStyle::clockAndCalendar, DatePickerElements::yearMonthDay | DatePickerElements::hourMinute, {276, 148}},
      {DatePickerStyle::textField, DatePickerElements::yearMonthDay, {82, 22}},
      {DatePickerStyle::textFieldAndStepper, DatePickerElements::yearMonthDay | DatePickerElements::hourMinuteSecond,
       {179, 22}},
  };
  for (const auto& c : cases) {
    auto picker = std::make_shared<DatePicker>();
    picker->setDatePickerStyle(c.style);
    picker->setDatePickerElements(c.elements);
    EXPECT_EQ(picker->fittingSize(), c.size) << static_cast<int>(c.style) << " " << static_cast<int>(c.elements);
    picker->sizeToFit();
    EXPECT_EQ(picker->frame().size, c.size);
  }
}

TEST(DatePickerTest, ValuesArePulledWithinTheBoundsAndEachChangeIsTold) {
  auto picker = std::make_shared<DatePicker>();
  std::vector<Date> told;
  picker->setValueObserver([&](DatePicker& changed) { told.push_back(changed.dateValue()); });
  picker->setDateValue(Date(500));
  // Moving a bound tells the observer even when the value stays: 500 becomes 1000 here, and the
  // maximum of 2000 then reports 1000 again. Selecting 5000 is cut to 2000. Removing the minimum
  // repeats 1500, after which 10 is accepted as it is.
  picker->setMinDate(Date(1000));  // pulls the value up
  picker->setMaxDate(Date(2000));
  picker->userSelect(Date(5000));
  picker->userSelect(Date(1500));
  picker->setMinDate(std::nullopt);
  picker->userSelect(Date(10));
  EXPECT_EQ(told, (std::vector<Date>{Date(500), Date(1000), Date(1000), Date(2000), Date(1500), Date(1500), Date(10)}));
}

TEST(DatePickerTest, APopoverTellsItsDelegateOnceWhenItClosesAndLeavesTheHeadlessList) {
  auto presenter = std::make_shared<HeadlessPopoverPresenter>();
  PopoverPresenter::install(presenter);
  auto window = std::make_shared<PickerWindow>();
  auto anchor = std::make_shared<View>(CGRect(0, 0, 100, 100));
  window->setContentView(anchor);
  auto popover = std::make_shared<Popover>();
  auto counter = std::make_shared<CloseCounter>();
  popover->setDelegate(counter);
  popover->close();  // never shown: nothing to tell
  EXPECT_EQ(counter->closes, 0);

  popover->show(CGRect(1, 2, 3, 4), anchor, RectEdge::maxY);
  // Showing a popover that is already up must not add a second entry to the presenter's list.
  popover->show(CGRect(5, 6, 7, 8), anchor, RectEdge::maxY);  // moved, listed once
  EXPECT_EQ(presenter->shownPopovers(), (std::vector<std::shared_ptr<Popover>>{popover}));
  popover->close();
  popover->close();
  EXPECT_EQ(counter->closes, 1);
  EXPECT_FALSE(counter->shownWhenTold);
  EXPECT_TRUE(presenter->shownPopovers().empty());
  // The presenter was installed through a static function and would otherwise outlive this test.
  PopoverPresenter::install(nullptr);
}

}  // namespace platform
