#include "Platform/Menus/StatusBar.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/Menus/Menu.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

/// Writes down each change it is told, with the item's title at the time.
class RecordingStatusBarBackend : public StatusBarBackend {
 public:
  void statusItemDidChange(StatusItem& item, StatusItemChange change) override {
    static const char* const names[] = {"added", "removed", "image", "title", "menu", "visibility"};
    told.push_back(std::string(names[static_cast<int>(change)]) + " " + item.button()->title());
  }
  std::vector<std::string> told;
};

TEST(StatusBarTest, TheInstalledBackendHearsItemsComeChangeAndGo) {
  auto backend = std::make_shared<RecordingStatusBarBackend>();
  StatusBarBackend::install(backend);
  const auto& bar = StatusBar::system();

  auto item = bar->statusItemWithLength(StatusItem::squareLength);
  auto button = item->button();
  button->setTitle("Sync");
  button->setTitle("Sync");  // the same: nothing to tell
  button->setImage(std::nullopt);
  auto menu = std::make_shared<Menu>("Sync");
  item->setMenu(menu);
  item->setMenu(menu);
  item->setVisible(false);
  item->setVisible(false);
  item->setLength(40);  // not shown by the backend's bar
  button->setToolTip("Syncing");
  bar->removeStatusItem(item);
  button->setTitle("Gone");  // out of the bar: nobody to tell
  item->setVisible(true);

  auto released = bar->statusItemWithLength(StatusItem::variableLength);
  released->button()->setTitle("Short-lived");
  released.reset();  // its last owner let go: it leaves the bar

  item.reset();
  button->setTitle("Outlived");  // the button outlives its item
  EXPECT_EQ(backend->told, (std::vector<std::string>{"added ", "title Sync", "image Sync", "menu Sync",
                                                     "visibility Sync", "removed Sync", "added ",
                                                     "title Short-lived", "removed Short-lived"}));
  StatusBarBackend::install(nullptr);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform
