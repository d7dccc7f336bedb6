/*
 * Shows the system's sharing picker for a text, pointing at a place in a window's web view. After
 * a hop to the main actor, showShareSheet reads the parameters, finds the window and view, and
 * works out an anchor in that view's coordinates. The anchor comes from a page rectangle if one is
 * given, else from a clicked screen point, else from the mouse. Its origin is kept within the
 * view's bounds, even for stale or odd input. Missing text is an error, while a missing window or
 * view only gives the answer false.
 */
#include "TovelRuntimeCore/Methods/System/ShareSheetMethods.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "PelmoraBase/Extensions/Text.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Events/Event.hpp"
#include "Platform/Events/Screen.hpp"
#include "Platform/Menus/SharingServicePicker.hpp"
#include "Platform/Views/View.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/Methods/Menu/MenuPopupPresentation.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethodFrame.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/Windows/WindowWebHost.hpp"

namespace tovel {

namespace {

namespace json = boost::json;
namespace Log = pelmora::Log;
using platform::CGFloat;
using platform::CGPoint;
using platform::CGRect;

constexpr std::string_view shareNoWindowText = "ShowShareSheet: No key or main window found";
/// Two readings of the clicked point closer than this on both axes are one.
constexpr CGFloat shareSamePointDistance = 0.5;
/// How far outside the view a point may land and still count as in it.
constexpr CGFloat shareViewMargin = 8;

/// A rectangle of the page, in the web view's points (origin at its top
/// left, y down); width and height at least 1.
struct JavaScriptAnchorRect {
  CGFloat x = 0;
  CGFloat y = 0;
  CGFloat width = 0;
  CGFloat height = 0;
};

/// The number under `key` of `container`: any JSON number; absent for
/// anything else.
std::optional<CGFloat> cgFloatValue(const json::object* container, std::string_view key) {
  return windowparams::number(container, key);
}

// All four members must be numbers; if one is missing the whole rectangle is dropped and the
// caller falls back to the click or the mouse. Sizes are raised to at least 1, so a width of 0 or
// -5 becomes 1.
std::optional<JavaScriptAnchorRect> javaScriptAnchorRect(const json::object* params) {
  const json::value* given = params != nullptr ? params->if_contains("anchorRect") : nullptr;
  const json::object* members = given != nullptr ? given->if_object() : nullptr;
  if (members == nullptr) return std::nullopt;
  const auto x = cgFloatValue(members, "x");
  const auto y = cgFloatValue(members, "y");
  const auto width = cgFloatValue(members, "width");
  const auto height = cgFloatValue(members, "height");
  if (!x || !y || !width || !height) return std::nullopt;
  const auto atLeastOne = [](CGFloat value) { return value > 1 ? value : 1.0; };
  return JavaScriptAnchorRect{*x, *y, atLeastOne(*width), atLeastOne(*height)};
}

/// A number as the log writes it: the shortest text that reads back as it,
/// whole numbers with ".0" ("10.0", "0.5", "1e+308", "inf").
std::string shareNumberText(CGFloat value) {
  char buffer[32];
  // The shortest form of a double takes at most 24 characters, as in "-1.7976931348623157e+308",
  // so it fits the buffer and the error code need not be checked.
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, written.ptr);
  // The "n" catches "inf" and "nan", and the "e" catches exponents, so only plain whole numbers
  // such as "10" gain the ending.
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}

std::string shareOptionalText(std::optional<CGFloat> value) { return value ? shareNumberText(*value) : "nil"; }

std::string shareOptionalText(const std::optional<JavaScriptAnchorRect>& rect) {
  if (!rect) return "nil";
  return "JavaScriptAnchorRect(x: " + shareNumberText(rect->x) + ", y: " + shareNumberText(rect->y) +
         ", width: " + shareNumberText(rect->width) + ", height: " + shareNumberText(rect->height) + ")";
}

/// `value` moved into [low, high]; a value that is no number at all (the
/// sum of two opposite infinities) takes `low`.
CGFloat shareClamp(CGFloat value, CGFloat low, CGFloat high) {
  if (!(value >= low)) return low;
  return value > high ? high : value;
}

CGPoint shareClamp(CGPoint point, const CGRect& bounds) {
  return CGPoint{shareClamp(point.x, bounds.minX(), bounds.maxX()), shareClamp(point.y, bounds.minY(), bounds.maxY())};
}

/// Whether `point` lies in `bounds` grown by the margin on every side (the
/// far edges excluded).
bool shareNearView(CGPoint point, const CGRect& bounds) {
  return point.x >= bounds.minX() - shareViewMargin && point.x < bounds.maxX() + shareViewMargin &&
         point.y >= bounds.minY() - shareViewMargin && point.y < bounds.maxY() + shareViewMargin;
}

CGRect shareOnePoint(CGPoint point) { return CGRect(point.x, point.y, 1, 1); }

/// The view the picker points from: the web host's web view, else the
/// first web view of the content, else the content view; null without a
/// content view.
std::shared_ptr<platform::View> shareAnchorView(platform::Window& window) {
  if (auto* host = dynamic_cast<WebHost*>(&window); host != nullptr) {
    if (const auto controller = host->webViewController()) {
      if (auto view = controller->view()) return view;
    }
  }
  auto content = window.contentView();
  if (!content) return nullptr;
  if (auto webView = firstWebView(content)) return webView;
  return content;
}

/// A screen point (bottom-left space) in `view`'s coordinates.
CGPoint shareViewPoint(CGPoint screenPoint, const platform::Window& window, const platform::View& view) {
  // The window converts rectangles, so the point travels as the origin of an empty one. The null
  // view in the next call stands for the window's own coordinates.
  const CGRect inWindow = window.convertRectFromScreen(CGRect(screenPoint, platform::CGSize::zero()));
  return view.convertPointFrom(inWindow.origin, nullptr);
}

// Turns a page rectangle, measured from the top, into the view's coordinates. In an unflipped view
// 600 high, a rectangle at y 100 with height 40 gets 600 - 100 - 40 = 460, its lower edge; a
// flipped view keeps 100.
CGRect sharePageAnchor(const JavaScriptAnchorRect& rect, const platform::View& view) {
  const CGRect bounds = view.bounds();
  const CGFloat y = view.isFlipped() ? rect.y : bounds.height() - rect.y - rect.height;
  // The size is cut to the view before the origin is clamped, otherwise the upper limit could fall
  // below the lower one. In a view 800 wide, x 790 with width 50 moves to 750.
  const CGFloat width = std::min(bounds.width(), rect.width);
  const CGFloat height = std::min(bounds.height(), rect.height);
  return CGRect(shareClamp(rect.x, bounds.minX(), bounds.maxX() - width),
                shareClamp(y, bounds.minY(), bounds.maxY() - height), width, height);
}

// The point has y running down, but nothing says whether it is measured from one screen or from
// the whole desktop. Each plausible reading is converted to bottom-left screen space and tried in
// order, and the first that lands in or near the view is taken.
CGRect shareClickAnchor(CGFloat x, CGFloat y, const platform::Window& window, const platform::View& view) {
  const auto windowScreen = window.screen();
  std::vector<CGRect> screenFrames;
  if (windowScreen) screenFrames.push_back(windowScreen->frame());
  for (const auto& screen : platform::Screen::screens()) {
    if (screen && screen != windowScreen) screenFrames.push_back(screen->frame());
  }
  // The top of the desktop is the highest upper edge of all screens; the window's own top serves
  // only when no screen is known.
  CGFloat top = window.frame().maxY();
  if (!screenFrames.empty()) {
    top = screenFrames.front().maxY();
    for (const auto& frame : screenFrames) top = std::max(top, frame.maxY());
  }

  std::vector<CGPoint> candidates;
  const auto add = [&candidates](CGPoint point) {
    // Readings often coincide, for instance on a screen whose left edge is at 0, so near-equal
    // points are listed once and the earlier place in the order is kept.
    for (const auto& listed : candidates) {
      if (std::fabs(listed.x - point.x) < shareSamePointDistance &&
          std::fabs(listed.y - point.y) < shareSamePointDistance) {
        return;
      }
    }
    candidates.push_back(point);
  };
  const auto addScreen = [&](const CGRect& frame) {
    // Reads both x and y as relative to this screen, while the next line takes x as already
    // global. For a screen with left edge 1440 and top 900, a click at (100, 200) gives (1540,
    // 700) and then (100, 700).
    add(CGPoint{x + frame.minX(), frame.maxY() - y});
    add(CGPoint{x, frame.maxY() - y});
  };
  // The order is the priority: the window's own screen, then the desktop as a whole, then the
  // other screens. With screen tops at 900 and 1200, y 200 read against the desktop gives 1000.
  // The window's screen comes round again in the loop, but add drops its repeats.
  if (windowScreen) addScreen(windowScreen->frame());
  add(CGPoint{x, top - y});
  for (const auto& frame : screenFrames) addScreen(frame);

  const CGRect bounds = view.bounds();
  std::optional<CGPoint> first;
  for (const auto& candidate : candidates) {
    const CGPoint point = shareViewPoint(candidate, window, view);
    // The margin accepts a point slightly outside, and the clamp then pulls it onto the edge.
    if (shareNearView(point, bounds)) return shareOnePoint(shareClamp(point, bounds));
    if (!first) first = point;
  }
  // When no reading fits, the first one is moved to the nearest point of the view, so the picker
  // still has an anchor.
  return shareOnePoint(shareClamp(*first, bounds));  // the list is never empty
}

// Falls back to the middle of the view when the pointer is elsewhere, for example after a keyboard
// shortcut: (400, 300) in a view of 800 by 600 with its origin at zero.
CGRect shareMouseAnchor(const platform::Window& window, const platform::View& view) {
  const CGRect bounds = view.bounds();
  const CGPoint point = shareViewPoint(platform::Event::mouseLocation(), window, view);
  if (shareNearView(point, bounds)) return shareOnePoint(shareClamp(point, bounds));
  return shareOnePoint(CGPoint{bounds.minX() + bounds.width() / 2, bounds.minY() + bounds.height() / 2});
}

json::value showShareSheet(const json::object* params, platform::Window* caller) {
  const auto text = windowparams::string(params, "text");
  if (!text) throw NativeMethodError::invalidParams("text string is required");
  const auto x = cgFloatValue(params, "x");
  const auto y = cgFloatValue(params, "y");
  const auto anchorRect = javaScriptAnchorRect(params);
  // Logs only the length of the text, so the shared content itself does not reach the log.
  pelmora::logger::debug(Log::Domains::app, "ShowShareSheet: screenX=" + shareOptionalText(x) +
                                                ", screenY=" + shareOptionalText(y) +
                                                ", anchorRect=" + shareOptionalText(anchorRect) +
                                                ", text length=" + std::to_string(pelmora::characterCount(*text)));

  // Owns a window looked up here, so that the raw pointer below stays valid until the function
  // ends. A caller's window is only borrowed.
  std::shared_ptr<platform::Window> found;
  platform::Window* window = caller;
  if (window == nullptr) {
    const auto application = platform::Application::shared();
    found = application->keyWindow();
    if (!found) found = application->mainWindow();
    window = found.get();
  }
  const auto view = window != nullptr ? shareAnchorView(*window) : nullptr;
  if (!view) {
    pelmora::logger::debug(Log::Domains::app, std::string(shareNoWindowText));
    return false;
  }

  CGRect anchor;
  if (anchorRect) {
    anchor = sharePageAnchor(*anchorRect, *view);
  } else if (x && y) {
    anchor = shareClickAnchor(*x, *y, *window, *view);
  } else {
    anchor = shareMouseAnchor(*window, *view);
  }
  auto picker = std::make_shared<platform::SharingServicePicker>(std::vector<platform::SharingItem>{*text});
  picker->showRelativeToRect(anchor, view, platform::RectEdge::maxY);
  // True means the picker was asked to appear. The choice made in it is not awaited, so the answer
  // does not tell whether anything was shared.
  return true;
}

}  // namespace

// Both pointers are used after the hop, so params and window must stay valid until this coroutine
// finishes.
platform::Async<json::value> ShowShareSheetMethod::execute(const json::object* params, platform::Window* window) {
  co_await platform::MainActor::hop();
  co_return showShareSheet(params, window);
}

}  // namespace tovel
