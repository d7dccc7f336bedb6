/*
 * Shows a popup menu for a page, waits until it closes and answers with the item chosen, or with
 * an empty object when there was none. MenuPopupMethod reads the parameters and wraps the work in
 * a body for the menu tracking session; that body builds the menu and awaits showPopup. While the
 * menu is open, showPopup keeps it in the manager's openPopupMenus and its click handler in
 * popupClickHandlers, and takes both out afterwards. MenuClosePopupMethod uses the same list to
 * cancel the menu opened last.
 */
#include "TovelRuntimeCore/Methods/Menu/MenuPopupMethods.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Events/Event.hpp"
#include "Platform/Menus/Menu.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"
#include "TovelRuntimeCore/Methods/Menu/MenuPopupPresentation.hpp"
#include "TovelRuntimeCore/Methods/Menu/MenuTrackingSession.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"

namespace tovel {
namespace {

/// The choice made in one popup.
class PopupSelectionBox {
 public:
  // Stays empty until the click handler runs; an empty commandId is how the popup method tells a
  // menu closed without a choice.
  std::optional<std::int64_t> commandId;
  std::optional<MenuClickEvent> event;
};

/// A parameter that is a JSON number, as a double.
std::optional<double> popupNumber(const boost::json::object* params, std::string_view key) {
  // A missing key, null parameters and a value of another type, such as the string "12", all count
  // as not given, so none of them raises an error.
  const boost::json::value* value = params != nullptr ? params->if_contains(key) : nullptr;
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->to_number<double>();
}

/// A number used as an index: its fraction dropped, held within 64 bits
/// (an index that large is outside any menu, and is refused as such).
std::int64_t popupIndex(double number) {
  const double whole = std::trunc(number);
  // Written as a negated comparison so that NaN, which compares false with everything, also ends
  // here instead of reaching the cast, where it would be undefined behaviour.
  if (!(whole > static_cast<double>(std::numeric_limits<std::int64_t>::min()))) {
    return std::numeric_limits<std::int64_t>::min();
  }
  // The largest 64-bit integer rounds up to 2^63 as a double, so anything below it fits the cast.
  // For example, 2.9 gives 2, -2.9 gives -2 and 1e300 gives the maximum.
  if (!(whole < static_cast<double>(std::numeric_limits<std::int64_t>::max()))) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return static_cast<std::int64_t>(whole);
}

/// The minimum width as the log writes it: shortest form, whole numbers
/// with ".0".
std::string popupWidthText(std::optional<double> width) {
  if (!width) return "nil";
  char buffer[32];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, *width);
  std::string text(buffer, written.ptr);
  // The shortest form of 200.0 is "200", which becomes "200.0". The "e" in the search leaves
  // "1e+30" as it is, and the "n" does the same for "nan" and "inf".
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

// Runs one popup from start to end on the main actor and finishes only after tracking has ended.
// The handler goes in before tracking starts and comes out after it, because its key is the menu's
// bare address, which another menu could have once this one is gone.
platform::Async<void> showPopup(std::shared_ptr<platform::Menu> menu, std::optional<platform::CGPoint> point,
                                std::optional<std::int64_t> positioningItem, std::string coordinateSpace,
                                std::shared_ptr<platform::Window> window, ApplicationMenuManager::ClickHandler onClick) {
  platform::MainActor::assertIsolated();
  const auto& manager = ApplicationMenuManager::shared();
  closeMenuTooltips(window);
  // Read before tracking starts, since the comparison with the buttons held afterwards shows which
  // releases happened while the menu was open.
  const std::uint64_t buttons = platform::Event::pressedMouseButtons();
  if (onClick) manager->popupClickHandlers[menu.get()] = std::move(onClick);
  manager->openPopupMenus.push_back(menu);

  // The popup goes with the window it is shown over.
  const auto over = window ? window : platform::Application::shared()->keyWindow();
  std::optional<platform::NotificationObserverToken> closing;
  auto center = platform::NotificationCenter::defaultCenter();
  if (over) {
    // Weak references, so that the observer keeps neither the window nor the menu alive.
    std::weak_ptr<platform::Window> watched = over;
    std::weak_ptr<platform::Menu> tracked = menu;
    closing = center->addObserver(platform::NotificationName(platform::NSWindowWillCloseNotification), {},
                                  [watched, tracked](const platform::Notification& notification) {
                                    const auto closed = notification.object.shared<platform::Window>();
                                    // The observer is told of other windows closing too, so it
                                    // compares the object itself. The null check matters: without
                                    // it, a notification with no window would equal a watched
                                    // window that is already gone.
                                    if (!closed || closed != watched.lock()) return;
                                    if (const auto open = tracked.lock()) open->cancelTracking();
                                  });
  }

  const auto positioning = menuItemToPosition(*menu, positioningItem);
  const MenuPopupPlacement placement = menuPopupPlacement(point, coordinateSpace, window, positioningItem);
  // Position and item are settled before this call, and the coroutine stays suspended until
  // tracking ends, be it by a choice, a dismissal or cancelTracking.
  auto tracking = menu->popUp(positioning, placement.location, placement.view);
  co_await std::move(tracking);

  if (closing) center->removeObserver(*closing);
  manager->popupClickHandlers.erase(menu.get());
  auto& open = manager->openPopupMenus;
  // Searches from the end, so that with [A, B, A] the last A goes. A reverse iterator's base()
  // points one element further on, hence the step with next before the erase.
  const auto last = std::find(open.rbegin(), open.rend(), menu);
  if (last != open.rend()) open.erase(std::next(last).base());
  deliverBalancingMouseUpToWebView(buttons, window);
}

platform::Async<boost::json::value> MenuPopupMethod::execute(const boost::json::object* params,
                                                             platform::Window* callingWindow) {
  // Everything below touches menus and windows, and showPopup asserts that it runs on the main
  // actor.
  co_await platform::MainActor::hop();
  auto items = appparams::dictionaryArray(params, "items");
  if (!items) throw NativeMethodError::invalidParams("items array is required");
  const std::optional<double> x = popupNumber(params, "x");
  const std::optional<double> y = popupNumber(params, "y");
  const auto space = appparams::string(params, "coordinateSpace").value_or("screen");
  // The index arrives as a JSON number and may have a fraction; whether it fits the menu is
  // checked later, in menuItemToPosition, once the items exist.
  const std::optional<double> positioning = popupNumber(params, "positioningItem");
  const std::optional<std::int64_t> positioningItem =
      positioning ? std::optional<std::int64_t>(popupIndex(*positioning)) : std::nullopt;
  const std::optional<double> minWidth = popupNumber(params, "minWidth");
  std::optional<platform::CGPoint> point;
  // A point needs both coordinates, and -1 in either one means "not given": x = -1 with y = 40
  // opens the menu at the mouse. Other negative values are kept as real positions.
  if (x && y && *x != -1 && *y != -1) point = platform::CGPoint{*x, *y};

  const auto caller = callingWindow != nullptr ? callingWindow->sharedWindow() : nullptr;
  const auto window = resolveMenuWindow(params, caller);
  pelmora::logger::debug(pelmora::Log::Domains::app,
                         "MenuPopup: showing popup with " + std::to_string(items->size()) +
                             " items, minWidth=" + popupWidthText(minWidth) +
                             ", hasCoordinates=" + (point ? "true" : "false") + ", coordinateSpace=" + space);

  std::function<platform::Async<boost::json::value>()> body =
      [templates = std::move(*items), minWidth, point, positioningItem, space,
       window]() -> platform::Async<boost::json::value> {
    auto menu = ApplicationMenuManager::shared()->buildMenu(templates);
    // Wider than any screen is as wide as a screen can show.
    if (minWidth) menu->setMinimumWidth(std::min(*minWidth, 30000.0));
    // Shared between the body and the click handler, which is stored in the manager; the body
    // reads it only after showPopup has finished.
    auto box = std::make_shared<PopupSelectionBox>();
    ApplicationMenuManager::ClickHandler onClick = [box](std::int64_t commandId, const MenuClickEvent& event) {
      box->commandId = commandId;
      box->event = event;
    };
    auto shown = showPopup(menu, point, positioningItem, space, window, std::move(onClick));
    co_await std::move(shown);
    // No choice gives {} rather than an error, so a caller tests for "commandId".
    if (!box->commandId) co_return boost::json::object{};
    co_return boost::json::object{{"commandId", *box->commandId},
                                  {"event", box->event.value_or(MenuClickEvent{}).toJSON()}};
  };
  auto session = runMenuTrackingSession<boost::json::value>(std::move(body));
  boost::json::value result = co_await std::move(session);
  co_return result;
}

platform::Async<boost::json::value> MenuClosePopupMethod::execute(const boost::json::object*, platform::Window*) {
  co_await platform::MainActor::hop();
  const auto& open = ApplicationMenuManager::shared()->openPopupMenus;
  // Cancels just the menu at the end of the list. The entry itself is removed by showPopup when
  // its wait ends; with no open menu the call still answers true.
  if (!open.empty()) open.back()->cancelTracking();
  co_return true;
}

}  // namespace tovel
