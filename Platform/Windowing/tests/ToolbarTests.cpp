/*
 * Checks how a toolbar builds, changes and validates its items with the help of a delegate. The
 * delegate lists the default identifiers and makes an item for an identifier, and the tests
 * compare the identifiers that end up in the toolbar, in order. RecordingDelegate also logs its
 * calls as strings, so a test can tell a list that was kept from one that was built again. The
 * later tests cover what an item is tied to: one toolbar at a time, and validation while that
 * toolbar is visible.
 */
#include "Platform/Windowing/Toolbar.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/Diagnostics.hpp"
#include "Platform/Objects/Exception.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using Calls = std::vector<std::string>;
using Identifiers = std::vector<ToolbarItemIdentifier>;

/// Makes an item for every identifier except "none", and records what it is asked.
class RecordingDelegate : public ToolbarDelegate {
 public:
  // "none" is among the defaults but gets no item, so these three identifiers give a toolbar of
  // two items.
  Identifiers defaults{"back", "none", "share"};
  // "search" is allowed without being a default, so a test can insert it and see it appear.
  Identifiers allowed{"back", "share", "search"};
  Calls calls;
  std::shared_ptr<ToolbarItem> reused;  // given for "reused" every time

  std::shared_ptr<ToolbarItem> itemForItemIdentifier(Toolbar&, const ToolbarItemIdentifier& identifier,
                                                    bool willBeInserted) override {
    // Logged before the early returns, so a refused identifier leaves a trace too: "item none
    // inserted".
    calls.push_back("item " + identifier + (willBeInserted ? " inserted" : " not inserted"));
    if (identifier == "none") return nullptr;
    if (identifier == "reused") return reused;
    auto item = std::make_shared<ToolbarItem>(identifier);
    item->setLabel("Label of " + identifier);
    return item;
  }
  Identifiers toolbarDefaultItemIdentifiers(Toolbar&) override {
    calls.push_back("defaults");
    return defaults;
  }
  Identifiers toolbarAllowedItemIdentifiers(Toolbar&) override {
    calls.push_back("allowed");
    return allowed;
  }
};

Identifiers identifiersOf(const std::vector<std::shared_ptr<ToolbarItem>>& items) {
  Identifiers result;
  for (const auto& item : items) result.push_back(item->itemIdentifier());
  return result;
}

class CountingItem : public ToolbarItem {
 public:
  using ToolbarItem::ToolbarItem;
  int validations = 0;
  void validate() override { ++validations; }
};

TEST(Toolbars, ItemsAreBuiltOnceFromTheDelegateInOrder) {
  auto toolbar = std::make_shared<Toolbar>("main");
  EXPECT_EQ(toolbar->identifier(), "main");
  EXPECT_TRUE(toolbar->isVisible());
  EXPECT_EQ(toolbar->displayMode(), ToolbarDisplayMode::defaultMode);
  EXPECT_TRUE(toolbar->showsBaselineSeparator());
  EXPECT_FALSE(toolbar->allowsUserCustomization());

  // Without a delegate there is nothing to build, and nothing is latched.
  toolbar->loadItemsIfNeeded();
  // If this empty load counted as done, the load after setDelegate would do nothing and the
  // toolbar would stay empty.
  EXPECT_TRUE(toolbar->items().empty());
  EXPECT_FALSE(toolbar->hasLoadedItems());

  auto delegate = std::make_shared<RecordingDelegate>();
  toolbar->setDelegate(delegate);
  toolbar->loadItemsIfNeeded();  // as the window does when it attaches the toolbar
  // Both lists are asked for before the first item. The items follow in the order of the defaults,
  // and "search", which is merely allowed, is not made.
  EXPECT_EQ(delegate->calls, (Calls{"defaults", "allowed", "item back inserted", "item none inserted",
                                    "item share inserted"}));
  EXPECT_EQ(identifiersOf(toolbar->items()), (Identifiers{"back", "share"}));
  EXPECT_EQ(toolbar->allowedItemIdentifiers(), (Identifiers{"back", "share", "search"}));
  EXPECT_EQ(toolbar->items().front()->toolbar(), toolbar);
  EXPECT_EQ(toolbar->items().front()->label(), "Label of back");

  // With the log emptied, a second load that asked the delegate again would show up here.
  delegate->calls.clear();
  toolbar->loadItemsIfNeeded();
  EXPECT_EQ(identifiersOf(toolbar->items()), (Identifiers{"back", "share"}));
  EXPECT_TRUE(delegate->calls.empty());

  // The delegate is held weakly; the items stay.
  delegate.reset();
  EXPECT_EQ(toolbar->delegate(), nullptr);
  EXPECT_EQ(toolbar->items().size(), 2u);
}

TEST(Toolbars, ADelegateWithNothingToOfferGivesAnEmptyToolbar) {
  auto toolbar = std::make_shared<Toolbar>();
  auto delegate = std::make_shared<ToolbarDelegate>();
  toolbar->setDelegate(delegate);
  // The base delegate offers no identifiers. Unlike having no delegate at all, this counts as
  // loaded, although the list is empty.
  EXPECT_TRUE(toolbar->items().empty());
  EXPECT_TRUE(toolbar->allowedItemIdentifiers().empty());
  EXPECT_TRUE(toolbar->hasLoadedItems());
}

TEST(Toolbars, InsertingAndRemovingItems) {
  auto toolbar = std::make_shared<Toolbar>("main");
  auto delegate = std::make_shared<RecordingDelegate>();
  toolbar->setDelegate(delegate);

  // Index 1 is meant for the built list {back, share}; in a list not yet built it would lie past
  // the end.
  toolbar->insertItem("search", 1);  // builds the defaults first
  EXPECT_EQ(identifiersOf(toolbar->items()), (Identifiers{"back", "search", "share"}));
  EXPECT_EQ(delegate->calls.back(), "item search inserted");
  toolbar->insertItem("none", 0);  // the delegate makes none: nothing changes
  toolbar->insertItem("search", 3);  // at the end
  EXPECT_EQ(identifiersOf(toolbar->items()), (Identifiers{"back", "search", "share", "search"}));

  // The copied pointer keeps the item alive after its removal, so its toolbar can still be asked
  // for.
  auto removed = toolbar->items()[1];
  toolbar->removeItem(1);
  EXPECT_EQ(identifiersOf(toolbar->items()), (Identifiers{"back", "share", "search"}));
  EXPECT_EQ(removed->toolbar(), nullptr);

  // With three items, 3 is the last index for inserting and 2 the last for removing, so 4 and 3
  // are each one too far.
  for (auto attempt : {0, 1}) {
    try {
      if (attempt == 0) toolbar->insertItem("search", 4);
      if (attempt == 1) toolbar->removeItem(3);
      ADD_FAILURE() << "no exception for attempt " << attempt;
    } catch (const Exception& exception) {
      EXPECT_EQ(exception.name(), NSRangeException);
    }
  }
  EXPECT_EQ(identifiersOf(toolbar->items()), (Identifiers{"back", "share", "search"}));
}

TEST(Toolbars, AnItemIsInOneToolbarAtATime) {
  std::vector<std::string> warnings;
  // The handler writes to a local vector by reference, so it has to be taken out again before the
  // test returns.
  setDiagnosticHandler([&](DiagnosticLevel, std::string_view message) { warnings.emplace_back(message); });
  auto delegate = std::make_shared<RecordingDelegate>();
  delegate->defaults = {"reused", "reused"};
  delegate->reused = std::make_shared<ToolbarItem>("reused");

  auto first = std::make_shared<Toolbar>();
  first->setDelegate(delegate);
  EXPECT_EQ(first->items().size(), 1u);  // the second copy is left out
  // Without defaults the second toolbar starts empty, and its content depends on insertItem alone.
  delegate->defaults.clear();
  auto second = std::make_shared<Toolbar>();
  second->setDelegate(delegate);
  second->insertItem("reused", 0);  // still in the first toolbar
  EXPECT_TRUE(second->items().empty());
  // Two refusals so far: the repeated default in the first toolbar and the insertion into the
  // second.
  EXPECT_EQ(warnings.size(), 2u);

  first->removeItem(0);  // free again
  second->insertItem("reused", 0);
  EXPECT_EQ(second->items().size(), 1u);
  EXPECT_EQ(delegate->reused->toolbar(), second);
  setDiagnosticHandler({});
}

TEST(Toolbars, OnlyVisibleItemsAreValidated) {
  class Delegate : public ToolbarDelegate {
   public:
    // One item is handed out for the whole test, so its counter adds up over the calls.
    std::shared_ptr<CountingItem> item = std::make_shared<CountingItem>("status");
    std::shared_ptr<ToolbarItem> itemForItemIdentifier(Toolbar&, const ToolbarItemIdentifier&, bool) override {
      return item;
    }
    Identifiers toolbarDefaultItemIdentifiers(Toolbar&) override { return {"status"}; }
  };
  auto toolbar = std::make_shared<Toolbar>();
  auto delegate = std::make_shared<Delegate>();
  toolbar->setDelegate(delegate);
  toolbar->validateVisibleItems();
  EXPECT_EQ(delegate->item->validations, 1);

  toolbar->setVisible(false);
  // Hiding the toolbar empties its visible items but keeps the item itself, and the counter below
  // stays at 1.
  EXPECT_TRUE(toolbar->visibleItems().empty());
  EXPECT_EQ(toolbar->items().size(), 1u);
  toolbar->validateVisibleItems();
  EXPECT_EQ(delegate->item->validations, 1);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform
