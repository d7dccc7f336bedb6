#pragma once
// The menu-bar messages of the accessibility helper service: asking for an
// application's menu bar, asking the service to watch it, pressing one of its
// items, the reply that carries the menu tree, and `Response::Failure`, the
// error a reply of the service carries when it could not do the work.
//
//   Request::AppMenuBar request{.pid = pid, .useCache = true};
//   Request::PressMenuItem press{.path = item.path};
//   Response::AppMenuBar failed{.failure = Response::Failure::accessibilityPermissionMissing()};
//
// Every record codes as in IdentifiedMessage.hpp: the requests write their
// "id" first and check it first on decoding; the replies carry no "id" (a
// menu's or item's `id` is the service's data). An absent optional writes no
// key; `children` absent and `children` empty are different values.

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "PelmoraMacOSUtils/XPC/CaseFailure.hpp"
#include "PelmoraMacOSUtils/XPC/IdentifiedMessage.hpp"
#include "Platform/Coding/Described.hpp"

namespace pelmora::XPC::Accessibility::Request {

/// Asks for the menu bar of the application with the process `pid`.
/// `useCache` is read leniently: a missing key or anything but a Boolean
/// reads as true.
struct AppMenuBar {
  MessageID<"AppMenuBar"> id{};
  std::int32_t pid = 0;
  DefaultedFlag<true, /*lenient=*/true> useCache{};
};
BOOST_DESCRIBE_STRUCT(AppMenuBar, (), (id, pid, useCache))

/// Asks the service to watch the menu bar; one-way.
struct ObserveMenuBarChange {
  MessageID<"ObserveMenuBarChange"> id{};
};
BOOST_DESCRIBE_STRUCT(ObserveMenuBarChange, (), (id))

/// Presses the menu item at `path` (an `Item`'s path as the service gave
/// it); one-way.
struct PressMenuItem {
  MessageID<"PressMenuItem"> id{};
  std::vector<std::string> path{};
};
BOOST_DESCRIBE_STRUCT(PressMenuItem, (), (id, path))

}  // namespace pelmora::XPC::Accessibility::Request

namespace pelmora::XPC::Accessibility::Response {

/// What the service reports when it failed to answer: one of three cases,
/// coded as a record with the case's name as its one key over a record of
/// the case's values (CaseFailure.hpp). As an error its description is
/// `errorDescription()`: the fixed text of `accessibilityPermissionMissing`,
/// the service's own description for the two other cases.
class Failure : public CaseFailure<Failure, UnitCase<"accessibilityPermissionMissing">,
                                   DescriptionCase<"elementNotFound">, DescriptionCase<"operationFailed">> {
 public:
  using AccessibilityPermissionMissing = UnitCase<"accessibilityPermissionMissing">;
  using ElementNotFound = DescriptionCase<"elementNotFound">;
  using OperationFailed = DescriptionCase<"operationFailed">;

  static constexpr std::string_view accessibilityPermissionMissingDescription =
      "The application does not have accessibility permissions granted.";

  using CaseFailure::CaseFailure;

  static Failure accessibilityPermissionMissing(Log::SourceCodeLocation location = std::source_location::current());
  static Failure elementNotFound(std::string description,
                                 Log::SourceCodeLocation location = std::source_location::current());
  static Failure operationFailed(std::string description,
                                 Log::SourceCodeLocation location = std::source_location::current());

  static constexpr std::string_view text(AccessibilityPermissionMissing) {
    return accessibilityPermissionMissingDescription;
  }
};

/// The reply to `Request::AppMenuBar`. A failure reply has no menus:
/// `AppMenuBar{.failure = failure}`.
struct AppMenuBar {
  /// One menu item; `children` holds its submenu's items, to any depth.
  struct Item {
    std::string id{};
    std::vector<std::string> path{};
    std::string title{};
    bool isEnabled = false;
    bool isHidden = false;
    bool isChecked = false;
    std::optional<std::string> glyph{};
    std::optional<std::string> character{};
    std::optional<std::int64_t> keyCode{};
    std::optional<std::uint32_t> modifiersMask{};
    std::optional<std::vector<Item>> children{};
  };
  /// One top-level menu.
  struct Menu {
    std::string id{};
    std::string title{};
    std::vector<Item> items{};
  };

  std::vector<Menu> menus{};
  std::optional<Failure> failure{};
};
BOOST_DESCRIBE_STRUCT(AppMenuBar::Item, (),
                      (id, path, title, isEnabled, isHidden, isChecked, glyph, character, keyCode, modifiersMask,
                       children))
BOOST_DESCRIBE_STRUCT(AppMenuBar::Menu, (), (id, title, items))
BOOST_DESCRIBE_STRUCT(AppMenuBar, (), (menus, failure))

}  // namespace pelmora::XPC::Accessibility::Response
