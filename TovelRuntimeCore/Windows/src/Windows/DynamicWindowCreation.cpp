// Window creation: the options of "window.create", the frame and style they
// give, and the order in which a new window is built, registered and
// configured.
#include "TovelRuntimeCore/Windows/DynamicWindowCreation.hpp"

#include <chrono>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "PelmoraLog/Log/Logger.hpp"
#include "PelmoraMacOSUI/Screen.hpp"
#include "Platform/Events/Screen.hpp"
#include "Platform/Values/Date.hpp"
#include "Platform/Values/DateFormatStyle.hpp"
#include "Platform/Values/UUID.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindow.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "TovelRuntimeCore/Runtime/ColdStartMetadata.hpp"
#include "TovelRuntimeCore/Windows/ScreenCoordinateSpace.hpp"
#include "TovelRuntimeCore/Windows/WindowParameters.hpp"

namespace tovel {
namespace {

namespace json = boost::json;

// Used for both the log entry and the thrown error in createWindow, so the caller and the log get
// the same wording.
constexpr const char* noScreenText = "No screen available for window creation";
/// 2^63: the side of a maximum size the backend left open.
constexpr double unlimitedSide = 9.223372036854776e18;

// The result points into params, so it is valid only while that object lives unchanged. A null
// params, a missing key and a value of another type all give null, which lets callers chain
// lookups without checks of their own.
const json::object* objectMember(const json::object* params, std::string_view key) {
  if (params == nullptr) return nullptr;
  const auto* value = params->if_contains(key);
  return value != nullptr && value->is_object() ? &value->get_object() : nullptr;
}

/// A button-position object: every member an integer, else none.
std::optional<WindowButtonPosition> buttonPosition(const json::object* params, std::string_view key) {
  const auto* object = objectMember(params, key);
  if (object == nullptr) return std::nullopt;
  // Each member is wrapped in a one-key object so that windowparams::integer can judge it by the
  // same rules as a top-level option. Keys other than "x" and "y" are tested too, so one member
  // that does not convert discards the whole position.
  for (const auto& member : *object) {
    json::object single;
    single.emplace("v", member.value());
    if (!windowparams::integer(&single, "v")) return std::nullopt;
  }
  // A missing coordinate counts as 0: {"x": 20} gives (20, 0), and an empty object gives (0, 0)
  // rather than no position.
  return WindowButtonPosition{windowparams::integer(object, "x").value_or(0),
                              windowparams::integer(object, "y").value_or(0)};
}

/// "preloadScripts": an array of strings only, else none.
std::optional<std::vector<std::string>> stringArray(const json::object* params, std::string_view key) {
  if (params == nullptr) return std::nullopt;
  const auto* value = params->if_contains(key);
  if (value == nullptr || !value->is_array()) return std::nullopt;
  std::vector<std::string> result;
  for (const auto& element : value->get_array()) {
    // One element of another type drops the whole list, not just that element. An empty array is
    // still a valid, empty list.
    if (!element.is_string()) return std::nullopt;
    result.emplace_back(element.get_string());
  }
  return result;
}

// An absent name compares unequal to both texts, so a missing and an unknown state end alike in
// followsWindowActiveState.
platform::VisualEffectView::State visualEffectStateNamed(const std::optional<std::string>& name) {
  if (name == "active") return platform::VisualEffectView::State::active;
  if (name == "inactive") return platform::VisualEffectView::State::inactive;
  return platform::VisualEffectView::State::followsWindowActiveState;
}

/// The colour text without white space at its ends and without any "#".
std::string bareColorDigits(const std::string& text) {
  constexpr std::string_view whitespace = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(whitespace);
  // Empty or all-blank text stops here, because there is no first character from which to cut.
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(whitespace);
  std::string digits;
  for (char c : text.substr(first, last - first + 1)) {
    // The "#" is dropped wherever it stands, not just in front. " #00FF00AA " becomes "00FF00AA",
    // whose eight characters createRendersTransparentBackground can then count.
    if (c != '#') digits.push_back(c);
  }
  return digits;
}

// The event callback reads start by reference, so it has to run before this function returns. The
// duration covers everything since createWindow took its time point on entry.
void logCreationTiming(const std::string& id, coldstart::Clock::time_point start) {
  pelmora::logger::info(
      pelmora::Log::Domains::app, "\u23F1\uFE0F [COLD_START] Dynamic window created successfully: " + id,
      {.submit = pelmora::Log::Submission(false), .event = [&](pelmora::Log::MessageEvent& event) {
         event.metadata["timestamp"] = coldstart::timestamp();
         event.metadata["duration_ms"] = coldstart::millisecondsSince(start);
       }});
}

}  // namespace

// ------------------------------------------------------------ parsing

std::optional<WebViewProxyConfig> proxyConfiguration(const json::value* value) {
  if (value == nullptr || !value->is_object()) return std::nullopt;
  const auto& object = value->get_object();
  WebViewProxyConfig config;
  // Only these four keys are copied, and only where they hold text; other members of the object
  // are ignored. A new proxy setting has to be added to this list to reach the web view.
  for (const char* key : {"mode", "pacScript", "proxyRules", "proxyBypassRules"}) {
    if (auto text = windowparams::string(&object, key)) config.emplace(key, std::move(*text));
  }
  // An object with none of the known keys counts as no proxy configuration, so callers never
  // receive an empty map.
  if (config.empty()) return std::nullopt;
  return config;
}

// Only a missing "session" object gives none. An empty one gives preferences with the cache on and
// the other members unset, so the two cases stay distinct for the reader of the result.
std::optional<WebViewSessionPreferences> createSessionPreferences(const json::object* params) {
  if (params == nullptr) return std::nullopt;
  WebViewSessionPreferences session;
  session.partition = windowparams::string(params, "partition");
  session.path = windowparams::string(params, "path");
  session.cache = windowparams::boolean(params, "cache").value_or(true);
  session.proxyConfig = proxyConfiguration(params->if_contains("proxyConfig"));
  return session;
}

// params is null when "webPreferences" is absent or not an object, so the readers used here must
// accept null and report no value. The result is then made up of the defaults alone. Settings
// passed on as optionals, such as "transparent" and "zoomFactor", keep "not given" apart from a
// given value.
WebViewPreferences createWebPreferences(const json::object* params) {
  using namespace windowparams;
  const auto autoplayText = string(params, "autoplayPolicy");
  // A missing policy and one that webViewAutoplayPolicy does not recognise both end as
  // noUserGestureRequired further down.
  const auto autoplay = autoplayText ? webViewAutoplayPolicy(*autoplayText) : std::nullopt;
  const bool preferredSizeMode = boolean(params, "enablePreferredSizeMode").value_or(false);
  // Preferred size mode switches tracking on even when "trackPreferredSize" is false, so the mode
  // is never active without tracking.
  const bool trackPreferredSize = boolean(params, "trackPreferredSize").value_or(false) || preferredSizeMode;
  // The arguments are positional and many neighbours are plain booleans, so two swapped ones would
  // still compile. Keep this order in step with the constructor. "partition", "cache" and
  // "proxyConfig" are read here from the outer object; createSessionPreferences reads members of
  // the same names from the nested "session" object, and neither set overrides the other here.
  return WebViewPreferences(
      boolean(params, "javascript").value_or(true), boolean(params, "textAreasAreResizable").value_or(true),
      number(params, "minimumFontSize"), autoplay.value_or(WebViewAutoplayPolicy::noUserGestureRequired),
      boolean(params, "transparent"), boolean(params, "disableDialogs").value_or(false),
      boolean(params, "safeDialogs").value_or(false), string(params, "safeDialogsMessage"),
      boolean(params, "navigateOnDragDrop").value_or(false),
      boolean(params, "disableHtmlFullscreenWindowResize").value_or(false),
      boolean(params, "spellcheck").value_or(true), boolean(params, "focusOnNavigation").value_or(true),
      string(params, "userAgent"), number(params, "zoomFactor"), preferredSizeMode, trackPreferredSize,
      stringArray(params, "preloadScripts").value_or(std::vector<std::string>{}), string(params, "preload"),
      boolean(params, "nodeIntegrationInSubFrames").value_or(false), string(params, "partition"),
      boolean(params, "cache").value_or(true), createSessionPreferences(objectMember(params, "session")),
      proxyConfiguration(params == nullptr ? nullptr : params->if_contains("proxyConfig")));
}

// The defaults for absent options are set here, so later steps need not repeat them. Options kept
// as optionals have no default at this point: createFrame, createConfiguration and createWindow
// each decide what their absence means.
DynamicWindowCreateOptions DynamicWindowCreateOptions::fromParameters(const json::object& parameters) {
  using namespace windowparams;
  const json::object* p = &parameters;
  DynamicWindowCreateOptions o;
  // Without an "id" the window gets a random one, which is then the only key under which the
  // manager registers it.
  o.id = string(p, "id").value_or(platform::UUID().uuidString());
  o.width = integer(p, "width").value_or(800);
  o.height = integer(p, "height").value_or(600);
  o.useContentSize = boolean(p, "useContentSize").value_or(false);
  o.x = integer(p, "x");
  o.y = integer(p, "y");
  o.minWidth = integer(p, "minWidth");
  o.minHeight = integer(p, "minHeight");
  o.maxWidth = integer(p, "maxWidth");
  o.maxHeight = integer(p, "maxHeight");
  o.resizable = boolean(p, "resizable").value_or(true);
  o.movable = boolean(p, "movable").value_or(true);
  o.minimizable = boolean(p, "minimizable").value_or(true);
  o.maximizable = boolean(p, "maximizable").value_or(true);
  o.closable = boolean(p, "closable").value_or(true);
  o.alwaysOnTop = boolean(p, "alwaysOnTop").value_or(false);
  o.fullscreenable = boolean(p, "fullscreenable").value_or(true);
  o.enableLargerThanScreen = boolean(p, "enableLargerThanScreen").value_or(false);
  o.title = string(p, "title").value_or("Window");
  o.accessibleTitle = string(p, "accessibleTitle");
  o.show = boolean(p, "show").value_or(true);
  o.center = boolean(p, "center");
  o.backgroundColor = string(p, "backgroundColor");
  o.frame = boolean(p, "frame").value_or(true);
  o.roundedCorners = boolean(p, "roundedCorners");
  o.parentId = string(p, "parentId");
  o.modal = boolean(p, "modal").value_or(false);
  o.transparent = boolean(p, "transparent").value_or(false);
  o.type = string(p, "type");
  o.opacity = number(p, "opacity");
  o.fullscreen = boolean(p, "fullscreen").value_or(false);
  o.focusable = boolean(p, "focusable").value_or(true);
  o.hiddenInMissionControl = boolean(p, "hiddenInMissionControl").value_or(false);
  o.visibleOnAllWorkspaces = boolean(p, "visibleOnAllWorkspaces").value_or(false);
  o.acceptsFirstMouse = boolean(p, "acceptsFirstMouse").value_or(false);
  o.tabbingIdentifier = string(p, "tabbingIdentifier");
  o.skipTaskbar = boolean(p, "skipTaskbar").value_or(false);
  o.hasShadow = boolean(p, "hasShadow").value_or(true);
  o.disableAutoHideCursor = boolean(p, "disableAutoHideCursor").value_or(false);
  o.simpleFullscreen = boolean(p, "simpleFullscreen").value_or(false);
  o.kiosk = boolean(p, "kiosk").value_or(false);
  o.windowButtonPosition = buttonPosition(p, "trafficLightPosition");
  // "trafficLightPosition" wins. The second key is read only when the first is missing or was
  // rejected by buttonPosition.
  if (!o.windowButtonPosition) o.windowButtonPosition = buttonPosition(p, "windowButtonPosition");
  o.vibrancy = string(p, "vibrancy");
  o.visualEffectState = visualEffectStateNamed(string(p, "visualEffectState"));
  o.animationBehavior = string(p, "animationBehavior");
  o.titleBarStyle = string(p, "titleBarStyle");
  o.zoomToPageWidth = boolean(p, "zoomToPageWidth").value_or(false);
  o.paintWhenInitiallyHidden = boolean(p, "paintWhenInitiallyHidden").value_or(true);
  const auto toolbarText = string(p, "toolbarStyle");
  // A missing style and an unknown one both give unified.
  o.toolbarStyle = toolbarText ? toolbarStyleFromRaw(*toolbarText).value_or(ToolbarStyle::unified) : ToolbarStyle::unified;
  o.webPreferences = createWebPreferences(objectMember(p, "webPreferences"));
  return o;
}

// ------------------------------------------------------------ frame and style

platform::WindowStyleMask createStyleMask(const DynamicWindowCreateOptions& o) {
  using Mask = platform::WindowStyleMask;
  // The mask is used twice, by createFrame to turn a content size into a frame size and by
  // createConfiguration for the window itself. Both must derive it from the same options, or the
  // content area would not come out at the requested size.
  Mask mask = o.frame ? Mask::titled : Mask::borderless;
  if (o.frame) {
    if (o.closable) mask = mask | Mask::closable;
    if (o.minimizable) mask = mask | Mask::miniaturizable;
    if (o.resizable) mask = mask | Mask::resizable;
    // fullSizeContentView lets the content reach under the title bar. It is added for the
    // non-standard bar styles, but not when the options give a content size; the content then
    // stays below the bar.
    if (!o.useContentSize && titleBarStyle(o.titleBarStyle) != DynamicWindowTitleBarStyle::standard) {
      mask = mask | Mask::fullSizeContentView;
    }
  } else {
    // A frameless window ignores closable and the title bar style here, since it has no title bar
    // to carry either.
    if (o.minimizable) mask = mask | Mask::miniaturizable;
    if (o.resizable) mask = mask | Mask::resizable;
  }
  // Applied after both branches, so framed and frameless panels alike can take input without
  // activating the application.
  if (windowType(o.type) == DynamicWindowType::panel) mask = mask | Mask::nonactivatingPanel;
  return mask;
}

// Any single reason is enough, and the checks only ever add one. A web preference of transparent =
// false therefore does not cancel vibrancy or a see-through colour.
bool createRendersTransparentBackground(const DynamicWindowCreateOptions& o) {
  if (o.vibrancy || o.transparent) return true;
  if (o.backgroundColor) {
    const std::string digits = bareColorDigits(*o.backgroundColor);
    // Zero alpha is accepted at either end of an eight-digit colour, so "#00112233" and
    // "#11223300" both count. The length test keeps six-digit colours out: "#000000" is opaque
    // black, not transparent.
    if (digits.size() == 8 && (digits.starts_with("00") || digits.ends_with("00"))) return true;
  }
  return o.webPreferences.transparent.value_or(false);
}

platform::CGRect createFrame(const DynamicWindowCreateOptions& o, const platform::Screen& mainScreen) {
  const auto width = static_cast<double>(o.width);
  const auto height = static_cast<double>(o.height);
  platform::CGSize size{width, height};
  // With useContentSize, width and height describe the content alone. The style mask decides how
  // much the title bar and borders add, so the frame can be larger than the numbers given.
  if (o.useContentSize) {
    size = platform::Window::frameRectForContentRect(platform::CGRect(0, 0, width, height), createStyleMask(o)).size;
  }
  platform::CGPoint topLeft;
  // Both coordinates are needed. With only one of them the window is centred and the given one is
  // ignored.
  if (!o.x || !o.y) {
    const pelmora::TopLeftOrigin centred = pelmora::center(mainScreen, size);
    topLeft = {centred.x, centred.y};
  } else {
    const platform::CGRect reference = referenceScreenFrame(nullptr);
    // The option y counts down from the top of the reference screen, while platform frames count
    // up from the bottom. With a maxY of 1080 and y = 100 the top edge lies at 980; for a window
    // 600 high the return below subtracts the height and gives an origin y of 380.
    topLeft = {reference.minX() + static_cast<double>(*o.x), reference.maxY() - static_cast<double>(*o.y)};
  }
  // std::round takes halves away from zero.
  return platform::CGRect(std::round(topLeft.x), std::round(topLeft.y - size.height), std::round(size.width),
                          std::round(size.height));
}

// Only translates options into a configuration; no window is touched. The frame is taken as given,
// so it has to come from createFrame with the same options to match the style mask set here.
DynamicWindowConfiguration createConfiguration(const DynamicWindowCreateOptions& o, platform::CGRect frame) {
  DynamicWindowConfiguration configuration;
  configuration.id = o.id;
  configuration.frame = frame;
  configuration.title = o.title;
  configuration.styleMask = createStyleMask(o);
  configuration.movable = o.movable;
  configuration.alwaysOnTop = o.alwaysOnTop;
  // One given side is enough to set a minimum, and the other becomes 0, which does not restrict
  // it: minWidth 400 alone gives 400 by 0. With neither side the minimum stays unset.
  if (o.minWidth || o.minHeight) {
    configuration.minSize = platform::CGSize{static_cast<double>(o.minWidth.value_or(0)),
                                             static_cast<double>(o.minHeight.value_or(0))};
  }
  if (o.maxWidth || o.maxHeight) {
    // An open side must be huge rather than 0, because a maximum of 0 would leave no room.
    // maxHeight 700 alone limits the height to 700 and leaves the width at 2^63.
    configuration.maxSize = platform::CGSize{o.maxWidth ? static_cast<double>(*o.maxWidth) : unlimitedSide,
                                             o.maxHeight ? static_cast<double>(*o.maxHeight) : unlimitedSide};
  }
  configuration.enableLargerThanScreen = o.enableLargerThanScreen;
  configuration.hasFrame = o.frame;
  configuration.usesRoundedFramelessStyle = false;
  configuration.isTransparent = o.transparent;
  configuration.toolbarStyle = o.toolbarStyle;
  configuration.animationBehavior = animationBehavior(o.animationBehavior);
  configuration.webPreferences = o.webPreferences;
  configuration.acceptsFirstMouse = o.acceptsFirstMouse;
  configuration.usesContentSizeLayout = o.useContentSize;
  // The content size is passed along besides the frame, because the frame already includes the
  // title bar and borders and no longer shows what was asked for.
  if (o.useContentSize) {
    configuration.requestedContentSize =
        platform::CGSize{static_cast<double>(o.width), static_cast<double>(o.height)};
  }
  configuration.tabbingIdentifier = o.tabbingIdentifier;
  configuration.rendersTransparentBackground = createRendersTransparentBackground(o);
  configuration.windowType = windowType(o.type);
  configuration.titleBarStyle = titleBarStyle(o.titleBarStyle);
  configuration.emitsReadyToShow = o.paintWhenInitiallyHidden;
  configuration.zoomToPageWidth = o.zoomToPageWidth;
  return configuration;
}

// ------------------------------------------------------------ creation

void DynamicWindowManager::createWindow(const DynamicWindowCreateOptions& o) {
  // Taken before any other work, so that the duration logged at the end also covers the removal of
  // a window being replaced.
  const auto start = coldstart::Clock::now();
  const std::string& id = o.id;
  pelmora::logger::info(pelmora::Log::Domains::app, "\u23F1\uFE0F [COLD_START] Creating dynamic window: " + id,
                        {.submit = pelmora::Log::Submission(false), .event = [&](pelmora::Log::MessageEvent& event) {
                           event.metadata["timestamp"] = coldstart::timestamp();
                         }});

  // Without a screen nothing can be placed; the window the identifier has
  // now stays as it is.
  const auto screen = platform::Screen::main();
  if (!screen) {
    pelmora::logger::error(pelmora::Log::Domains::app, noScreenText);
    throw NativeMethodError::executionFailed(noScreenText);
  }

  // An identifier names one window at a time. The old one is destroyed before the new one is
  // built, so that its removal cannot hit the entry made further down.
  if (windows.contains(id)) {
    pelmora::logger::warning(pelmora::Log::Domains::app, "Destroying existing dynamic window before replacing it",
                             {.submit = pelmora::Log::Submission(false),
                              .event = [&](pelmora::Log::MessageEvent& event) { event.metadata["windowId"] = id; }});
    destroyWindow(id, true);
  }

  const DynamicWindowType type = windowType(o.type);
  const DynamicWindowTitleBarStyle barStyle = titleBarStyle(o.titleBarStyle);
  const DynamicWindowConfiguration configuration = createConfiguration(o, createFrame(o, *screen));

  std::shared_ptr<platform::Window> window;
  // A plain pointer into the object that window owns, valid for the rest of this function because
  // window keeps it alive. It is read before the std::move in each branch, since the moved-from
  // pointer is empty afterwards.
  DynamicWindowHosting* hosted = nullptr;
  if (type == DynamicWindowType::panel) {
    auto panel = DynamicPanelWindow::make(configuration);
    hosted = panel.get();
    window = std::move(panel);
  } else {
    auto made = DynamicWindow::make(configuration);
    hosted = made.get();
    window = std::move(made);
  }

  setModalConfigured(o.modal, *hosted);
  setVisualEffectState(o.visualEffectState, *hosted);
  // Registration comes before the calls below that name the window by its identifier alone. The
  // calls above take the hosting object directly and do not depend on the map entry.
  windows.insert_or_assign(id, window);

  // A hiddenInset bar gets its buttons at (12, 12) unless the options name a position, which is
  // then applied further down.
  if (!o.windowButtonPosition && barStyle == DynamicWindowTitleBarStyle::hiddenInset) {
    setTrafficLightPosition(id, 12, 12);
  }
  if (o.accessibleTitle) setAccessibleTitle(id, *o.accessibleTitle);
  if (o.parentId) {
    // A parent that cannot be attached does not stop creation. The error is logged and the window
    // goes on without that relationship.
    try {
      setParentWindow(id, o.parentId);
    } catch (const std::exception&) {
      pelmora::logger::error(pelmora::Log::Domains::app, "Failed to attach parent window relationship",
                             {.underlying = pelmora::AnyError::current()});
    }
  }
  setMaximizable(id, o.maximizable);
  setFullScreenable(id, o.fullscreenable);
  // A desktop window is never focusable, even when the options ask for it.
  setFocusableOverride(o.focusable && type != DynamicWindowType::desktop, *hosted);
  setHiddenInMissionControl(id, o.hiddenInMissionControl);
  // Panels appear on all workspaces whatever the option says.
  const bool allSpaces = o.visibleOnAllWorkspaces || type == DynamicWindowType::panel;
  setVisibleOnAllWorkspaces(id, allSpaces, allSpaces, true);
  setSkipTaskbar(id, o.skipTaskbar);
  window->setHasShadow(o.hasShadow);
  // The pointer hides while typing unless the backend turned that off; the
  // stand-in desktop has no pointer of its own to bring back.
  setAutoHideCursor(!o.disableAutoHideCursor, *hosted);
  applyWindowType(id, type);
  // Transparency wins over a background colour: with both given, the colour is not applied.
  if (o.transparent) {
    setBackgroundColor(id, "#00000000");
  } else if (o.backgroundColor) {
    setBackgroundColor(id, *o.backgroundColor);
  }
  // This tests whether a value was given, not whether it is non-zero, so an opacity of 0 is
  // applied too.
  if (o.opacity) setOpacity(id, *o.opacity);
  if (o.vibrancy) setVibrancy(id, o.vibrancy);
  if (o.windowButtonPosition) {
    setTrafficLightPosition(id, static_cast<double>(o.windowButtonPosition->x),
                            static_cast<double>(o.windowButtonPosition->y));
  }
  // The window is not shown here but marked to appear on its first load. With show = false it gets
  // no mark.
  if (o.show) markShowOnFirstLoad(*hosted);
  // These three are independent tests, not alternatives. If several are set, each call is made, in
  // this order, after the window has its type, colours and button position.
  if (o.fullscreen) setFullScreen(id, true);
  if (o.simpleFullscreen) setSimpleFullScreen(id, true);
  if (o.kiosk) setKiosk(id, true);

  logCreationTiming(id, start);
}

}  // namespace tovel
