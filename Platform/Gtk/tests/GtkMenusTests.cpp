/*
 * Tests how GTK widgets are made from the menu model: as a menu bar, as a plain GtkMenu and as a
 * pop-up. The tests work the widgets with GTK calls, without fake input, and compare labels,
 * sensitivity, accelerators and markup with the model. A bar's menu is filled when it opens, so
 * widget pointers taken from it must be fetched again after the next opening. Actions run on a
 * later turn of the loop and are recorded in the MenuTarget that the fixture's items share.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Gtk/GtkMenus.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Events/Responder.hpp"
#include "Platform/Menus/Menu.hpp"
#include "TovelTesting/GtkTesting.hpp"

namespace TOVEL_UNITY_ID {

using platform::ControlStateValue;
using platform::DispatchQueue;
using platform::Menu;
using platform::MenuItem;
using platform::ModifierFlags;
using platform::testing::turnUntil;

/// Answers "open:" and "toggle:", and disables "save:" items.
class MenuTarget : public platform::Responder {
 public:
  MenuTarget() {
    // The handlers keep a pointer to a string literal, which outlives the loop, and `this`, so a
    // target must not be copied.
    for (const char* action : {"open:", "toggle:", "save:", "nested:"}) {
      addAction(action, [this, action](const std::any&) { performed.emplace_back(action); });
    }
  }
  // This target gives an answer for every item: false for "save:", true for the rest. action() is
  // optional as well, and an item without an action compares as different and so is allowed.
  std::optional<bool> validateMenuItem(const MenuItem& item) override {
    return item.action() != std::optional<std::string>("save:");
  }
  std::vector<std::string> performed;
};

// Makes an item that reports to `target`. The modifier mask is command unless the caller gives
// another, and it is set even when there is no key.
std::shared_ptr<MenuItem> menuItem(const std::shared_ptr<MenuTarget>& target, std::string title, std::string action,
                                   std::string key = {}, ModifierFlags mask = ModifierFlags::command) {
  auto item = std::make_shared<MenuItem>(std::move(title), std::move(action), std::move(key));
  item->setTarget(target);
  item->setKeyEquivalentModifierMask(mask);
  return item;
}

// Frees the list GTK made but not the widgets, which stay the container's and go with it.
std::vector<GtkWidget*> children(GtkWidget* shell) {
  std::vector<GtkWidget*> found;
  GList* list = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* child = list; child != nullptr; child = child->next) found.push_back(GTK_WIDGET(child->data));
  g_list_free(list);
  return found;
}

// An item such as a separator has no label and gives null, from which no std::string can be made,
// so it is read as empty.
std::string labelOf(GtkWidget* item) {
  const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
  return label != nullptr ? label : "";
}

/// Lets the jobs queued so far run.
void runQueuedJobs() {
  // The marker job is queued behind the others, so those have run when it has.
  bool ran = false;
  DispatchQueue::main().async([&] { ran = true; });
  ASSERT_TRUE(turnUntil([&] { return ran; }));
}

// The model's "File" menu has six items: Open, a separator, Save, Show Sidebar, Hidden and More.
// The hidden one gets no widget, so "More" is at index 5 in the model but at 4 among the widgets.
class GtkMenusTest : public ::testing::Test {
 protected:
  GtkMenusTest() {
    auto file = std::make_shared<Menu>("File");
    file->addItem(menuItem(target, "Open", "open:", "o"));
    file->addItem(MenuItem::separatorItem());
    file->addItem(menuItem(target, "Save", "save:", "S", ModifierFlags::command | ModifierFlags::option));
    auto toggle = menuItem(target, "Show Sidebar", "toggle:", "s", ModifierFlags::control);
    toggle->setState(ControlStateValue::on);
    file->addItem(toggle);
    auto hidden = menuItem(target, "Hidden", "open:");
    hidden->setHidden(true);
    file->addItem(hidden);
    auto more = std::make_shared<Menu>("More");
    more->addItem(menuItem(target, "Nested", "nested:", std::string("\xef\x9c\x80")));  // the up arrow
    auto moreItem = std::make_shared<MenuItem>("More");
    moreItem->setSubmenu(more);
    file->addItem(moreItem);
    auto fileItem = std::make_shared<MenuItem>("File");
    fileItem->setSubmenu(file);
    mainMenu->addItem(fileItem);
  }

  std::shared_ptr<MenuTarget> target = std::make_shared<MenuTarget>();
  std::shared_ptr<Menu> mainMenu = std::make_shared<Menu>("Main");
};

TEST_F(GtkMenusTest, AMenuBarBuildsEachMenuFromTheModelWhenItOpens) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The bar is given a function and not a menu, so it can ask for the main menu whenever it needs
  // it.
  GtkWidget* bar = platform::gtk::newMenuBar([this] { return mainMenu; });
  gtk_container_add(GTK_CONTAINER(window), bar);
  gtk_widget_show_all(window);
  const auto titles = children(bar);
  ASSERT_EQ(titles.size(), 1U);
  EXPECT_EQ(labelOf(titles[0]), "File");

  // Selecting the title opens its menu, and that is when the items are made from the model.
  gtk_menu_item_select(GTK_MENU_ITEM(titles[0]));
  GtkWidget* file = gtk_menu_item_get_submenu(GTK_MENU_ITEM(titles[0]));
  auto items = children(file);
  ASSERT_EQ(items.size(), 5U);  // the hidden item is left out
  EXPECT_EQ(labelOf(items[0]), "Open");
  EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(items[1]));
  EXPECT_EQ(labelOf(items[2]), "Save");
  EXPECT_FALSE(gtk_widget_get_sensitive(items[2]));  // its target said no
  EXPECT_TRUE(gtk_widget_get_sensitive(items[0]));
  // An item whose state is on becomes a check item with its mark set.
  ASSERT_TRUE(GTK_IS_CHECK_MENU_ITEM(items[3]));
  EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(items[3])));
  // The nested menu is checked without being selected, so it has to be filled together with its
  // parent.
  GtkWidget* more = gtk_menu_item_get_submenu(GTK_MENU_ITEM(items[4]));
  ASSERT_NE(more, nullptr);
  ASSERT_EQ(children(more).size(), 1U);
  EXPECT_EQ(labelOf(children(more)[0]), "Nested");

  // Key equivalents are shown as accelerators: Command as Ctrl, Control as
  // Super, Option as Alt, an upper-case letter with Shift.
  struct Shown {
    GtkWidget* item;
    guint key;
    GdkModifierType modifiers;
  };
  // "Save" has the key "S" with Command and Option. GTK is expected to get the lower-case key s,
  // with Control, Alt and an added Shift.
  const Shown shown[] = {
      {items[0], GDK_KEY_o, GDK_CONTROL_MASK},
      {items[2], GDK_KEY_s, static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SHIFT_MASK)},
      {items[3], GDK_KEY_s, GDK_SUPER_MASK},
      {children(more)[0], GDK_KEY_Up, GDK_CONTROL_MASK},
  };
  for (const auto& expected : shown) {
    SCOPED_TRACE(labelOf(expected.item));
    guint key = 0;
    GdkModifierType modifiers{};
    // The accelerator is kept on the label inside the item, so it is read from there and not from
    // the item.
    gtk_accel_label_get_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(expected.item))), &key, &modifiers);
    EXPECT_EQ(key, expected.key);
    EXPECT_EQ(modifiers, expected.modifiers);
  }

  // Opened again, the menu shows the model as it is now.
  mainMenu->items()[0]->submenu()->items()[0]->setTitle("Open Recent");
  gtk_menu_item_deselect(GTK_MENU_ITEM(titles[0]));
  gtk_menu_item_select(GTK_MENU_ITEM(titles[0]));
  // The submenu and its items are fetched anew, because the widgets from the first opening may
  // have been replaced.
  items = children(gtk_menu_item_get_submenu(GTK_MENU_ITEM(titles[0])));
  EXPECT_EQ(labelOf(items[0]), "Open Recent");
  gtk_widget_destroy(window);
}

TEST_F(GtkMenusTest, ActivatingAnItemRunsItsActionOnceOnALaterTurnAndADisabledItemNothing) {
  // The new menu has a floating reference. Sinking it makes the test its owner, which is why the
  // test ends with both a destroy and an unref.
  GtkWidget* menu = g_object_ref_sink(platform::gtk::newGtkMenu(mainMenu->items()[0]->submenu()));
  const auto items = children(menu);
  gtk_menu_item_activate(GTK_MENU_ITEM(items[0]));
  EXPECT_TRUE(target->performed.empty());  // never inside GTK's signal
  ASSERT_TRUE(turnUntil([&] { return !target->performed.empty(); }));
  // The signal is emitted directly, so GTK's own refusal of input to an insensitive item plays no
  // part; the handler has to leave the action alone.
  g_signal_emit_by_name(items[2], "activate");  // "Save", disabled
  // Nothing is expected to happen, so there is no condition to wait for. Emptying the queue gives
  // a wrongly queued "save:" the chance to show.
  runQueuedJobs();
  EXPECT_EQ(target->performed, std::vector<std::string>{"open:"});
  gtk_widget_destroy(menu);
  g_object_unref(menu);
}

TEST_F(GtkMenusTest, APopUpMenuShowsAtItsPointAndTellsWhenItClosed) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 300, 200);
  gtk_widget_show(window);
  ASSERT_TRUE(turnUntil([&] { return gtk_widget_get_mapped(window); }));
  int closed = 0;
  // The callback counts each call, so a menu that reported its closing twice would show as 2 in
  // the check further down.
  GtkWidget* menu = platform::gtk::popUpMenu(mainMenu->items()[0]->submenu(), window, 20, 30, [&] { ++closed; });
  ASSERT_TRUE(turnUntil([&] { return gtk_widget_get_mapped(menu); }));
  gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), children(menu)[3], TRUE);  // "Show Sidebar"
  // Waits for both the closing and the action, and doesn't depend on which of them comes first.
  ASSERT_TRUE(turnUntil([&] { return closed == 1 && !target->performed.empty(); }));
  EXPECT_EQ(target->performed, std::vector<std::string>{"toggle:"});
  runQueuedJobs();
  EXPECT_EQ(closed, 1);
  gtk_widget_destroy(window);

  // Nowhere to show it: it closes at once, on a later turn.
  GtkWidget* unrealized = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  platform::gtk::popUpMenu(mainMenu->items()[0]->submenu(), unrealized, 0, 0, [&] { ++closed; });
  // Still 1 right after the call: the callback must not run inside popUpMenu, only once the loop
  // turns.
  EXPECT_EQ(closed, 1);
  ASSERT_TRUE(turnUntil([&] { return closed == 2; }));
  gtk_widget_destroy(unrealized);
}

TEST_F(GtkMenusTest, HeadersSubtitlesColouredTitlesAndTheMinimumWidthAreShown) {
  auto menu = std::make_shared<Menu>();
  menu->setMinimumWidth(240.4);
  menu->addItem(MenuItem::sectionHeader("Recent <files>"));
  auto subtitled = std::make_shared<MenuItem>("Open");
  subtitled->setSubtitle("~/notes.txt");
  menu->addItem(subtitled);
  auto coloured = std::make_shared<MenuItem>("Red");
  using Run = platform::MenuItemAttributedTitle::Run;
  using Font = platform::MenuItemAttributedTitle::Font;
  // Three runs: red in the menu font, a line break without a colour, and small text in black at
  // half opacity.
  coloured->setAttributedTitle(platform::MenuItemAttributedTitle{
      {Run{"Red", Font::menu, platform::MenuTextColor{1, 0, 0, 1}}, Run{"\n", Font::menu, std::nullopt},
       Run{"& more", Font::small, platform::MenuTextColor{0, 0, 0, 0.5}}}});
  menu->addItem(coloured);
  menu->addItem(std::make_shared<MenuItem>("Plain"));

  GtkWidget* shell = platform::gtk::newGtkMenu(menu);
  g_object_ref_sink(shell);
  int width = 0;
  // Reads the requested size and not the allocated one, so the menu need not be shown. The model's
  // 240.4 becomes a whole 240.
  gtk_widget_get_size_request(shell, &width, nullptr);
  EXPECT_EQ(width, 240);
  const auto items = children(shell);
  ASSERT_EQ(items.size(), 4u);
  // Gives the label's markup source, not the text it displays. The item's child must be a
  // GtkLabel.
  auto markupOf = [](GtkWidget* item) {
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
    return std::string(gtk_label_get_label(GTK_LABEL(label)));
  };
  // A title is plain text, so its angle brackets must be escaped before it goes into markup. Left
  // as they are, they would be read as a tag.
  EXPECT_EQ(markupOf(items[0]), "<b>Recent &lt;files&gt;</b>");
  EXPECT_FALSE(gtk_widget_get_sensitive(items[0]));
  EXPECT_EQ(markupOf(items[1]), "Open\n<small>~/notes.txt</small>");
  // The line break has no colour and the usual font, so it gets no span. An opacity of 0.5 is
  // 127.5 of 255, rounded up to 128, which is 80 in hexadecimal.
  EXPECT_EQ(markupOf(items[2]),
            "<span foreground=\"#ff0000ff\">Red</span>\n<span foreground=\"#00000080\" size=\"small\">&amp; more</span>");
  GtkWidget* red = gtk_bin_get_child(GTK_BIN(items[2]));
  // The text after the markup has been parsed is the title as the user reads it, with the
  // ampersand back in place.
  EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(red))), "Red\n& more");
  EXPECT_EQ(markupOf(items[3]), "Plain");
  gtk_widget_destroy(shell);
  g_object_unref(shell);
}

}  // namespace TOVEL_UNITY_ID
