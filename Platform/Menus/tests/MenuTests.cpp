/*
 * Exercises the menu tree, auto-enabling, key equivalents, action sending and change notices
 * through trees built in memory. The fixture replaces two static hooks of Menu: the action sender,
 * which only logs into `sent` and reports success, and the target finder, which looks an action up
 * in `chain`. A test builds its menus, sets explicit targets or fills `chain`, triggers a key or
 * an index, and then reads `sent`. Since the logging sender runs no handler, a Target's
 * `performed` fills only in the test that takes that hook out.
 */
#include "Platform/Menus/Menu.hpp"

#include <gtest/gtest.h>

#include <any>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Events/Responder.hpp"
#include "Platform/Menus/MenuObserver.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

/// A responder that answers the actions it is given, records them, and
/// decides its items' enabled state when told to.
class Target : public Responder {
 public:
  // Without a verdict, validateMenuItem answers nullopt, meaning no opinion; the updating test
  // expects such an item to be enabled because its action is answered.
  explicit Target(std::vector<std::string> actions, std::optional<bool> verdict = std::nullopt) : verdict_(verdict) {
    for (auto& action : actions) {
      // The action is captured by copy because `actions` is gone once the constructor returns,
      // while the handler runs later.
      addAction(action, [this, action](const std::any& sender) {
        performed.push_back(action);
        // The cast needs exactly a shared_ptr<MenuItem> in the sender; any other type throws
        // std::bad_any_cast and fails the test.
        senders.push_back(std::any_cast<std::shared_ptr<MenuItem>>(sender));
      });
    }
  }
  std::optional<bool> validateMenuItem(const MenuItem& item) override {
    // Only the address is kept, to compare identity. It does not own the item, so it must not be
    // followed after the item is gone.
    validated.push_back(&item);
    return verdict_;
  }

  std::vector<std::string> performed;
  std::vector<std::shared_ptr<MenuItem>> senders;
  std::vector<const MenuItem*> validated;

 private:
  std::optional<bool> verdict_;
};

struct SentAction {
  std::string action;
  std::shared_ptr<Responder> target;
  std::shared_ptr<MenuItem> sender;
};

class MenuTest : public ::testing::Test {
 protected:
  MenuTest() {
    Menu::setActionSender([this](std::string_view action, const std::shared_ptr<Responder>& target,
                                 const std::any& sender) {
      sent.push_back({std::string(action), target, std::any_cast<std::shared_ptr<MenuItem>>(sender)});
      // Returning true reports the action as handled, although nothing ran.
      return true;
    });
    Menu::setTargetFinder([this](std::string_view action) -> std::shared_ptr<Responder> {
      // The map is keyed by std::string and has no transparent comparison, so the view has to be
      // turned into a string for the lookup.
      auto found = chain.find(std::string(action));
      return found == chain.end() ? nullptr : found->second;
    });
  }
  // Both hooks hold this fixture's address and are static, so leaving them installed would let a
  // later test call into a destroyed object.
  ~MenuTest() override {
    Menu::setActionSender({});
    Menu::setTargetFinder({});
  }

  // A missing action is nullopt, not an empty string; an empty key means the item has no key
  // equivalent.
  static std::shared_ptr<MenuItem> item(std::string title, std::optional<std::string> action = std::nullopt,
                                        std::string key = {}) {
    return std::make_shared<MenuItem>(std::move(title), std::move(action), std::move(key));
  }
  static std::shared_ptr<MenuItem> itemWithSubmenu(std::string title, const std::shared_ptr<Menu>& submenu) {
    auto holder = item(std::move(title));
    holder->setSubmenu(submenu);
    return holder;
  }
  static Event keyDown(std::string characters, ModifierFlags modifiers) {
    Event event;
    event.type = EventType::keyDown;
    // Copied here because the next line moves the parameter away; in the opposite order this field
    // could end up empty. Both fields get the same text, so a shifted letter must be passed in as
    // typed, such as "Z".
    event.characters = characters;
    event.charactersIgnoringModifiers = std::move(characters);
    event.modifierFlags = modifiers;
    return event;
  }

  std::vector<SentAction> sent;
  /// The responder the chain offers for an action sent without a target.
  std::map<std::string, std::shared_ptr<Responder>> chain;
};

TEST_F(MenuTest, ItemsFormATreeOfMenusAndSubmenus) {
  auto main = std::make_shared<Menu>("Main");
  auto edit = std::make_shared<Menu>("Edit");
  auto speech = std::make_shared<Menu>("Speech");
  auto copy = item("Copy", "copy:", "c");
  auto paste = item("Paste", "paste:", "v");
  copy->setTag(7);
  // Paste goes in first and Copy is then inserted at 0, which pushes Paste to 1. With the
  // separator and the Speech holder the order is Copy, Paste, separator, Speech.
  edit->addItem(paste);
  edit->insertItem(copy, 0);
  edit->addItem(MenuItem::separatorItem());
  edit->addItem(itemWithSubmenu("Speech", speech));
  main->addItem(itemWithSubmenu("Edit", edit));

  EXPECT_EQ(edit->numberOfItems(), 4u);
  EXPECT_EQ(edit->indexOfItem(*copy), 0u);
  EXPECT_EQ(edit->indexOfItem(*paste), 1u);
  // The search covers a menu's own items only: Copy sits in Edit, one level below Main, so Main
  // has no index for it.
  EXPECT_EQ(main->indexOfItem(*copy), std::nullopt);
  EXPECT_EQ(edit->itemWithTitle("Paste"), paste);
  EXPECT_EQ(edit->itemWithTitle("Cut"), nullptr);
  EXPECT_EQ(edit->itemWithTag(7), copy);
  EXPECT_TRUE(edit->items()[2]->isSeparatorItem());
  EXPECT_EQ(copy->menu(), edit);
  // A submenu's parent is found through the item that holds it: the "Edit" holder lies in Main, so
  // Main is Edit's supermenu.
  EXPECT_EQ(edit->supermenu(), main);
  EXPECT_EQ(speech->supermenu(), edit);
  EXPECT_EQ(main->supermenu(), nullptr);

  // An item or a menu has one place only, and no menu ends up inside itself.
  EXPECT_THROW(main->addItem(copy), std::invalid_argument);
  // Edit holds four items, so index 5 lies beyond even the slot after the last one.
  EXPECT_THROW(edit->insertItem(item("Late"), 5), std::invalid_argument);
  EXPECT_THROW(edit->addItem(nullptr), std::invalid_argument);
  EXPECT_THROW(item("Again")->setSubmenu(speech), std::invalid_argument);
  // Main holds Edit and Edit holds Speech, so Main under Speech would close a ring. The new holder
  // can take Main while it stands alone; the refusal comes when it is added to Speech.
  EXPECT_THROW(speech->addItem(itemWithSubmenu("Loop", main)), std::invalid_argument);
  auto inner = item("Inner");
  speech->addItem(inner);
  // The same ring attempted from the other side: the item is already in Speech, so here setSubmenu
  // has to notice it. The next check shows that the refused call left no submenu behind.
  EXPECT_THROW(inner->setSubmenu(main), std::invalid_argument);
  EXPECT_EQ(inner->submenu(), nullptr);
  EXPECT_EQ(edit->numberOfItems(), 4u);

  // Letting go of items and submenus frees their place.
  edit->removeItem(copy);
  edit->removeItem(copy);  // no longer there: nothing happens
  EXPECT_EQ(copy->menu(), nullptr);
  EXPECT_EQ(edit->itemWithTag(7), nullptr);
  main->addItem(copy);
  EXPECT_EQ(copy->menu(), main);
  // With Copy removed, Edit is Paste, separator, Speech, so index 2 is now the Speech holder and
  // no longer the separator.
  edit->items()[2]->setSubmenu(nullptr);
  EXPECT_EQ(speech->supermenu(), nullptr);
  main->addItem(itemWithSubmenu("Speech", speech));
  EXPECT_EQ(speech->supermenu(), main);
  main->removeAllItems();
  EXPECT_EQ(copy->menu(), nullptr);
  // Edit lost its supermenu because the item holding it left Main.
  EXPECT_EQ(edit->supermenu(), nullptr);

  auto loose = item("Loose");
  {
    // The block is the menu's only owner, so the menu dies at the brace while `loose` lives on. An
    // item therefore does not keep its menu alive, and must report null afterwards.
    auto gone = std::make_shared<Menu>("Gone");
    gone->addItem(loose);
  }
  EXPECT_EQ(loose->menu(), nullptr);
  main->addItem(loose);  // free again once its menu is gone
  EXPECT_EQ(loose->menu(), main);
}

TEST_F(MenuTest, UpdatingEnablesItemsAsTheirTargetOrTheChainDecides) {
  auto refuses = std::make_shared<Target>(std::vector<std::string>{"refused:"}, false);
  auto allows = std::make_shared<Target>(std::vector<std::string>{"allowed:", "chained:"}, true);
  auto silent = std::make_shared<Target>(std::vector<std::string>{"silent:"});
  // One responder serves both routes: "allowed:" reaches it as an explicit target, "chained:" only
  // through the target finder.
  chain["chained:"] = allows;

  struct Case {
    std::string title;
    std::optional<std::string> action;
    std::shared_ptr<Responder> target;
    bool enabled;
  };
  const std::vector<Case> cases{
      {"no action", std::nullopt, nullptr, false},
      {"target validates no", "refused:", refuses, false},
      {"target validates yes", "allowed:", allows, true},
      {"target without an opinion", "silent:", silent, true},
      {"target does not answer", "copy:", allows, false},
      {"chain answers and validates", "chained:", nullptr, true},
      {"nothing in the chain answers", "unknown:", nullptr, false},
  };
  auto menu = std::make_shared<Menu>();
  for (const auto& c : cases) {
    auto entry = item(c.title, c.action);
    entry->setTarget(c.target);
    // Each item starts in the state opposite to the expected one, so a case passes only if
    // update() really changes it.
    entry->setEnabled(!c.enabled);
    menu->addItem(entry);
  }
  // This item has no action, like the first case that ends up disabled; having a submenu is what
  // makes it enabled.
  auto withSubmenu = itemWithSubmenu("submenu without action", std::make_shared<Menu>());
  withSubmenu->setEnabled(false);
  menu->addItem(withSubmenu);

  menu->update();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(menu->items()[i]->isEnabled(), cases[i].enabled) << cases[i].title;
  }
  EXPECT_TRUE(withSubmenu->isEnabled());
  // A single update must ask the refusing target exactly once, and only about its own item at
  // index 1.
  EXPECT_EQ(refuses->validated, std::vector<const MenuItem*>{menu->items()[1].get()});
  EXPECT_TRUE(allows->performed.empty());  // validating sends nothing

  // Without auto-enabling the items keep what was set.
  menu->setAutoenablesItems(false);
  // Both states contradict what auto-enabling would decide: item 0 has no action and would be
  // disabled, item 2 is allowed by its target and would be enabled.
  menu->items()[0]->setEnabled(true);
  menu->items()[2]->setEnabled(false);
  menu->update();
  EXPECT_TRUE(menu->items()[0]->isEnabled());
  EXPECT_FALSE(menu->items()[2]->isEnabled());
}

TEST_F(MenuTest, KeyEquivalentsMatchTheKeyAndExactlyTheModifiers) {
  using enum ModifierFlags;
  // `key` and `mask` configure the item; `typed` and `held` make up the key event.
  struct Case {
    std::string key;
    ModifierFlags mask;
    std::string typed;
    ModifierFlags held;
    bool matches;
  };
  // The held modifiers, without caps lock, must equal the mask, with shift added for an upper-case
  // key. Key "Z" with command thus needs shift and command: a typed "z" with both matches, with
  // command alone it does not. Letter case is not compared beyond that, as "z" with shift and
  // command matches a typed "Z".
  const std::vector<Case> cases{
      {"z", command, "z", command, true},
      {"z", command, "z", command | capsLock, true},  // caps lock is no modifier here
      {"z", command, "z", shift | command, false},
      {"z", shift | command, "Z", shift | command, true},
      {"Z", command, "z", shift | command, true},  // an upper-case key implies shift
      {"Z", command, "z", command, false},
      {"h", option | command, "h", option | command, true},
      {"h", option | command, "h", command, false},
      {"f", control | command, "f", control | command, true},
      {"q", command, "w", command, false},
      {"", command, "", command, false},  // no key equivalent, no characters
      {"", none, "a", none, false},
      {"a", command, "", command, false},
  };
  auto target = std::make_shared<Target>(std::vector<std::string>{"act:"});
  for (const auto& c : cases) {
    auto menu = std::make_shared<Menu>();
    auto entry = item("Item", "act:", c.key);
    entry->setKeyEquivalentModifierMask(c.mask);
    entry->setTarget(target);
    menu->addItem(entry);
    // The log belongs to the fixture and outlives each round, so it is emptied to let the count
    // below stand for this case alone.
    sent.clear();
    EXPECT_EQ(menu->performKeyEquivalent(keyDown(c.typed, c.held)), c.matches)
        << "key \"" << c.key << "\" typed \"" << c.typed << "\"";
    // The returned value and the sending must agree: a match sends once, a miss sends nothing.
    EXPECT_EQ(sent.size(), c.matches ? 1u : 0u);
  }
}

TEST_F(MenuTest, AKeyEquivalentChoosesTheFirstEnabledVisibleItemAlsoInSubmenus) {
  auto edit = std::make_shared<Menu>("Edit");
  auto undo = item("Undo", "undo:", "z");
  auto redo = item("Redo", "redo:", "z");
  // Undo and Redo share the key "z", so only the mask tells them apart.
  redo->setKeyEquivalentModifierMask(ModifierFlags::shift | ModifierFlags::command);
  auto hiddenPaste = item("Paste hidden", "paste:", "v");
  hiddenPaste->setHidden(true);
  auto disabledCopy = item("Copy disabled", "refused:", "c");  // the chain refuses it
  auto copy = item("Copy", "copy:", "c");
  // The order matters: Undo comes before Redo and the refused Copy before the usable one, so the
  // search must pass over an earlier item with the same key.
  for (const auto& entry : {undo, redo, hiddenPaste, disabledCopy, copy}) edit->addItem(entry);
  auto hiddenMenu = std::make_shared<Menu>();
  hiddenMenu->addItem(item("Secret", "secret:", "s"));
  auto main = std::make_shared<Menu>("Main");
  main->addItem(item("Quit", "terminate:", "q"));
  main->addItem(itemWithSubmenu("Edit", edit));
  auto hiddenHolder = itemWithSubmenu("Hidden", hiddenMenu);
  hiddenHolder->setHidden(true);
  main->addItem(hiddenHolder);

  auto app = std::make_shared<Target>(std::vector<std::string>{"undo:", "redo:", "copy:", "paste:", "secret:"});
  auto refuses = std::make_shared<Target>(std::vector<std::string>{"refused:"}, false);
  // The hidden items' actions are answered as well, so when their keys fail below it is because of
  // hiding and not for want of a target.
  for (const char* action : {"undo:", "redo:", "copy:", "paste:", "secret:", "terminate:"}) chain[action] = app;
  chain["refused:"] = refuses;

  EXPECT_TRUE(main->performKeyEquivalent(keyDown("z", ModifierFlags::shift | ModifierFlags::command)));
  EXPECT_TRUE(main->performKeyEquivalent(keyDown("c", ModifierFlags::command)));
  EXPECT_FALSE(main->performKeyEquivalent(keyDown("v", ModifierFlags::command)));
  EXPECT_FALSE(main->performKeyEquivalent(keyDown("s", ModifierFlags::command)));
  Event keyUp = keyDown("q", ModifierFlags::command);
  keyUp.type = EventType::keyUp;
  EXPECT_FALSE(main->performKeyEquivalent(keyUp));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].action, "redo:");
  EXPECT_EQ(sent[0].sender, redo);
  EXPECT_EQ(sent[0].target, nullptr);  // along the chain
  EXPECT_EQ(sent[1].action, "copy:");
  EXPECT_EQ(sent[1].sender, copy);
  // The test never calls update() itself, so the key search must have validated the submenu's
  // items before choosing.
  EXPECT_FALSE(disabledCopy->isEnabled());

  // A menu that does not auto-enable keeps a disabled item from its key.
  edit->setAutoenablesItems(false);
  // The chain still answers "undo:", so with auto-enabling on the item would be enabled again
  // before the key is matched.
  undo->setEnabled(false);
  EXPECT_FALSE(main->performKeyEquivalent(keyDown("z", ModifierFlags::command)));
  EXPECT_EQ(sent.size(), 2u);
}

TEST_F(MenuTest, ChoosingAnItemSendsItsActionToItsTargetWithTheItemAsSender) {
  auto target = std::make_shared<Target>(std::vector<std::string>{"open:"});
  auto menu = std::make_shared<Menu>();
  auto open = item("Open", "open:");
  open->setTarget(target);
  menu->addItem(open);
  menu->addItem(item("Inert"));
  menu->addItem(MenuItem::separatorItem());

  menu->performActionForItemAtIndex(0);
  menu->performActionForItemAtIndex(1);  // no action: disabled, nothing sent
  menu->performActionForItemAtIndex(2);
  // The menu has three items, so 3 is the first index out of range.
  EXPECT_THROW(menu->performActionForItemAtIndex(3), std::out_of_range);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].action, "open:");
  // An explicit target is handed to the sender as it is, whereas an item without one is sent with
  // null.
  EXPECT_EQ(sent[0].target, target);
  EXPECT_EQ(sent[0].sender, open);

  // Without an application's sender the action still reaches an explicit
  // target that answers it.
  Menu::setActionSender({});
  menu->performActionForItemAtIndex(0);
  // Exactly one entry: the first choice of this item went to the fixture's sender, which ran no
  // handler, and only the second reached the target.
  EXPECT_EQ(target->performed, std::vector<std::string>{"open:"});
  EXPECT_EQ(target->senders, std::vector<std::shared_ptr<MenuItem>>{open});
}

TEST_F(MenuTest, AHiddenItemAnswersItsKeyOnlyWhenItAllowsItAndAHeaderSendsNothing) {
  auto app = std::make_shared<Target>(std::vector<std::string>{"paste:", "find:", "head:"});
  for (const char* action : {"paste:", "find:", "head:"}) chain[action] = app;
  auto paste = item("Paste", "paste:", "v");
  paste->setHidden(true);
  auto find = item("Find", "find:", "f");
  find->setHidden(true);
  find->setAllowsKeyEquivalentWhenHidden(true);
  auto inner = std::make_shared<Menu>();
  auto deep = item("Deep", "find:", "d");
  // The item itself is visible and both it and its holder allow keys while hidden, so only the
  // hidden holder can explain why "d" fails.
  deep->setAllowsKeyEquivalentWhenHidden(true);
  inner->addItem(deep);
  auto holder = itemWithSubmenu("Holder", inner);
  holder->setHidden(true);
  holder->setAllowsKeyEquivalentWhenHidden(true);  // a hidden submenu stays closed to keys
  auto header = MenuItem::sectionHeader("Section");
  // The header gets an action the chain answers and a key, so being a header is the only thing
  // left to keep it from sending.
  header->setAction("head:");
  header->setKeyEquivalent("h");
  auto menu = std::make_shared<Menu>();
  for (const auto& entry : {paste, find, holder, header}) menu->addItem(entry);

  EXPECT_FALSE(menu->performKeyEquivalent(keyDown("v", ModifierFlags::command)));
  EXPECT_TRUE(menu->performKeyEquivalent(keyDown("f", ModifierFlags::command)));
  EXPECT_FALSE(menu->performKeyEquivalent(keyDown("d", ModifierFlags::command)));
  // The result is not checked; the count below covers both attempts on the header, by key and by
  // index 3.
  menu->performKeyEquivalent(keyDown("h", ModifierFlags::command));
  menu->performActionForItemAtIndex(3);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].sender, find);
  EXPECT_TRUE(header->isSectionHeader());
  EXPECT_EQ(header->title(), "Section");
}

/// Records what the menus tell, as "menu <title>" and "item <title>".
class RecordingMenuObserver : public MenuObserver {
 public:
  // The title is copied at the time of the call, so a later rename leaves earlier entries alone;
  // the order of "File" and "Files" below relies on this.
  void menuDidChange(Menu& menu) override { told.push_back("menu " + menu.title()); }
  void menuItemDidChange(MenuItem& item) override { told.push_back("item " + item.title()); }
  std::vector<std::string> told;
};

TEST_F(MenuTest, TheInstalledObserverHearsEachChangeOfItemsTitlesAndSubmenusOnce) {
  auto observer = std::make_shared<RecordingMenuObserver>();
  MenuObserver::install(observer);
  auto menu = std::make_shared<Menu>("Main");
  auto file = item("File");
  auto submenu = std::make_shared<Menu>("Sub");
  menu->addItem(file);
  menu->insertItem(item("Edit"), 0);
  file->setSubmenu(submenu);
  file->setSubmenu(submenu);  // unchanged: nothing told
  file->setTitle("Files");
  file->setTitle("Files");
  file->setHidden(true);
  file->setHidden(true);
  menu->setTitle("Top");
  menu->setTitle("Top");
  menu->removeItem(file);
  menu->removeItem(file);  // not in the menu any more
  // The item "Edit" is still in the menu, so this call is a real change and is told once.
  menu->removeAllItems();
  menu->removeAllItems();  // already empty
  EXPECT_THROW(menu->insertItem(item("Far"), 5), std::invalid_argument);  // refused: nothing told
  // In order: two items added, the submenu set, the item renamed, the item hidden, the menu
  // renamed, the item removed, the rest removed. That makes eight entries, with no trace of the
  // repeated or refused calls.
  const std::vector<std::string> expected{"menu Main",  "menu Main",  "item File", "item Files",
                                          "item Files", "menu Top",   "menu Top",  "menu Top"};
  EXPECT_EQ(observer->told, expected);
  // The observer is installed statically, so it is taken out before the test ends; the addition
  // after this must leave the count at eight.
  MenuObserver::install(nullptr);
  menu->addItem(item("Quiet"));
  EXPECT_EQ(observer->told.size(), expected.size());
}

}  // namespace
}  // namespace platform
