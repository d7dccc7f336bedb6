// Size, position and bounds of a window, in page coordinates: whole points
// from the top-left corner of the reference screen, y growing downward
// (ScreenCoordinateSpace.hpp converts). Setters keep the window's top-left
// corner where the call does not move it; getters truncate toward zero.
//
//   "window.setSize" {id, width, height, animate?} -> {"success": true}
//   "window.getBounds" {id} -> {"x", "y", "width", "height"}
//
// "setSize", "setMinimumSize" and "setMaximumSize" take "main" for the window
// of the calling page when no managed window has that identifier.
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethodFrame.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethods.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindow.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "TovelRuntimeCore/Windows/ScreenCoordinateSpace.hpp"

namespace tovel {
namespace window_geometry {
namespace {

using Params = const boost::json::object*;
using platform::CGFloat;
using platform::CGRect;

constexpr std::string_view sizeText = "id, width, and height are required";

// The parameters shared by the four size setters. Both sides are signed, and neither zero nor a
// negative number is rejected here.
struct RequiredSize {
  std::string id;
  std::int64_t width = 0;
  std::int64_t height = 0;
};

/// "id", "width" and "height", else `invalidParams` with the one text.
RequiredSize requiredSize(Params params) {
  auto id = windowparams::string(params, "id");
  const auto width = windowparams::integer(params, "width");
  const auto height = windowparams::integer(params, "height");
  if (!id || !width || !height) throw NativeMethodError::invalidParams(std::string(sizeText));
  return {std::move(*id), *width, *height};
}

// Animation has to be asked for; without the flag the frame changes at once.
bool animateFlag(Params params) { return windowparams::boolean(params, "animate").value_or(false); }

// Null when no managed window has the identifier. The setters treat that as nothing to do and
// still answer success.
std::shared_ptr<platform::Window> managedWindow(const std::string& id) {
  return DynamicWindowManager::shared().window(id);
}

/// The frame whose top-left corner sits at page (x, y) with size (width,
/// height), a negative side taken by its length.
CGRect frameAtPagePoint(const platform::Window& window, double x, double y, double width, double height) {
  // Window frames have their origin at the bottom left with y growing upward, so the height has to
  // come off as well as y. On a reference screen with minX 0 and maxY 900, page point (100, 50)
  // with size 400 by 300 gives origin (100, 550), and the top edge lies at 850, which is 50 below
  // the screen's top.
  const CGRect reference = referenceScreenFrame(&window);
  const double w = std::fabs(width);
  const double h = std::fabs(height);
  return CGRect(reference.minX() + x, reference.maxY() - y - h, w, h);
}

/// Runs `apply` on the window "main" stands for, logging `caller` + " for
/// main window: " + the size; {"success": false} when there is none.
template <class Apply>
boost::json::value onHostMainWindow(platform::Window* caller, std::string_view callerName, const RequiredSize& size,
                                    Apply apply) {
  const auto window = resolveHostMainWindow(caller, callerName);
  // This is the one place where the size setters report a missing window; a managed identifier
  // that is not found still answers success.
  if (!window) return windowparams::success(false);
  pelmora::logger::info(pelmora::Log::Domains::app, std::string(callerName) + " for main window: " +
                                                        std::to_string(size.width) + "x" + std::to_string(size.height));
  apply(*window);
  return windowparams::success();
}

// Gives the four size getters one reply shape, so they differ only in the manager call they make.
boost::json::value sizeReply(WindowIntegerSize size) {
  return boost::json::object{{"width", size.width}, {"height", size.height}};
}

// Resizes around a fixed top-left corner. The frame's origin is its bottom-left corner, so a
// change in height also has to change the origin's y.
boost::json::value setSize(Params params, platform::Window* caller) {
  const auto size = requiredSize(params);
  const bool animate = animateFlag(params);
  const auto width = static_cast<double>(size.width);
  const auto height = static_cast<double>(size.height);
  if (takesHostMainWindow(size.id)) {
    return onHostMainWindow(caller, "setSize", size, [&](platform::Window& window) {
      const CGRect frame = window.frame();
      // Keeps the exact top edge. A frame at y 200 with height 600 has its top at 800; asking for
      // height 500 puts y at 300, and the top is still 800.
      window.setFrame(CGRect(frame.minX(), frame.maxY() - height, width, height), true, animate);
    });
  }
  if (const auto window = managedWindow(size.id)) {
    // The managed path takes the corner through whole page points, the same values getPosition
    // reports. A window at a fractional position therefore lands on the truncated one, whereas the
    // main window path above keeps its fraction.
    const auto [x0, y0] = ScreenCoordinateSpace::topLeftOrigin(window->frame(), window.get());
    const CGRect reference = referenceScreenFrame(window.get());
    window->setFrame(CGRect(reference.minX() + static_cast<double>(x0),
                            reference.maxY() - static_cast<double>(y0) - height, width, height),
                     true, animate);
  }
  return windowparams::success();
}

/// "window.setMinimumSize" / "window.setMaximumSize": the limit goes to the
/// window as given.
template <void (platform::Window::*setLimit)(platform::CGSize)>
boost::json::value setSizeLimit(Params params, platform::Window* caller, std::string_view callerName) {
  const auto size = requiredSize(params);
  // Page sizes are whole numbers and the window takes floating-point sides, so both are converted
  // once and serve either path below.
  const platform::CGSize limit{static_cast<CGFloat>(size.width), static_cast<CGFloat>(size.height)};
  if (takesHostMainWindow(size.id)) {
    return onHostMainWindow(caller, callerName, size, [&](platform::Window& window) { (window.*setLimit)(limit); });
  }
  // The member function is a template argument, which lets the minimum and maximum setters share
  // this body; the pointer is applied to whichever window was found.
  if (const auto window = managedWindow(size.id)) ((*window).*setLimit)(limit);
  return windowparams::success();
}

// Sizes the window so that its content area gets the requested size. There is no path for the host
// main window, so "main" works only if a managed window has that identifier.
boost::json::value setContentSize(Params params) {
  const auto size = requiredSize(params);
  const bool animate = animateFlag(params);
  const auto window = managedWindow(size.id);
  if (!window) return windowparams::success();
  const CGRect frame = window->frame();
  // Which content rectangle counts depends on how the window was set up. A window flagged for
  // content size layout is measured by its layout rectangle, and any other, including one without
  // hosting state, by the content rectangle of its frame.
  const auto* hosting = dynamicWindowHosting(window.get());
  const platform::CGSize content = hosting != nullptr && hosting->dynamicWindowState().usesContentSizeLayout
                                       ? window->contentLayoutRect().size
                                       : window->contentRectForFrameRect(frame).size;
  // Frame minus content is what the window's own decoration takes up, and it is added to the
  // requested size. With a frame of 800 by 628, a content area of 800 by 600 and a request for
  // 1000 by 700, the new frame is 1000 by 728.
  const double newWidth = frame.size.width + static_cast<double>(size.width) - content.width;
  const double newHeight = frame.size.height + static_cast<double>(size.height) - content.height;
  window->setFrame(CGRect(frame.origin.x, frame.maxY() - std::fabs(newHeight), newWidth, newHeight), true, animate);
  return windowparams::success();
}

// Moves the window and leaves its size alone. Both coordinates are required, unlike in setBounds,
// where each may be left out.
boost::json::value setPosition(Params params) {
  auto id = windowparams::string(params, "id");
  const auto x = windowparams::integer(params, "x");
  const auto y = windowparams::integer(params, "y");
  if (!id || !x || !y) throw NativeMethodError::invalidParams("id, x, and y are required");
  const bool animate = animateFlag(params);
  if (const auto window = managedWindow(*id)) {
    const CGRect frame = window->frame();
    const CGRect reference = referenceScreenFrame(window.get());
    // Page y names the top edge, so the height is subtracted to reach the frame's origin. With the
    // reference maxY at 900, y 50 and a height of 300, the origin's y is 550.
    window->setFrame(CGRect(reference.minX() + static_cast<double>(*x),
                            reference.maxY() - static_cast<double>(*y) - frame.size.height, frame.size.width,
                            frame.size.height),
                     true, animate);
  }
  return windowparams::success();
}

boost::json::value getPosition(Params params) {
  const auto id = windowparams::requiredId(params);
  const auto window = managedWindow(id);
  // A missing window reads as (0, 0), which is also a valid position, so the reply alone cannot
  // tell the two apart.
  if (!window) return boost::json::object{{"x", 0}, {"y", 0}};
  const auto [x, y] = ScreenCoordinateSpace::topLeftOrigin(window->frame(), window.get());
  return boost::json::object{{"x", x}, {"y", y}};
}

boost::json::value center(Params params) {
  if (const auto window = managedWindow(windowparams::requiredId(params))) window->center();
  return windowparams::success();
}

// Changes only the sides that were passed. The identifier is the one required parameter, and the
// others fall back to the current frame.
boost::json::value setBounds(Params params) {
  const auto id = windowparams::requiredId(params);
  const auto x = windowparams::integer(params, "x");
  const auto y = windowparams::integer(params, "y");
  const auto width = windowparams::integer(params, "width");
  const auto height = windowparams::integer(params, "height");
  const bool animate = animateFlag(params);
  const auto window = managedWindow(id);
  if (!window) return windowparams::success();
  const CGRect frame = window->frame();
  // With nothing to change, the frame is set back exactly as it was. Going on to the code below
  // would push the corner through whole points and could shift a window at a fractional position.
  if (!x && !y && !width && !height) {
    window->setFrame(frame, true, animate);
    return windowparams::success();
  }
  const auto [x0, y0] = ScreenCoordinateSpace::topLeftOrigin(frame, window.get());
  // An absent x or y falls back to the truncated corner, an absent width or height to the exact
  // one. For a window at page x 100.5 and width 400.5, passing only a height leaves the width at
  // 400.5 but moves x to 100.
  window->setFrame(frameAtPagePoint(*window, static_cast<double>(x.value_or(x0)), static_cast<double>(y.value_or(y0)),
                                    width ? static_cast<double>(*width) : frame.size.width,
                                    height ? static_cast<double>(*height) : frame.size.height),
                   true, animate);
  return windowparams::success();
}

// Places the content area, not the frame, at a page rectangle. All four numbers are required
// because there is no fallback to the current content area.
boost::json::value setContentBounds(Params params) {
  auto id = windowparams::string(params, "id");
  const auto x = windowparams::integer(params, "x");
  const auto y = windowparams::integer(params, "y");
  const auto width = windowparams::integer(params, "width");
  const auto height = windowparams::integer(params, "height");
  if (!id || !x || !y || !width || !height) {
    throw NativeMethodError::invalidParams("id, x, y, width, and height are required");
  }
  const bool animate = animateFlag(params);
  const auto window = managedWindow(*id);
  if (!window) return windowparams::success();
  // The page rectangle with a negative side turned over its origin.
  const CGRect page = CGRect(static_cast<double>(*x), static_cast<double>(*y), static_cast<double>(*width),
                             static_cast<double>(*height))
                          .standardized();
  // The flip to screen coordinates must follow the standardizing, since it subtracts the height.
  // With the reference maxY at 900, the rectangle above gets its origin at y 650.
  const CGRect reference = referenceScreenFrame(window.get());
  const CGRect content(reference.minX() + page.origin.x, reference.maxY() - page.origin.y - page.size.height,
                       page.size.width, page.size.height);
  // The window adds its own decoration around the content rectangle, so the resulting frame can be
  // larger than the size that was asked for.
  window->setFrame(window->frameRectForContentRect(content), true, animate);
  return windowparams::success();
}

// Handlers share one signature, so functions that need only the parameters are wrapped in lambdas
// that drop the calling window. Keep the written count equal to the number of rows, or a trailing
// empty row gets registered.
const std::array<WindowMethodRow, 16> rows{{
    {"window.setSize", setSize},
    {"window.getSize",
     [](Params params, platform::Window*) {
       return sizeReply(DynamicWindowManager::shared().windowSize(windowparams::requiredId(params)));
     }},
    {"window.setContentSize", [](Params params, platform::Window*) { return setContentSize(params); }},
    {"window.getContentSize",
     [](Params params, platform::Window*) {
       return sizeReply(DynamicWindowManager::shared().contentSize(windowparams::requiredId(params)));
     }},
    {"window.setMinimumSize",
     [](Params params, platform::Window* caller) {
       // The name passed here is the one that appears in the log line for the main window, without
       // the "window." prefix.
       return setSizeLimit<&platform::Window::setMinSize>(params, caller, "setMinimumSize");
     }},
    {"window.getMinimumSize",
     [](Params params, platform::Window*) {
       return sizeReply(DynamicWindowManager::shared().minimumSize(windowparams::requiredId(params)));
     }},
    {"window.setMaximumSize",
     [](Params params, platform::Window* caller) {
       return setSizeLimit<&platform::Window::setMaxSize>(params, caller, "setMaximumSize");
     }},
    {"window.getMaximumSize",
     [](Params params, platform::Window*) {
       return sizeReply(DynamicWindowManager::shared().maximumSize(windowparams::requiredId(params)));
     }},
    {"window.setPosition", [](Params params, platform::Window*) { return setPosition(params); }},
    {"window.getPosition", [](Params params, platform::Window*) { return getPosition(params); }},
    {"window.center", [](Params params, platform::Window*) { return center(params); }},
    {"window.setBounds", [](Params params, platform::Window*) { return setBounds(params); }},
    {"window.getBounds",
     [](Params params, platform::Window*) -> boost::json::value {
       // The explicit return type on this row and the other bounds getters makes the lambda return
       // a JSON value, as the row's handler must, whatever type the manager hands back.
       return DynamicWindowManager::shared().windowBounds(windowparams::requiredId(params));
     }},
    {"window.setContentBounds", [](Params params, platform::Window*) { return setContentBounds(params); }},
    {"window.getContentBounds",
     [](Params params, platform::Window*) -> boost::json::value {
       return DynamicWindowManager::shared().contentBounds(windowparams::requiredId(params));
     }},
    {"window.getNormalBounds",
     [](Params params, platform::Window*) -> boost::json::value {
       return DynamicWindowManager::shared().normalBounds(windowparams::requiredId(params));
     }},
}};

}  // namespace
}  // namespace window_geometry

// Makes the whole table available under its names; a new geometry method needs only a row above,
// not a change here.
void registerWindowGeometryMethods(NativeMethodRegistry& registry) {
  registerWindowMethodRows(registry, window_geometry::rows);
}

}  // namespace tovel
