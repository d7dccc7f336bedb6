#pragma once
// The messages with which a client has the accessibility helper service list
// the windows of other applications and act on one of them: bring it to the
// front, close it, minimise it or toggle its full-screen state.
//
//   using namespace pelmora::XPC::Accessibility;
//   Request::GetAllWindows list{.windows = windowServerWindowList()};
//   auto reply = platform::sendMessageSync<Response::Navigation::WindowList>(session, list);
//   if (reply.failure) throw *reply.failure;
//
//   Request::CloseWindow close{.windowId = window.id, .bounds = windowBounds(window.id)};
//
// The requests carry their type's name under "id" (IdentifiedMessage.hpp);
// the replies carry none. A rectangle travels as [[x, y], [width, height]].
// Both replies may carry a `Navigation::ActionResult::Failure`, which a
// client throws instead of handing the reply on.

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "PelmoraMacOSUtils/XPC/AccessibilityMenuBar.hpp"
#include "PelmoraMacOSUtils/XPC/CaseFailure.hpp"
#include "PelmoraMacOSUtils/XPC/IdentifiedMessage.hpp"
#include "Platform/Coding/Described.hpp"
#include "Platform/Coding/GeometryCoding.hpp"
#include "Platform/Geometry/Geometry.hpp"

namespace pelmora::XPC::Accessibility::Request {

/// The client's own view of the window server's windows, sent for the
/// service to match against the windows it can act on.
struct GetAllWindows {
  /// One entry of the window server's list.
  struct Window {
    /// The window server's window number.
    std::uint32_t id = 0;
    std::optional<std::int32_t> processIdentifier{};
    std::optional<std::int32_t> layer{};
    std::optional<std::string> name{};
    std::optional<platform::CGRect> bounds{};
  };

  MessageID<"GetAllWindows"> id{};
  /// In the window server's order, on-screen windows first.
  std::vector<Window> windows{};
};

// The four window actions. `windowId` is the `id` of a
// `Response::Navigation::Window`; `bounds` is the window's frame as the
// client knows it, when it knows it.

/// Brings the window to the front.
struct SwitchToWindow {
  MessageID<"SwitchToWindow"> id{};
  std::string windowId{};
  std::optional<platform::CGRect> bounds{};
};

struct CloseWindow {
  MessageID<"CloseWindow"> id{};
  std::string windowId{};
  std::optional<platform::CGRect> bounds{};
};

struct MinimizeWindow {
  MessageID<"MinimizeWindow"> id{};
  std::string windowId{};
  std::optional<platform::CGRect> bounds{};
};

struct ToggleFullscreen {
  MessageID<"ToggleFullscreen"> id{};
  std::string windowId{};
  std::optional<platform::CGRect> bounds{};
};

BOOST_DESCRIBE_STRUCT(GetAllWindows::Window, (), (id, processIdentifier, layer, name, bounds))
BOOST_DESCRIBE_STRUCT(GetAllWindows, (), (id, windows))
BOOST_DESCRIBE_STRUCT(SwitchToWindow, (), (id, windowId, bounds))
BOOST_DESCRIBE_STRUCT(CloseWindow, (), (id, windowId, bounds))
BOOST_DESCRIBE_STRUCT(MinimizeWindow, (), (id, windowId, bounds))
BOOST_DESCRIBE_STRUCT(ToggleFullscreen, (), (id, windowId, bounds))

}  // namespace pelmora::XPC::Accessibility::Request

namespace pelmora::XPC::Accessibility::Response::Navigation {

/// The application that owns a window.
struct Application {
  /// The service's identifier of the application.
  std::string pelmoraAppId{};
  std::string name{};
  std::string path{};
  std::optional<std::string> localizedName{};
  std::optional<std::string> bundleId{};
};

/// One window the service can act on.
struct Window {
  /// The window's identifier; the window actions send it back as `windowId`.
  std::string id{};
  /// The window's number.
  std::int64_t windowId = 0;
  /// The owning application's process.
  std::int64_t processId = 0;
  std::string title{};
  Application application{};
  bool isMinimized = false;
  bool isFullscreen = false;
};

/// The reply to a window action: done unless `failure` is present (an empty
/// record is a complete success).
struct ActionResult {
  /// Why the service could not list the windows or do the action. Travels as
  /// a record with one key, the case's name, over the case's values
  /// (CaseFailure.hpp); described by the fixed text of the case, for
  /// `actionFailed` by its description.
  class Failure : public CaseFailure<Failure, UnitCase<"accessibilityPermissionMissing">, UnitCase<"windowNotFound">,
                                     UnitCase<"closeButtonNotFound">, DescriptionCase<"actionFailed">> {
   public:
    using AccessibilityPermissionMissing = UnitCase<"accessibilityPermissionMissing">;
    using WindowNotFound = UnitCase<"windowNotFound">;
    using CloseButtonNotFound = UnitCase<"closeButtonNotFound">;
    using ActionFailed = DescriptionCase<"actionFailed">;

    using CaseFailure::CaseFailure;

    static constexpr std::string_view text(AccessibilityPermissionMissing) {
      return Accessibility::Response::Failure::accessibilityPermissionMissingDescription;
    }
    static constexpr std::string_view text(WindowNotFound) { return "The window was not found."; }
    static constexpr std::string_view text(CloseButtonNotFound) { return "The window has no close button."; }
  };

  std::optional<Failure> failure{};
};

/// The reply to `GetAllWindows`: `windows` is always there, also beside a
/// failure.
struct WindowList {
  std::vector<Window> windows{};
  std::optional<ActionResult::Failure> failure{};
};

BOOST_DESCRIBE_STRUCT(Application, (), (pelmoraAppId, name, path, localizedName, bundleId))
BOOST_DESCRIBE_STRUCT(Window, (), (id, windowId, processId, title, application, isMinimized, isFullscreen))
BOOST_DESCRIBE_STRUCT(ActionResult, (), (failure))
BOOST_DESCRIBE_STRUCT(WindowList, (), (windows, failure))

}  // namespace pelmora::XPC::Accessibility::Response::Navigation
