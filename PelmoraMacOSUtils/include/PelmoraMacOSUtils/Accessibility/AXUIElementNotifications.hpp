#pragma once
// Accessibility notifications of another application as a stream.
//
//   auto stream = AXUIElement::notifications<AXUIElement::SimplePayload>(
//       app, {AXUIElement::Notification::windowMoved, AXUIElement::Notification::windowResized});
//   auto iterator = stream.makeAsyncIterator();
//   std::optional<AXUIElement::SimplePayload> next = co_await iterator.next();
//
// Each subscription has its own observer for the element's process, with
// every notification registered on the element; deliveries arrive on the
// main run loop (default mode) and wait, in order, until the consumer takes
// them. The stream never ends on its own: when its consumer stops (cancels
// or drops it) the observer leaves the main run loop and is released. A
// registration that fails undoes the earlier ones of the same call.
// Main actor.

#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

#include "PelmoraMacOSUtils/Accessibility/AXUIElement.hpp"
#include "Platform/Concurrency/AsyncStream.hpp"

namespace pelmora::AXUIElement {

/// A notification by its platform name; equal and hashed by name.
struct Notification {
  std::string name;

  static const Notification mainWindowChanged;
  static const Notification focusedWindowChanged;
  static const Notification focusedElementChanged;
  static const Notification applicationActivated;
  static const Notification applicationDeactivated;
  static const Notification applicationHidden;
  static const Notification applicationShown;
  static const Notification windowCreated;
  static const Notification windowMoved;
  static const Notification windowResized;
  static const Notification windowDeminiaturized;
  static const Notification windowMiniaturized;
  static const Notification drawerCreated;
  static const Notification sheetCreated;
  static const Notification helpTagCreated;
  static const Notification elementCreated;
  static const Notification elementDestroyed;
  static const Notification elementValueChanged;
  static const Notification elementBusyStatusChanged;
  static const Notification elementResized;
  static const Notification elementMoved;
  static const Notification menuOpened;
  static const Notification menuClosed;
  static const Notification menuItemSelected;
  static const Notification rowCountChanged;
  static const Notification rowCollapsed;
  static const Notification rowExpanded;
  static const Notification selectedCellsChanged;
  static const Notification layoutChanged;
  static const Notification unitsChanged;
  static const Notification selectedChildrenMoved;
  static const Notification selectedChildrenChanged;
  static const Notification announcementRequested;
  static const Notification selectedColumnsChanged;
  static const Notification selectedRowsChanged;
  static const Notification selectedTextChanged;
  static const Notification titleChanged;

  friend bool operator==(const Notification& a, const Notification& b) { return a.name == b.name; }
};

inline const Notification Notification::mainWindowChanged{"AXMainWindowChanged"};
inline const Notification Notification::focusedWindowChanged{"AXFocusedWindowChanged"};
inline const Notification Notification::focusedElementChanged{"AXFocusedUIElementChanged"};
inline const Notification Notification::applicationActivated{"AXApplicationActivated"};
inline const Notification Notification::applicationDeactivated{"AXApplicationDeactivated"};
inline const Notification Notification::applicationHidden{"AXApplicationHidden"};
inline const Notification Notification::applicationShown{"AXApplicationShown"};
inline const Notification Notification::windowCreated{"AXWindowCreated"};
inline const Notification Notification::windowMoved{"AXWindowMoved"};
inline const Notification Notification::windowResized{"AXWindowResized"};
inline const Notification Notification::windowDeminiaturized{"AXWindowDeminiaturized"};
inline const Notification Notification::windowMiniaturized{"AXWindowMiniaturized"};
inline const Notification Notification::drawerCreated{"AXDrawerCreated"};
inline const Notification Notification::sheetCreated{"AXSheetCreated"};
inline const Notification Notification::helpTagCreated{"AXHelpTagCreated"};
inline const Notification Notification::elementCreated{"AXCreated"};
inline const Notification Notification::elementDestroyed{"AXUIElementDestroyed"};
inline const Notification Notification::elementValueChanged{"AXValueChanged"};
inline const Notification Notification::elementBusyStatusChanged{"AXElementBusyChanged"};
inline const Notification Notification::elementResized{"AXResized"};
inline const Notification Notification::elementMoved{"AXMoved"};
inline const Notification Notification::menuOpened{"AXMenuOpened"};
inline const Notification Notification::menuClosed{"AXMenuClosed"};
inline const Notification Notification::menuItemSelected{"AXMenuItemSelected"};
inline const Notification Notification::rowCountChanged{"AXRowCountChanged"};
inline const Notification Notification::rowCollapsed{"AXRowCollapsed"};
inline const Notification Notification::rowExpanded{"AXRowExpanded"};
inline const Notification Notification::selectedCellsChanged{"AXSelectedCellsChanged"};
inline const Notification Notification::layoutChanged{"AXLayoutChanged"};
inline const Notification Notification::unitsChanged{"AXUnitsChanged"};
inline const Notification Notification::selectedChildrenMoved{"AXSelectedChildrenMoved"};
inline const Notification Notification::selectedChildrenChanged{"AXSelectedChildrenChanged"};
inline const Notification Notification::announcementRequested{"AXAnnouncementRequested"};
inline const Notification Notification::selectedColumnsChanged{"AXSelectedColumnsChanged"};
inline const Notification Notification::selectedRowsChanged{"AXSelectedRowsChanged"};
inline const Notification Notification::selectedTextChanged{"AXSelectedTextChanged"};
inline const Notification Notification::titleChanged{"AXTitleChanged"};

/// What a subscription without information delivers.
struct SimplePayload {
  Notification name;
  Element element;  // the element that posted it
};

/// What a subscription with information delivers.
struct InfoPayload {
  Notification name;
  Element element;
  /// The notification's information; empty when it came without.
  platform::CFDictionaryRef userInfo;
};

namespace detail {
platform::AsyncStream<SimplePayload> simpleNotifications(const Element& element, const std::vector<Notification>& names);
platform::AsyncStream<InfoPayload> infoNotifications(const Element& element, const std::vector<Notification>& names);
}  // namespace detail

/// The notifications `names` of `element` as payloads of kind `P`
/// (`SimplePayload` or `InfoPayload`; any other kind fails with
/// `notificationRegistrationFailed`). Throws `AXUIElement::Error`.
template <class P>
platform::AsyncStream<P> notifications(const Element& element, const std::vector<Notification>& names) {
  if constexpr (std::is_same_v<P, SimplePayload>) {
    return detail::simpleNotifications(element, names);
  } else if constexpr (std::is_same_v<P, InfoPayload>) {
    return detail::infoNotifications(element, names);
  } else {
    (void)applicationProcessId(element);
    throw Error(Error::Kind::notificationRegistrationFailed);
  }
}

template <class P>
platform::AsyncStream<P> notifications(const Element& element, std::initializer_list<Notification> names) {
  return notifications<P>(element, std::vector<Notification>(names));
}

}  // namespace pelmora::AXUIElement

template <>
struct std::hash<pelmora::AXUIElement::Notification> {
  std::size_t operator()(const pelmora::AXUIElement::Notification& notification) const noexcept {
    return std::hash<std::string>{}(notification.name);
  }
};
