/*
 * Checks how long a sharing picker lives and how it ends. Services come from an installed provider
 * function, and the picker on show is reached through the static shown(). Choosing a service hands
 * it the picker's items and closes the picker. Provider and shown picker outlast a single test, so
 * the fixture dismisses the one and removes the other.
 */
#include "Platform/Menus/SharingServicePicker.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/Views/View.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

/// A service that keeps what it was handed.
class KeepingService final : public SharingService {
 public:
  std::string menuItemTitle() const override { return "Keep"; }
  // Each call adds one entry, so the size of `received` counts the deliveries.
  void performWithItems(const std::vector<SharingItem>& items) override { received.push_back(items); }
  std::vector<std::vector<SharingItem>> received;
};

class SharingServicePickerTest : public ::testing::Test {
 protected:
  ~SharingServicePickerTest() override {
    // shown() is null when nothing is open, which is the usual case once a test has closed its
    // picker.
    if (auto picker = SharingServicePicker::shown()) picker->dismiss();
    SharingService::installProvider(nullptr);
  }
  std::shared_ptr<View> view = std::make_shared<View>(CGRect(0, 0, 200, 100));
};

TEST_F(SharingServicePickerTest, AShownPickerHoldsItselfAndItsAnchorUntilTheUserChoosesOrDismisses) {
  auto service = std::make_shared<KeepingService>();
  SharingService::installProvider([service](const std::vector<SharingItem>&) {
    return std::vector<std::shared_ptr<SharingService>>{service};
  });
  // Watches the picker's lifetime without adding an owner; a shared pointer here would keep it
  // alive and prove nothing.
  std::weak_ptr<SharingServicePicker> weak;
  {
    auto picker = std::make_shared<SharingServicePicker>(std::vector<SharingItem>{std::string("hello")});
    picker->showRelativeToRect(CGRect(10, 20, 1, 1), view, RectEdge::maxY);
    weak = picker;
  }
  auto shown = SharingServicePicker::shown();
  ASSERT_TRUE(shown) << "the caller let go; the shown picker stays";
  EXPECT_EQ(shown, weak.lock());
  EXPECT_TRUE(shown->isShown());
  EXPECT_EQ(shown->positioningView(), view);
  EXPECT_EQ(shown->positioningRect(), CGRect(10, 20, 1, 1));
  EXPECT_EQ(shown->preferredEdge(), RectEdge::maxY);
  ASSERT_EQ(shown->sharingServices().size(), 1u);

  shown->choose(shown->sharingServices()[0]);
  EXPECT_FALSE(shown->isShown());
  EXPECT_EQ(SharingServicePicker::shown(), nullptr);
  ASSERT_EQ(service->received.size(), 1u);
  EXPECT_EQ(service->received[0], (std::vector<SharingItem>{std::string("hello")}));
  shown->choose(service);  // closed: nothing more
  EXPECT_EQ(service->received.size(), 1u);
  // This was the last owner on the test's side. The picker must now be gone, which shows that
  // closing it also dropped the hold that showing had placed on it.
  shown.reset();
  EXPECT_TRUE(weak.expired());
}

TEST_F(SharingServicePickerTest, OnePickerIsShownAtATime) {
  auto first = std::make_shared<SharingServicePicker>(std::vector<SharingItem>{std::string("a")});
  auto second = std::make_shared<SharingServicePicker>(std::vector<SharingItem>{std::string("b")});
  first->showRelativeToRect(CGRect(0, 0, 1, 1), nullptr, RectEdge::maxY);
  EXPECT_FALSE(first->isShown()) << "no view, nothing shown";
  first->showRelativeToRect(CGRect(0, 0, 1, 1), view, RectEdge::maxY);
  // Showing a picker that is already open keeps it open and takes over the new rectangle, so the
  // origin goes from (0, 0) to (5, 5).
  first->showRelativeToRect(CGRect(5, 5, 1, 1), view, RectEdge::minX);  // moves
  EXPECT_EQ(first->positioningRect(), CGRect(5, 5, 1, 1));
  // Showing another picker closes the current one without an explicit dismiss.
  second->showRelativeToRect(CGRect(0, 0, 1, 1), view, RectEdge::maxY);
  EXPECT_FALSE(first->isShown());
  EXPECT_EQ(SharingServicePicker::shown(), second);
  // A closed picker must not clear shown(), which by now belongs to `second`.
  first->dismiss();  // closed already: the other stays
  EXPECT_EQ(SharingServicePicker::shown(), second);
  second->dismiss();
  EXPECT_EQ(SharingServicePicker::shown(), nullptr);
  EXPECT_TRUE(second->sharingServices().empty()) << "no provider, no services";
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform
