/*
 * Answers the "tray." calls: each method reads its JSON parameters, acts on a tray held by the
 * shared TrayManager and returns a JSON value. Missing required parameters raise invalidParams,
 * and an id looked up through trayNamed without a match raises executionFailed. Setting an image
 * and popping up a menu suspend, so they read what they need from params before waiting.
 * registerTrayMethods ties the classes to their call names.
 */
#include "TovelRuntimeCore/Methods/Tray/TrayMethods.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/json/object.hpp>

#include "TovelRuntimeCore/Methods/Tray/TrayManager.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethodFrame.hpp"

namespace tovel {

namespace {

using TrayItemRef = std::shared_ptr<TrayManager::TrayItem>;

// Only a missing id is refused here; an empty string passes on to the caller.
std::string trayRequiredId(const boost::json::object* params) {
  auto id = appparams::string(params, "id");
  if (!id) throw NativeMethodError::invalidParams("id is required");
  return std::move(*id);
}

// Returns a shared pointer by value, so the caller's item stays alive even if the tray leaves the
// map while the caller is suspended.
TrayItemRef trayNamed(const std::string& id) {
  const auto& items = TrayManager::shared().trayItems;
  const auto found = items.find(id);
  if (found == items.end()) throw NativeMethodError::executionFailed("Tray not found: " + id);
  return found->second;
}

/// The "id" and the image source, else `invalidParams` "id and image are required".
std::pair<std::string, TrayImageSource> trayIdAndImage(const boost::json::object* params) {
  auto id = appparams::string(params, "id");
  std::optional<TrayImageSource> source;
  // Null params, a missing "image" and one that parseTrayImageSource cannot read all leave the
  // source empty and end in the same error.
  if (const auto* image = params != nullptr ? params->if_contains("image") : nullptr) source = parseTrayImageSource(*image);
  if (!id || !source) throw NativeMethodError::invalidParams("id and image are required");
  return {std::move(*id), std::move(*source)};
}

/// Shared by "tray.setImage" and "tray.setPressedImage".
platform::Async<boost::json::value> traySetButtonImage(const boost::json::object* params, bool pressed) {
  // The first lookup's result is thrown away: it is there so that an unknown id fails before any
  // image is loaded.
  auto [id, source] = trayIdAndImage(params);
  (void)trayNamed(id);
  // Copied out before the wait; params is not touched after it.
  const std::optional<std::string> color = appparams::string(params, "color");
  auto loading = TrayManager::trayImage(std::move(source));
  const std::optional<platform::Image> image = co_await std::move(loading);
  // The tray may have gone, or been made anew, while the image was read.
  const TrayItemRef item = trayNamed(id);
  // When no image could be produced, the button keeps its present one and the call still answers
  // true.
  if (!image) co_return true;
  if (const auto& button = item->statusItem->button()) {
    // The pressed image is the button's alternate image; both kinds get the same styling and
    // optional colour.
    if (pressed) {
      button->setAlternateImage(styledTrayImage(*image, color));
    } else {
      button->setImage(styledTrayImage(*image, color));
    }
    item->refreshInteractionArea();
  }
  co_return true;
}

}  // namespace

// Loads the image first, then creates the tray and answers with its bounds. Unlike the other image
// calls it looks up no existing tray, since the id may be new. An image that failed to load is
// passed on as empty rather than stopping the creation.
platform::Async<boost::json::value> TrayCreateMethod::perform(const boost::json::object* params) {
  auto [id, source] = trayIdAndImage(params);
  const std::optional<std::string> color = appparams::string(params, "color");
  const std::optional<std::string> guid = appparams::string(params, "guid");
  auto loading = TrayManager::trayImage(std::move(source));
  const std::optional<platform::Image> image = co_await std::move(loading);
  auto& manager = TrayManager::shared();
  manager.createTray(id, image, guid, color);
  // These zeros are the answer only if the manager has no tray under the id after createTray.
  boost::json::object bounds{{"x", 0}, {"y", 0}, {"width", 0}, {"height", 0}};
  if (const auto found = manager.trayItems.find(id); found != manager.trayItems.end()) {
    bounds = found->second->boundsDictionary();
  }
  co_return boost::json::object{{"success", true}, {"bounds", std::move(bounds)}};
}

platform::Async<boost::json::value> TrayDestroyMethod::perform(const boost::json::object* params) {
  // The id goes straight to the manager without trayNamed, so this method raises no "Tray not
  // found" itself.
  TrayManager::shared().destroyTray(trayRequiredId(params));
  co_return true;
}

platform::Async<boost::json::value> TraySetImageMethod::perform(const boost::json::object* params) {
  // False selects the normal image, as opposed to the pressed one.
  auto setting = traySetButtonImage(params, false);
  boost::json::value answer = co_await std::move(setting);
  co_return answer;
}

platform::Async<boost::json::value> TraySetPressedImageMethod::perform(const boost::json::object* params) {
  auto setting = traySetButtonImage(params, true);
  boost::json::value answer = co_await std::move(setting);
  co_return answer;
}

platform::Async<boost::json::value> TraySetToolTipMethod::perform(const boost::json::object* params) {
  auto id = appparams::string(params, "id");
  auto toolTip = appparams::string(params, "toolTip");
  // Tests presence, not content: an empty tool tip is accepted and handed to the button.
  if (!id || !toolTip) throw NativeMethodError::invalidParams("id and toolTip are required");
  const TrayItemRef item = trayNamed(*id);
  if (const auto& button = item->statusItem->button()) button->setToolTip(std::move(*toolTip));
  co_return true;
}

// Sets the title in one of three ways: an empty title is set plainly whatever "fontType" says, a
// title with "fontType" becomes an attributed title, and any other is set as plain text.
platform::Async<boost::json::value> TraySetTitleMethod::perform(const boost::json::object* params) {
  auto id = appparams::string(params, "id");
  auto title = appparams::string(params, "title");
  if (!id || !title) throw NativeMethodError::invalidParams("id and title are required");
  const TrayItemRef item = trayNamed(*id);
  if (const auto& button = item->statusItem->button()) {
    if (title->empty()) {
      button->setTitle(std::string());
    } else if (const auto fontType = appparams::string(params, "fontType")) {
      // A "fontType" other than the two names below keeps the menu bar font. For example, the
      // title "12:05" with "monospacedDigit" gets the monospaced digit font, and with "bold" the
      // menu bar font.
      platform::StatusBarTitleFont font = platform::StatusBarTitleFont::menuBar;
      if (*fontType == "monospaced") font = platform::StatusBarTitleFont::monospaced;
      if (*fontType == "monospacedDigit") font = platform::StatusBarTitleFont::monospacedDigit;
      button->setAttributedTitle(platform::StatusBarAttributedTitle{std::move(*title), font});
    } else {
      button->setTitle(std::move(*title));
    }
  }
  // Runs after every title change, and even when there is no button, whereas traySetButtonImage
  // refreshes only after setting an image.
  item->refreshInteractionArea();
  co_return true;
}

platform::Async<boost::json::value> TrayGetTitleMethod::perform(const boost::json::object* params) {
  const TrayItemRef item = trayNamed(trayRequiredId(params));
  const auto& button = item->statusItem->button();
  // A tray without a button reports an empty title instead of an error.
  co_return boost::json::object{{"title", button ? button->title() : std::string()}};
}

platform::Async<boost::json::value> TraySetIgnoreDoubleClickEventsMethod::perform(const boost::json::object* params) {
  const auto id = appparams::string(params, "id");
  const auto ignore = appparams::boolean(params, "ignore");
  // Here !ignore asks whether the value is missing, so an explicit false is accepted and turns the
  // setting off.
  if (!id || !ignore) throw NativeMethodError::invalidParams("id and ignore are required");
  trayNamed(*id)->ignoreDoubleClickEvents = *ignore;
  co_return true;
}

platform::Async<boost::json::value> TrayGetIgnoreDoubleClickEventsMethod::perform(const boost::json::object* params) {
  const TrayItemRef item = trayNamed(trayRequiredId(params));
  // Reads the same field that "tray.setIgnoreDoubleClickEvents" writes on the item.
  co_return boost::json::object{{"ignore", item->ignoreDoubleClickEvents}};
}

platform::Async<boost::json::value> TraySetContextMenuMethod::perform(const boost::json::object* params) {
  const TrayItemRef item = trayNamed(trayRequiredId(params));
  // When dictionaryArray yields no list, setContextMenu drops the stored menu, which is how a
  // caller removes it.
  item->setContextMenu(appparams::dictionaryArray(params, "menu"));
  co_return true;
}

// Answers only after the menu has closed: true if one was shown, false if neither the call nor the
// tray had a menu. A "menu" given here is used once and not stored.
platform::Async<boost::json::value> TrayPopUpContextMenuMethod::perform(const boost::json::object* params) {
  const TrayItemRef item = trayNamed(trayRequiredId(params));
  auto menu = appparams::dictionaryArray(params, "menu");
  const auto x = windowparams::number(params, "x");
  const auto y = windowparams::number(params, "y");
  std::optional<platform::CGPoint> point;
  // Both coordinates are needed; with only x or only y the point stays empty and the menu is shown
  // through the item's own showMenu.
  if (x && y) point = platform::CGPoint(*x, *y);
  auto popping = item->popUpContextMenu(std::move(menu), point);
  const bool shown = co_await std::move(popping);
  co_return shown;
}

platform::Async<boost::json::value> TrayCloseContextMenuMethod::perform(const boost::json::object* params) {
  // Answers true whether or not a menu was open.
  trayNamed(trayRequiredId(params))->closeContextMenus();
  co_return true;
}

platform::Async<boost::json::value> TrayGetBoundsMethod::perform(const boost::json::object* params) {
  // The same dictionary that "tray.create" returns under "bounds".
  co_return trayNamed(trayRequiredId(params))->boundsDictionary();
}

// The strings are the names callers use, so changing one breaks its callers. A new method class
// has to be added here to be reachable through the registry.
void registerTrayMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<TrayCreateMethod>("tray.create"));
  registry.registerMethod(std::make_shared<TrayDestroyMethod>("tray.destroy"));
  registry.registerMethod(std::make_shared<TraySetImageMethod>("tray.setImage"));
  registry.registerMethod(std::make_shared<TraySetPressedImageMethod>("tray.setPressedImage"));
  registry.registerMethod(std::make_shared<TraySetToolTipMethod>("tray.setToolTip"));
  registry.registerMethod(std::make_shared<TraySetTitleMethod>("tray.setTitle"));
  registry.registerMethod(std::make_shared<TrayGetTitleMethod>("tray.getTitle"));
  registry.registerMethod(std::make_shared<TraySetIgnoreDoubleClickEventsMethod>("tray.setIgnoreDoubleClickEvents"));
  registry.registerMethod(std::make_shared<TrayGetIgnoreDoubleClickEventsMethod>("tray.getIgnoreDoubleClickEvents"));
  registry.registerMethod(std::make_shared<TraySetContextMenuMethod>("tray.setContextMenu"));
  registry.registerMethod(std::make_shared<TrayPopUpContextMenuMethod>("tray.popUpContextMenu"));
  registry.registerMethod(std::make_shared<TrayCloseContextMenuMethod>("tray.closeContextMenu"));
  registry.registerMethod(std::make_shared<TrayGetBoundsMethod>("tray.getBounds"));
}

}  // namespace tovel
