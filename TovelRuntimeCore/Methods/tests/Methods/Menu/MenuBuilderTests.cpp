/*
 * Checks how JSON templates become menu items: defaults, kinds, roles, accelerators, colours,
 * icons, titles, share menus and the template kept on the item. The tests go through the one
 * shared ApplicationMenuManager, mostly by way of built(), which parses template text and returns
 * the finished item, and then read that item's properties back. Some state belongs to the process,
 * not to a test: the build flavor, the registered system symbols, the sharing provider and the
 * application's services menu. Tests that change the first three put them back or clear them, so
 * that later tests don't inherit them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Menus/Menu.hpp"
#include "Platform/Menus/SharingService.hpp"
#include "Platform/Values/Data.hpp"
#include "TovelRuntimeCore/Methods/Menu/ApplicationMenuManager.hpp"
#include "TovelRuntimeCore/Methods/Menu/MenuTemplate.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/ImageTesting.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using platform::ControlStateValue;
using platform::ModifierFlags;

// The text must hold a JSON object, since as_object() accepts no other kind of value. The item
// comes back as soon as it is built, which for an icon read from a file is before its image is
// there.
std::shared_ptr<platform::MenuItem> built(const std::string& templateText) {
  return ApplicationMenuManager::shared()->buildMenuItem(json::parse(templateText).as_object());
}

// Wraps a freshly encoded one-colour PNG in a base64 data URL, so that an icon test needs neither
// a file nor a server.
std::string pngDataURL(std::size_t width, std::size_t height, platform::testing::RGBA colour) {
  return "data:image/png;base64," +
         platform::Data::fromString(platform::testing::solidPNG(width, height, colour)).base64EncodedString();
}

// Compares identity, not equality of content: the item must point at the shared manager itself.
// The cast only brings both pointers to the same type.
bool targetsManager(const platform::MenuItem& item) {
  return item.target() == std::static_pointer_cast<platform::Responder>(ApplicationMenuManager::shared());
}

/// The flavor of the process for one test, put back afterwards.
class ScopedMenuFlavor {
 public:
  // The old flavor is copied in the initializer, which runs before the body overwrites it. With
  // both in the body in the wrong order, the destructor would put back the test's own flavor.
  explicit ScopedMenuFlavor(pelmora::BuildFlavor flavor) : saved_(pelmora::BuildFlavor::unsafeCurrent) {
    pelmora::BuildFlavor::unsafeCurrent = flavor;
  }
  ~ScopedMenuFlavor() { pelmora::BuildFlavor::unsafeCurrent = saved_; }

 private:
  // Optional, because the process may have no flavor set, and that state has to be restored as
  // well.
  std::optional<pelmora::BuildFlavor> saved_;
};

/// A sharing service that records what it was handed.
class RecordingSharingService final : public platform::SharingService {
 public:
  explicit RecordingSharingService(std::string title) : title_(std::move(title)) {}
  std::string menuItemTitle() const override { return title_; }
  // Appends one list per call, so the size of `performed` tells how often the service was chosen
  // and its entries tell with what.
  void performWithItems(const std::vector<platform::SharingItem>& items) override { performed.push_back(items); }
  std::vector<std::vector<platform::SharingItem>> performed;

 private:
  std::string title_;
};

// Gives the two kinds of item different prefixes, so that a text which happens to look like a URL
// can't pass for one in a comparison. std::get throws if the item holds neither kind.
std::string sharingItemText(const platform::SharingItem& item) {
  if (const auto* text = std::get_if<std::string>(&item)) return "text:" + *text;
  return "url:" + std::get<platform::URL>(item).absoluteString();
}

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST(MenuBuilderTest, MissingOrMistypedKeysTakeTheirDefaults) {
  // An empty template and one with a wrong type under its keys must give the same item. A
  // commandId of 1.5 counts as mistyped because it is no whole number, and a number under
  // "visible" isn't read as a truth value, so 0 doesn't hide the item.
  for (const char* text : {R"({})", R"({"type": 3, "label": null, "commandId": 1.5, "enabled": "no",
                                     "visible": 0, "accelerator": 7, "role": false, "submenu": [1]})"}) {
    SCOPED_TRACE(text);
    const auto item = built(text);
    EXPECT_EQ(item->title(), "");
    EXPECT_TRUE(item->isEnabled());
    EXPECT_FALSE(item->isHidden());
    EXPECT_EQ(item->tag(), 0);
    EXPECT_EQ(item->keyEquivalent(), "");
    EXPECT_TRUE(item->allowsKeyEquivalentWhenHidden());
    EXPECT_EQ(item->action(), "menuItemClicked:");
    EXPECT_TRUE(targetsManager(*item));
    EXPECT_EQ(item->submenu(), nullptr);
    EXPECT_FALSE(item->isSeparatorItem());
  }

  // For a separator only "visible" has an effect here: the label and commandId are dropped, and no
  // template is kept as its represented object.
  const auto separator = built(R"({"type": "separator", "visible": false, "label": "x", "commandId": 4})");
  EXPECT_TRUE(separator->isSeparatorItem());
  EXPECT_TRUE(separator->isHidden());
  EXPECT_EQ(separator->tag(), 0);
  EXPECT_FALSE(separator->representedObject().has_value());
  // The type is matched by exact case, so "Separator" is an unknown type and gives an ordinary
  // item with its label. Roles differ: they are matched whatever their case.
  const auto capital = built(R"({"type": "Separator", "label": "x"})");
  EXPECT_FALSE(capital->isSeparatorItem());
  EXPECT_EQ(capital->title(), "x");

  // A commandId written as 7.0 is accepted, since its value is whole, and becomes the tag 7.
  const auto full = built(R"({"label": "Open", "commandId": 7.0, "enabled": false, "visible": false,
                              "acceleratorWorksWhenHidden": false, "accelerator": ""})");
  EXPECT_EQ(full->title(), "Open");
  EXPECT_EQ(full->tag(), 7);
  EXPECT_FALSE(full->isEnabled());
  EXPECT_TRUE(full->isHidden());
  EXPECT_FALSE(full->allowsKeyEquivalentWhenHidden());
  EXPECT_EQ(full->keyEquivalentModifierMask(), ModifierFlags::none);  // set although empty
}

TEST(MenuBuilderTest, KindsSetStateHeadersAndPalettes) {
  struct Case {
    const char* text;
    ControlStateValue state;
  };
  // "checked" counts only for the types checkbox and radio. The last case has no type, so its
  // state stays off although "checked" is true.
  for (const Case& c : {Case{R"({"type": "checkbox"})", ControlStateValue::off},
                        Case{R"({"type": "checkbox", "checked": true})", ControlStateValue::on},
                        Case{R"({"type": "radio", "checked": true})", ControlStateValue::on},
                        Case{R"({"checked": true})", ControlStateValue::off}}) {
    EXPECT_EQ(built(c.text)->state(), c.state) << c.text;
  }

  // A header can't be clicked, so it gets neither action nor target, and the "copy" role in its
  // template changes nothing. Its submenu is still built.
  const auto header = built(R"({"type": "header", "label": "Recent", "role": "copy",
                                "submenu": [{"label": "a"}]})");
  EXPECT_TRUE(header->isSectionHeader());
  EXPECT_EQ(header->title(), "Recent");
  EXPECT_EQ(header->action(), std::nullopt);
  EXPECT_EQ(header->target(), nullptr);
  ASSERT_NE(header->submenu(), nullptr);
  EXPECT_EQ(header->submenu()->items().at(0)->title(), "a");

  // The palette style belongs to the submenu of the palette item alone. The menu below "blue", one
  // level deeper, goes back to the regular style, and its entries report clicks to the manager as
  // usual.
  const auto palette = built(R"({"type": "palette", "submenu": [{"label": "red"}, {"label": "blue",
                                 "submenu": [{"label": "deep"}]}]})");
  ASSERT_NE(palette->submenu(), nullptr);
  EXPECT_EQ(palette->submenu()->presentationStyle(), platform::MenuPresentationStyle::palette);
  EXPECT_FALSE(palette->submenu()->autoenablesItems());
  const auto& nested = palette->submenu()->items().at(1)->submenu();
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(nested->presentationStyle(), platform::MenuPresentationStyle::regular);
  EXPECT_TRUE(targetsManager(*nested->items().at(0)));

  // buildMenu turns a list of templates into a menu with one item per entry, in order. Automatic
  // enabling must be off, or the menu could override the "enabled" value that a template gives.
  const auto menu = ApplicationMenuManager::shared()->buildMenu(
      std::vector<json::object>{json::object{{"label", "a"}}, json::object{{"type", "separator"}}});
  EXPECT_FALSE(menu->autoenablesItems());
  ASSERT_EQ(menu->numberOfItems(), 2u);
  EXPECT_TRUE(menu->items()[1]->isSeparatorItem());
}

TEST(MenuBuilderTest, RolesGiveStandardActionsOrClickReports) {
  struct Case {
    const char* role;
    std::optional<std::string> action;
    bool toManager;
  };
  // "Copy" shows that the case of a role doesn't matter. Roles such as "quit" and "reload" are
  // known by name yet give no standard action: like an unknown role, they are reported to the
  // manager as clicks. "ShareMenu" joins them here, where the template has nothing but a label;
  // the share test below adds a submenu or a sharing item and gets a menu instead.
  for (const Case& c : {Case{"Copy", "copy:", false}, Case{"pasteAndMatchStyle", "pasteAsPlainText:", false},
                        Case{"showAllTabs", "toggleTabOverview:", false}, Case{"about", "orderFrontStandardAboutPanel:", false},
                        Case{"hideOthers", "hideOtherApplications:", false}, Case{"quit", "menuItemClicked:", true},
                        Case{"reload", "menuItemClicked:", true}, Case{"no such role", "menuItemClicked:", true},
                        Case{"ShareMenu", "menuItemClicked:", true}}) {
    SCOPED_TRACE(c.role);
    const auto item = built(json::serialize(json::object{{"role", c.role}, {"label", "L"}}));
    EXPECT_EQ(item->action(), c.action);
    EXPECT_EQ(targetsManager(*item), c.toManager);
    // A standard action has no target of its own, which leaves it to the responder chain to find
    // one. With the manager as target the action would never get to the view that should copy or
    // paste.
    if (!c.toManager) {
      EXPECT_EQ(item->target(), nullptr);
    }
    EXPECT_EQ(item->title(), "L");  // no role gives a title of its own
  }

  // The services role makes an empty-handed item useful by giving it a submenu titled after its
  // label and handing the same menu object to the application as its services menu. The identity
  // check matters, because a copy would not be the menu the application holds.
  const auto services = built(R"({"role": "services", "label": "Services"})");
  ASSERT_NE(services->submenu(), nullptr);
  EXPECT_EQ(services->submenu()->title(), "Services");
  EXPECT_EQ(platform::Application::shared()->servicesMenu(), services->submenu());
  // A submenu in the template wins over the one the role would supply.
  const auto replaced = built(R"({"role": "services", "submenu": [{"label": "own"}]})");
  EXPECT_EQ(replaced->submenu()->items().at(0)->title(), "own");

  // Unlike the standard roles above, this one has a target, and that target must answer to the
  // action. MenuMethodsTests follows the same role through to an emptied list.
  const auto recent = built(R"({"role": "clearRecentDocuments"})");
  EXPECT_EQ(recent->action(), "clearRecentDocuments:");
  ASSERT_NE(recent->target(), nullptr);
  EXPECT_TRUE(recent->target()->respondsToAction("clearRecentDocuments:"));
}

TEST(MenuBuilderTest, TheDeveloperToolsRoleFollowsTheBuildFlavor) {
  struct Case {
    pelmora::BuildFlavor flavor;
    std::optional<std::string> action;
    bool shown;
  };
  // Development reports the role as an ordinary click, and internal sends it to the manager under
  // an action of its own. In staging and production the item is still returned, but without an
  // action, disabled and hidden.
  for (const Case& c : {Case{pelmora::BuildFlavor::development, "menuItemClicked:", true},
                        Case{pelmora::BuildFlavor::internal, "toggleDeveloperToolsMenuItemClicked:", true},
                        Case{pelmora::BuildFlavor::staging, std::nullopt, false},
                        Case{pelmora::BuildFlavor::production, std::nullopt, false}}) {
    SCOPED_TRACE(std::string(c.flavor.rawValue()));
    // Must exist before the item is built, because the flavor is read while building. It ends with
    // the loop's turn, so the next case starts from the saved flavor.
    ScopedMenuFlavor flavor(c.flavor);
    // The template asks for an enabled, visible item, so the staging and production cases prove
    // that the flavor overrides both keys.
    const auto item = built(R"({"role": "toggleDevTools", "enabled": true, "visible": true})");
    EXPECT_EQ(item->action(), c.action);
    EXPECT_EQ(item->isEnabled(), c.shown);
    EXPECT_EQ(item->isHidden(), !c.shown);
    EXPECT_EQ(targetsManager(*item), c.shown);
  }
}

TEST(MenuBuilderTest, AcceleratorsGiveAKeyAndAModifierMask) {
  struct Case {
    std::string text;
    std::string key;
    ModifierFlags mask;
  };
  const ModifierFlags command = ModifierFlags::command;
  // The text is split at "+", and the parts are trimmed and matched without regard to case.
  // Modifiers add up in the mask, while a later key replaces an earlier one: "Cmd+A+B" gives "b".
  // Unknown words are skipped, as in "Hyper+K". "Cmd++" has only empty parts after "Cmd" and so
  // has no key; a plus sign must be written "Plus". Function keys are U+F703 plus their number, so
  // F4 is U+F707 and F1050876 is U+10FFFF. One higher is no character, and the "x" found before it
  // stays.
  const std::vector<Case> cases{
      {"CmdOrCtrl+Shift+Z", "z", command | ModifierFlags::shift},
      {"Alt+F4", "\xEF\x9C\x87", ModifierFlags::option},  // U+F707
      {"Ctrl+Plus", "+", ModifierFlags::control},
      {"Cmd++", "", command},
      {"Cmd+A+B", "b", command},
      {"Hyper+K", "k", ModifierFlags::none},
      {"", "", ModifierFlags::none},
      {" super + meta +\tOption+ESC ", "\x1b", command | ModifierFlags::option},
      {"Control+Return", "\r", ModifierFlags::control},
      {"Cmd+Up", "\xEF\x9C\x80", command},
      {"Cmd+Backspace", "\b", command},
      {"Cmd+Delete", "\x7f", command},
      {"Shift+Space", " ", ModifierFlags::shift},
      {"F1", "\xEF\x9C\x84", ModifierFlags::none},
      {"F0", "\xEF\x9C\x83", ModifierFlags::none},
      {"F1050876", "\xF4\x8F\xBF\xBF", ModifierFlags::none},  // U+10FFFF, the last scalar
      {"Cmd+X+F1050877", "x", command},                      // past the last scalar: the key stays
      {"Cmd+X+F99999999999999999999", "x", command},
      {"Cmd+é", "\xC3\xA9", command},
      {"Cmd+Fn", "", command},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const MenuAccelerator parsed = parseMenuAccelerator(c.text);
    EXPECT_EQ(parsed.keyEquivalent, c.key);
    EXPECT_EQ(parsed.modifierMask, c.mask);
  }
  // Confirms that the builder passes both halves of the parsed accelerator on to the item, which
  // the table above can't show.
  const auto item = built(R"({"accelerator": "CmdOrCtrl+Shift+Z"})");
  EXPECT_EQ(item->keyEquivalent(), "z");
  EXPECT_EQ(item->keyEquivalentModifierMask(), command | ModifierFlags::shift);
}

TEST(MenuBuilderTest, ColoursAreNamesOrHexadecimalSRGB) {
  // Brings a colour to components that can be compared with ==, and keeps "no colour" apart from
  // any real colour.
  const auto components = [](const std::optional<platform::Color>& color) -> std::optional<platform::MenuTextColor> {
    if (!color) return std::nullopt;
    return menuTextColor(*color);
  };
  struct Case {
    std::string text;
    std::optional<platform::MenuTextColor> expected;
  };
  // Names are trimmed and matched in any case. Hexadecimal needs three, six or eight digits, with
  // or without one "#". In the short form a digit stands for itself twice, so "#F00" reads as ff,
  // 00, 00 and red is 255/255 = 1. In the long form the last pair is the opacity: 80 is 128,
  // giving 128/255. Four digits, a second "#" or a letter past f give no colour.
  const std::vector<Case> cases{
      {" Blue ", menuTextColor(platform::Color::systemBlue())},
      {"\nGREY\t", menuTextColor(platform::Color::systemGray())},
      {"secondary", menuTextColor(platform::Color::secondaryLabelColor())},
      {"label", menuTextColor(platform::Color::labelColor())},
      {"#F00", platform::MenuTextColor{1, 0, 0, 1}},
      {"00ff00", platform::MenuTextColor{0, 1, 0, 1}},
      {"#ff000080", platform::MenuTextColor{1, 0, 0, 128 / 255.0}},
      {"#ff00", std::nullopt},
      {"#ggg", std::nullopt},
      {"##fff", std::nullopt},
      {"   ", std::nullopt},
      {"blurple", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(components(menuColor(c.text)), c.expected);
  }
  // Compared by its name, to show that the result is the system's dynamic colour and not a fixed
  // set of components.
  EXPECT_EQ(menuColor("mint")->colorNameComponent(), "systemMintColor");
}

TEST(MenuBuilderTest, IconsAreDrawnAtSixteenPointsTintedOrLoggedWhenUnreadable) {
  // Has to be in place before the first icon is built, since the counts further down cover what
  // was logged during the whole test.
  pelmora::testing::LogCapture logs;
  const std::string wide = pngDataURL(40, 10, {0, 0, 255, 255});
  const auto plain = built(json::serialize(json::object{{"icon", wide}, {"iconIsTemplate", true}}));
  // A data URL needs no waiting: its image is on the item when the build returns. The 40 by 10
  // picture comes out as a square of 16 points and 16 pixels.
  ASSERT_TRUE(plain->image());
  EXPECT_EQ(plain->image()->size(), (platform::CGSize{16, 16}));
  EXPECT_TRUE(plain->image()->isTemplate());
  ASSERT_NE(plain->image()->cgImage(), nullptr);
  EXPECT_EQ(plain->image()->cgImage()->width(), 16u);
  EXPECT_EQ(platform::testing::pixelAt(*plain->image()->cgImage(), 8, 8), (platform::testing::RGBA{0, 0, 255, 255}));

  // "color" tints the icon when "iconColor" gives none; the tint ends the template.
  for (const char* iconColor : {"", "not a colour"}) {
    json::object itemTemplate{{"icon", wide}, {"iconIsTemplate", true}, {"color", "#f00"}};
    // The first case leaves "iconColor" out of the template altogether, and the second gives one
    // that can't be read. Both must fall back to "color".
    if (*iconColor != '\0') itemTemplate["iconColor"] = iconColor;
    const auto tinted = ApplicationMenuManager::shared()->buildMenuItem(itemTemplate);
    ASSERT_TRUE(tinted->image());
    EXPECT_FALSE(tinted->image()->isTemplate());
    // Blue has turned into opaque red, so the tint replaces the picture's colour instead of mixing
    // with it.
    EXPECT_EQ(platform::testing::pixelAt(*tinted->image()->cgImage(), 3, 3), (platform::testing::RGBA{255, 0, 0, 255}));
  }
  // A readable "iconColor" wins over "color", which then only colours the title.
  const auto ownTint = built(json::serialize(json::object{{"icon", wide}, {"color", "#f00"}, {"iconColor", "#0f0"}}));
  EXPECT_EQ(platform::testing::pixelAt(*ownTint->image()->cgImage(), 3, 3), (platform::testing::RGBA{0, 255, 0, 255}));

  // A symbol of the system is used as it is.
  platform::Image symbol(platform::testing::solidBitmap(30, 30, {1, 2, 3, 255}), platform::CGSize{30, 30});
  // Set to the opposite of the "iconIsTemplate": false below. That the built image is still a
  // template, and still 30 points wide, shows that neither the flag nor the sixteen-point drawing
  // is applied to a symbol.
  symbol.setTemplate(true);
  platform::Image::setSystemSymbol("tovel.test.star", symbol);
  const auto symbolic = built(R"({"icon": "tovel.test.star", "iconIsTemplate": false})");
  // Taken out of the process-wide table before the first assertion, because a failing ASSERT
  // leaves the test at once and would otherwise leave the symbol behind.
  platform::Image::setSystemSymbol("tovel.test.star", std::nullopt);
  ASSERT_TRUE(symbolic->image());
  EXPECT_EQ(symbolic->image()->size(), (platform::CGSize{30, 30}));
  EXPECT_TRUE(symbolic->image()->isTemplate());

  // A file, by path and by file URL: read off the main actor, the image
  // arrives after the item is built.
  platform::testing::TemporaryDirectory folder;
  const auto file = folder.path() / "icon.png";
  platform::testing::writeBytes(file, platform::testing::solidPNG(4, 4, {9, 9, 9, 255}));
  const auto byPath = built(json::serialize(json::object{{"icon", file.string()}}));
  const auto byURL = built(json::serialize(json::object{{"icon", "file://" + file.string()}}));
  // Both items are held by the test while it waits; an item that is let go before its icon arrives
  // gets none.
  platform::testing::runMainUntil([&] { return byPath->image() && byURL->image(); });

  // Covers a different failure with nearly every entry: broken base64, no comma, a type that isn't
  // an image, missing files, a scheme that isn't loaded and an unknown symbol. The last is a PNG
  // header that claims 100000 by 100000 pixels. At four bytes a pixel that would be 40 GB, so it
  // has to be refused on its stated size, before memory is set aside.
  const std::vector<std::string> unreadable{
      "data:image/png;base64,!!!", "data:image/png;base64", "data:text/plain,hello", (folder.path() / "missing.png").string(),
      "file:///nonexistent/icon.png", "ftp://example.test/icon.png", "no such symbol",
      "data:image/png;base64," + platform::Data::fromString(platform::testing::pngHeaderOnly(100000, 100000))
                                     .base64EncodedString()};
  for (const auto& icon : unreadable) {
    SCOPED_TRACE(icon);
    EXPECT_FALSE(built(json::serialize(json::object{{"icon", icon}}))->image());
    // Read straight after the build with no wait, so even a missing file must be reported by the
    // time the item is returned. The message is expected exactly once and carries the icon text
    // unchanged.
    const auto texts = logs.texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Failed to load menu icon: " + icon), 1);
  }
}

TEST(MenuBuilderTest, AColourGivesAnAttributedTitleThatHoldsTheSublabel) {
  using Font = platform::MenuItemAttributedTitle::Font;
  // The colour applies to the label and the line break; the sublabel keeps the secondary label
  // colour and a smaller font.
  const auto blue = menuTextColor(platform::Color::systemBlue());
  const auto two = built(R"({"label": "Open", "sublabel": "Recent file", "color": "blue"})");
  ASSERT_TRUE(two->attributedTitle());
  const auto& runs = two->attributedTitle()->runs;
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0], (platform::MenuItemAttributedTitle::Run{"Open", Font::menu, blue}));
  EXPECT_EQ(runs[1], (platform::MenuItemAttributedTitle::Run{"\n", Font::menu, blue}));
  EXPECT_EQ(runs[2], (platform::MenuItemAttributedTitle::Run{"Recent file", Font::small,
                                                             menuTextColor(platform::Color::secondaryLabelColor())}));
  // The sublabel is already part of the attributed title, so the subtitle must stay empty or the
  // text would appear twice. The plain title is still set for code that looks items up by it.
  EXPECT_EQ(two->subtitle(), "");
  EXPECT_EQ(two->title(), "Open");

  // An empty sublabel adds no second line: the title is "Open" alone, without a trailing line
  // break.
  const auto one = built(R"({"label": "Open", "sublabel": "", "color": "#00f"})");
  ASSERT_TRUE(one->attributedTitle());
  EXPECT_EQ(one->attributedTitle()->string(), "Open");
  EXPECT_EQ(one->subtitle(), "");

  // A colour that can't be read counts as none, and the sublabel then goes to the ordinary
  // subtitle.
  const auto plain = built(R"({"label": "Open", "sublabel": "second line", "color": "#nothex"})");
  EXPECT_FALSE(plain->attributedTitle());
  EXPECT_EQ(plain->subtitle(), "second line");
}

TEST(MenuBuilderTest, AShareMenuOffersTheServicesForItsItemsAndPerformsTheChosenOne) {
  auto mail = std::make_shared<RecordingSharingService>("Mail");
  auto notes = std::make_shared<RecordingSharingService>("Notes");
  std::vector<std::vector<platform::SharingItem>> asked;
  // Stands in for the system's list of services and notes what it was asked about. It refers to
  // local variables of this test, so it must not be called after the test has ended.
  platform::SharingService::installProvider([&](const std::vector<platform::SharingItem>& items) {
    asked.push_back(items);
    return std::vector<std::shared_ptr<platform::SharingService>>{mail, notes};
  });

  // With nothing to share, the submenu is a single disabled placeholder. The template's own
  // submenu is ignored, and the provider isn't asked at all.
  const auto empty = built(R"({"role": "shareMenu", "label": "Share", "submenu": [{"label": "ignored"}]})");
  EXPECT_EQ(empty->action(), std::nullopt);
  ASSERT_NE(empty->submenu(), nullptr);
  ASSERT_EQ(empty->submenu()->numberOfItems(), 1u);
  EXPECT_EQ(empty->submenu()->items()[0]->title(), "(empty)");
  EXPECT_FALSE(empty->submenu()->items()[0]->isEnabled());
  EXPECT_TRUE(asked.empty());

  // Files come before web addresses, whatever the order in the template. An address that can't be
  // parsed is left out alone, while "texts" is lost entirely because of the 5 in it. Two items
  // remain.
  const auto share = built(R"({"role": "sharemenu", "sharingItem": {
      "urls": ["https://example.test/a", "not a url at all %%"], "texts": ["hello", 5],
      "filePaths": ["/tmp/report.pdf"]}})");
  // A list holding another type is ignored as a whole.
  const std::vector<std::string> offered{"url:file:///tmp/report.pdf", "url:https://example.test/a"};
  // The provider is asked once, while the item is built, and not again when the menu is used.
  ASSERT_EQ(asked.size(), 1u);
  std::vector<std::string> seen;
  for (const auto& item : asked[0]) seen.push_back(sharingItemText(item));
  EXPECT_EQ(seen, offered);
  const auto& services = share->submenu();
  ASSERT_EQ(services->numberOfItems(), 2u);
  EXPECT_EQ(services->items()[1]->title(), "Notes");
  EXPECT_EQ(services->items()[1]->action(), "shareMenuItemClicked:");
  // Index 1 is "Notes". Only that service may run, and it must receive both items that were
  // offered to the provider.
  services->performActionForItemAtIndex(1);
  ASSERT_EQ(notes->performed.size(), 1u);
  EXPECT_EQ(notes->performed[0].size(), 2u);
  EXPECT_TRUE(mail->performed.empty());
  performSharingService(*built("{}"));  // not a share item: nothing happens
  // An empty provider replaces the one that refers to this test's variables. There is something to
  // share this time but no service for it, so the menu has no entries, not even the "(empty)"
  // placeholder.
  platform::SharingService::installProvider({});
  EXPECT_EQ(built(R"({"role": "shareMenu", "sharingItem": {"texts": ["x"]}})")->submenu()->numberOfItems(), 0u);
}

TEST(MenuBuilderTest, ItemsKeepTheirWholeTemplateForOtherCodeToFindThem) {
  // The "extra" key has no counterpart among the item's properties, so it can only come back if
  // the whole template is stored, nested values included.
  const auto item = built(R"({"id": "show-tovel-agent-button", "label": "Agent", "extra": {"n": [1, true]}})");
  const auto kept = menuItemTemplate(*item);
  ASSERT_TRUE(kept);
  EXPECT_EQ(json::value(*kept), json::parse(R"({"id": "show-tovel-agent-button", "label": "Agent",
                                                "extra": {"n": [1, true]}})"));
  // The form the windows code reads: a dictionary of the platform's values.
  const auto* reference = std::any_cast<platform::CFTypeRef>(&item->representedObject());
  ASSERT_NE(reference, nullptr);
  const auto dictionary = platform::cfCast<platform::CFDictionary>(*reference);
  ASSERT_TRUE(dictionary);
  EXPECT_EQ(platform::cfCast<platform::CFString>(dictionary->get("id"))->string(), "show-tovel-agent-button");
  // An item that wasn't built from a template has nothing to give back, and asking is no error.
  EXPECT_FALSE(menuItemTemplate(*std::make_shared<platform::MenuItem>("plain")));

  // A parent keeps its entries too, in their order, whatever the builder made of them.
  const std::string nested = R"({"label": "View", "submenu": [{"id": "child", "submenu": [{"label": "deep"}]},
                                  {"type": "separator", "n": 1}], "after": null})";
  const auto parent = built(nested);
  // Boost.JSON compares objects without regard to the order of their keys but arrays in order, so
  // the order proved here is that of the submenu entries. The separator's "n" survives in the
  // parent's copy, though a separator keeps no template itself.
  EXPECT_EQ(json::value(*menuItemTemplate(*parent)), json::parse(nested));
  EXPECT_EQ(json::value(*menuItemTemplate(*parent->submenu()->items()[0])),
            json::parse(R"({"id": "child", "submenu": [{"label": "deep"}]})"));
}

TEST(MenuBuilderTest, DeepAndLargeTemplatesAreBuiltWhole) {
  // Assembled from values and not parsed from text, since the parser of Boost.JSON stops at 32
  // nested levels by default and this template has an object and an array for each of its 500
  // levels.
  json::value deepest = json::object{{"label", "leaf"}};
  for (int depth = 0; depth < 500; ++depth) {
    deepest = json::object{{"label", "level"}, {"submenu", json::array{deepest}}};
  }
  const auto deep = ApplicationMenuManager::shared()->buildMenuItem(deepest.as_object());
  // Follows the first entry down until an item has no submenu. Five hundred steps that end at
  // "leaf" mean that no level was cut off or added.
  std::shared_ptr<platform::MenuItem> walk = deep;
  int levels = 0;
  while (walk->submenu()) {
    walk = walk->submenu()->items().at(0);
    ++levels;
  }
  EXPECT_EQ(levels, 500);
  EXPECT_EQ(walk->title(), "leaf");

  // Checks the other direction, breadth: ten thousand entries that share one accelerator must all
  // become items, so equal shortcuts are neither merged nor refused.
  std::vector<json::object> many(10000, json::object{{"label", "x"}, {"accelerator", "Cmd+K"}});
  EXPECT_EQ(ApplicationMenuManager::shared()->buildMenu(many)->numberOfItems(), 10000u);
}

}  // namespace tovel
