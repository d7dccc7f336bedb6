/*
 * Answers a request for the windows and screens that can be captured, each with an id, a name, a
 * thumbnail and, for windows, an optional application icon. The options are checked first, then
 * the shareable content is fetched once, and only if thumbnails are wanted. That one content value
 * is handed to both listings, which look up each window or display in it and take the pictures one
 * after another. A picture that cannot be had becomes an empty image payload, so it never fails
 * the request; only bad options do.
 */
#include "TovelRuntimeCore/Methods/Capture/DesktopCapturerMethods.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "PelmoraFoundation/Text/StringHelpers.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Events/Screen.hpp"
#include "Platform/WindowServer/WindowList.hpp"
#include "TovelRuntimeCore/Methods/Image/SerializedNativeImage.hpp"
#include "TovelRuntimeCore/Windows/ScreenCoordinateSpace.hpp"

namespace tovel {

namespace {

namespace json = boost::json;

constexpr std::string_view invalidGetSourcesOptionsText = "Invalid options";
// Pixels, used for a width or height that is missing or not a usable number inside a given
// "thumbnailSize".
constexpr std::int64_t defaultThumbnailSide = 150;
/// On-screen windows only, desktop elements left out.
constexpr platform::CGWindowListOption capturableWindowListOptions =
    platform::kCGWindowListOptionOnScreenOnly | platform::kCGWindowListExcludeDesktopElements;

/// 2^63, the first floating value past the signed 64-bit range.
constexpr double int64Limit = 9223372036854775808.0;

/// A JSON number as an integer: integers as they are, finite floating
/// values truncated toward zero; none for anything else or a value past 64
/// bits.
std::optional<std::int64_t> jsonInteger(const json::value* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_int64()) return value->get_int64();
  if (value->is_uint64()) {
    // The unsigned value must fit the signed result; a larger one would turn negative in the cast.
    if (value->get_uint64() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(value->get_uint64());
  }
  if (value->is_double()) {
    // Truncation comes before the range test, so 149.9 gives 149 and -0.5 gives 0. NaN and
    // infinity pass through trunc unchanged and are caught by isfinite. The upper bound is
    // exclusive because 2^63 itself does not fit, while -2^63 does; casting a value outside the
    // range would be undefined.
    const double number = std::trunc(value->get_double());
    if (!std::isfinite(number) || number >= int64Limit || number < -int64Limit) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  return std::nullopt;
}

/// A window-list number as an integer (the same rule as `jsonInteger`).
std::optional<std::int64_t> entryInteger(const platform::CFDictionaryRef& entry, std::string_view key) {
  const auto number = platform::cfCast<platform::CFNumber>(entry->get(key));
  if (!number) return std::nullopt;
  // Integer numbers skip the trip through double, which would lose exactness above 2^53.
  if (!number->isFloatType()) return number->longLongValue();
  const double value = std::trunc(number->doubleValue());
  if (!std::isfinite(value) || value >= int64Limit || value < -int64Limit) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

// None when the key is absent or holds something other than a number, so callers can tell a
// missing value from zero.
std::optional<double> entryFloating(const platform::CFDictionaryRef& entry, std::string_view key) {
  const auto number = platform::cfCast<platform::CFNumber>(entry->get(key));
  if (!number) return std::nullopt;
  return number->doubleValue();
}

/// The text without white space and line breaks at either end; none when
/// nothing is left.
std::optional<std::string> trimmedText(const platform::CFTypeRef& value) {
  const auto text = platform::cfCast<platform::CFString>(value);
  if (!text) return std::nullopt;
  std::string trimmed = pelmora::trimmingWhitespacesAndNewlines(text->view());
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

json::object emptyImagePayload() { return serializedNativeImage(nullptr); }

/// The shareable content, or none when it cannot be had.
platform::Async<std::optional<platform::SCShareableContent>> shareableContentOrNone() {
  // Turns the platform's callback into something to await. The callback's error is dropped, since
  // callers only need to know whether there is content.
  auto wait = platform::withCheckedContinuation<std::optional<platform::SCShareableContent>>(
      [](platform::CheckedContinuation<std::optional<platform::SCShareableContent>> continuation) {
        platform::ScreenCapture::current()->getShareableContent(
            [continuation](std::optional<platform::SCShareableContent> content, std::optional<platform::Error>) {
              continuation.resume(std::move(content));
            });
      });
  std::optional<platform::SCShareableContent> content = co_await wait;
  co_return content;
}

/// One picture of `filter` as a thumbnail payload; the empty payload when
/// it fails.
platform::Async<json::object> thumbnailPayload(platform::SCContentFilter filter,
                                               platform::SCStreamConfiguration configuration) {
  // The lambda owns the filter and a copy of the configuration, and the callback resumes the
  // continuation with the image or with nothing. As above, the error itself is not passed on.
  auto wait = platform::withCheckedContinuation<std::optional<platform::Image>>(
      [filter = std::move(filter),
       configuration](platform::CheckedContinuation<std::optional<platform::Image>> continuation) {
        platform::ScreenCapture::current()->captureImage(
            filter, configuration, [continuation](std::optional<platform::Image> image, std::optional<platform::Error>) {
              continuation.resume(std::move(image));
            });
      });
  std::optional<platform::Image> picture = co_await wait;
  if (!picture) co_return emptyImagePayload();
  // The picture's size in points is its size in pixels.
  if (const auto bitmap = picture->cgImage()) {
    picture->setSize(platform::CGSize{static_cast<double>(bitmap->width()), static_cast<double>(bitmap->height())});
  }
  co_return serializedNativeImage(&*picture);
}

// Looks the window up by number in content fetched earlier. The window list and that content come
// from separate calls, so a window may be in one and not in the other; it then gets the empty
// payload. The source size is the window's frame.
platform::Async<json::object> captureWindowThumbnail(std::uint32_t windowID, std::int64_t width, std::int64_t height,
                                                     const std::optional<platform::SCShareableContent>& content) {
  if (!content) co_return emptyImagePayload();
  const auto found = std::find_if(content->windows.begin(), content->windows.end(),
                                  [&](const platform::SCWindow& window) { return window.windowID == windowID; });
  if (found == content->windows.end()) co_return emptyImagePayload();
  auto filter = platform::SCContentFilter::desktopIndependentWindow(*found);
  const auto configuration = thumbnailConfiguration(width, height, found->frame.size.width, found->frame.size.height);
  auto taking = thumbnailPayload(std::move(filter), configuration);
  json::object payload = co_await std::move(taking);
  co_return payload;
}

// Works like captureWindowThumbnail, but a screen may also lack a display ID, and then there is
// nothing to look up. The source size is the display's own width and height.
platform::Async<json::object> captureDisplayThumbnail(std::optional<std::uint32_t> displayID, std::int64_t width,
                                                      std::int64_t height,
                                                      const std::optional<platform::SCShareableContent>& content) {
  if (!content || !displayID) co_return emptyImagePayload();
  const auto found = std::find_if(content->displays.begin(), content->displays.end(),
                                  [&](const platform::SCDisplay& display) { return display.displayID == *displayID; });
  if (found == content->displays.end()) co_return emptyImagePayload();
  auto filter = platform::SCContentFilter::display(*found);
  const auto configuration = thumbnailConfiguration(width, height, static_cast<double>(found->width),
                                                    static_cast<double>(found->height));
  auto taking = thumbnailPayload(std::move(filter), configuration);
  json::object payload = co_await std::move(taking);
  co_return payload;
}

/// The window's name: its title, else its owner's name, else "Window".
std::string windowSourceName(const platform::CFDictionaryRef& entry) {
  // A title of only white space counts as missing, so "  " falls through to the owner's name.
  if (auto title = trimmedText(entry->get(platform::kCGWindowName))) return *title;
  if (auto owner = trimmedText(entry->get(platform::kCGWindowOwnerName))) return *owner;
  return "Window";
}

/// The icon of the application of process `pid` as an image payload.
json::object applicationIconPayload(std::int64_t pid) {
  // Keeps the cast to int below in range. The caller passes only positive numbers, so the lower
  // end needs no test here.
  if (pid > INT32_MAX) return emptyImagePayload();
  const auto application = platform::RunningApplication::runningApplicationWithProcessIdentifier(static_cast<int>(pid));
  if (!application) return emptyImagePayload();
  const auto icon = application->icon();
  return serializedNativeImage(icon ? &*icon : nullptr);
}

// Lists windows in the order the window server gives them. Entries without a usable number or
// bounds are skipped one by one, and so are those on another layer or fully transparent. A missing
// thumbnail or icon does not remove a window from the answer.
platform::Async<json::array> windowSources(std::int64_t thumbnailWidth, std::int64_t thumbnailHeight,
                                           bool fetchWindowIcons,
                                           const std::optional<platform::SCShareableContent>& content) {
  json::array sources;
  const platform::CFArrayRef list =
      platform::CGWindowListCopyWindowInfo(capturableWindowListOptions, platform::kCGNullWindowID);
  if (!list) co_return sources;
  std::vector<platform::CFDictionaryRef> entries;
  // The whole list is converted before the first picture is taken. One entry of another type makes
  // the answer an empty array, not a partial one.
  for (const auto& value : *list) {
    auto entry = platform::cfCast<platform::CFDictionary>(value);
    if (!entry) co_return sources;  // not a list of dictionaries
    entries.push_back(std::move(entry));
  }
  // A side below 1 turns the pictures off: a size of 0 by 150 still lists every source, each with
  // the empty payload.
  const bool wantsThumbnails = thumbnailWidth >= 1 && thumbnailHeight >= 1;
  for (const auto& entry : entries) {
    const auto number = entryInteger(entry, platform::kCGWindowNumber);
    // The number is cast to 32 bits further down, so zero, negative and larger values are skipped
    // here.
    if (!number || *number <= 0 || *number > static_cast<std::int64_t>(UINT32_MAX)) continue;
    // Layer 0 is where ordinary windows live; menus, the Dock and other overlays sit on other
    // layers. An entry that names no layer is kept.
    if (const auto layer = entryInteger(entry, platform::kCGWindowLayer); layer && *layer != 0) continue;
    // Written as a negated comparison so that NaN is skipped along with zero and negative values.
    // The size test below does the same.
    if (const auto alpha = entryFloating(entry, platform::kCGWindowAlpha); alpha && !(*alpha > 0)) continue;
    const auto bounds = platform::cfCast<platform::CFDictionary>(entry->get(platform::kCGWindowBounds));
    if (!bounds) continue;
    const auto x = entryFloating(bounds, "X");
    const auto y = entryFloating(bounds, "Y");
    const auto width = entryFloating(bounds, "Width");
    const auto height = entryFloating(bounds, "Height");
    // All four numbers must be there, though only the two sides must be positive: x and y may be
    // negative for a window on a display left of or above the main one.
    if (!x || !y || !width || !height || !(*width > 0) || !(*height > 0)) continue;
    const auto pid = entryInteger(entry, platform::kCGWindowOwnerPID);
    const auto windowID = static_cast<std::uint32_t>(*number);

    json::object thumbnail = emptyImagePayload();
    if (wantsThumbnails) {
      auto capturing = captureWindowThumbnail(windowID, thumbnailWidth, thumbnailHeight, content);
      thumbnail = co_await std::move(capturing);
    }
    // Null means that no icon was asked for or the owner is unknown. An owner that is known but
    // has no icon gives the empty image payload instead.
    json::value icon = nullptr;
    if (fetchWindowIcons && pid && *pid > 0) icon = applicationIconPayload(*pid);

    json::object source;
    // Window 42 becomes "window:42:0"; the last part is always 0 here.
    source["id"] = "window:" + std::to_string(windowID) + ":0";
    source["name"] = windowSourceName(entry);
    source["thumbnail"] = std::move(thumbnail);
    source["display_id"] = "";
    source["appIcon"] = std::move(icon);
    sources.push_back(std::move(source));
  }
  co_return sources;
}

// Lists the screens in the platform's order, which also gives the numbers in their names. Unlike
// windows, no screen is skipped.
platform::Async<json::array> screenSources(std::int64_t thumbnailWidth, std::int64_t thumbnailHeight,
                                           const std::optional<platform::SCShareableContent>& content) {
  json::array sources;
  const auto screens = platform::Screen::screens();
  const bool wantsThumbnails = thumbnailWidth >= 1 && thumbnailHeight >= 1;
  for (std::size_t i = 0; i < screens.size(); ++i) {
    const auto displayID = ScreenCoordinateSpace::screenDisplayID(*screens[i]);
    // A screen without a display ID falls back to its place in the list, counted from 1. The
    // second screen would then be "screen:2:0" with an empty "display_id", which tells callers
    // that the number is not a real display.
    const std::string idText = displayID ? std::to_string(*displayID) : std::to_string(i + 1);
    json::object thumbnail = emptyImagePayload();
    if (wantsThumbnails) {
      auto capturing = captureDisplayThumbnail(displayID, thumbnailWidth, thumbnailHeight, content);
      thumbnail = co_await std::move(capturing);
    }
    json::object source;
    source["id"] = "screen:" + idText + ":0";
    // A lone screen gets no number; with two they are "Screen 1" and "Screen 2".
    source["name"] = screens.size() == 1 ? std::string("Entire Screen") : "Screen " + std::to_string(i + 1);
    source["thumbnail"] = std::move(thumbnail);
    source["display_id"] = displayID ? std::to_string(*displayID) : std::string();
    source["appIcon"] = nullptr;
    sources.push_back(std::move(source));
  }
  co_return sources;
}

}  // namespace

// Strict about "types" and lenient about the rest. "types" must be a non-empty array holding only
// "screen" and "window", and a repeated name changes nothing. A wrong "thumbnailSize" or
// "fetchWindowIcons" raises no error.
GetSourcesOptions parseGetSourcesOptions(const json::object* params) {
  const auto invalid = [] { return NativeMethodError::invalidParams(std::string(invalidGetSourcesOptionsText)); };
  if (params == nullptr || params->empty()) throw invalid();
  const json::value* types = params->if_contains("types");
  if (types == nullptr || !types->is_array() || types->as_array().empty()) throw invalid();
  GetSourcesOptions options;
  for (const auto& type : types->as_array()) {
    if (!type.is_string()) throw invalid();
    if (type.as_string() == "screen") {
      options.screens = true;
    } else if (type.as_string() == "window") {
      options.windows = true;
    } else {
      throw invalid();
    }
  }
  const json::value* size = params->if_contains("thumbnailSize");
  // Without a size object the sides keep the values GetSourcesOptions starts with. Within one,
  // each side falls back by itself: {"width": 300} gives 300 by 150. Zero and negative numbers are
  // kept, and the listings read them as no thumbnails.
  if (size != nullptr && size->is_object()) {
    options.thumbnailWidth = jsonInteger(size->as_object().if_contains("width")).value_or(defaultThumbnailSide);
    options.thumbnailHeight = jsonInteger(size->as_object().if_contains("height")).value_or(defaultThumbnailSide);
  }
  const json::value* icons = params->if_contains("fetchWindowIcons");
  // Only a JSON true turns the icons on; 1 or "true" does not.
  options.fetchWindowIcons = icons != nullptr && icons->is_bool() && icons->get_bool();
  return options;
}

// Fits the source inside width by height without changing its shape. A 1920 by 1080 source in 150
// by 150 has the scale min(0.078, 0.139) = 0.078125, which gives 150 by 84.375, rounded to 150 by
// 84. The scale is not capped at 1, so a 100 by 50 source grows to 150 by 75.
platform::SCStreamConfiguration thumbnailConfiguration(std::int64_t width, std::int64_t height, double sourceWidth,
                                                       double sourceHeight) {
  platform::SCStreamConfiguration configuration;
  // No scale can be worked out from a side that is zero, negative or NaN, so the requested box is
  // used as it is, each side at least 1. The scaling and cursor settings keep their defaults in
  // this case.
  if (!(sourceWidth > 0) || !(sourceHeight > 0)) {
    configuration.width = std::max<std::int64_t>(width, 1);
    configuration.height = std::max<std::int64_t>(height, 1);
    return configuration;
  }
  const double scale = std::min(static_cast<double>(width) / sourceWidth, static_cast<double>(height) / sourceHeight);
  const auto side = [](double value) {
    const double rounded = std::round(value);  // halves away from zero
    // Values from 2^63 up, and NaN, fail this comparison and get the largest integer instead of an
    // undefined cast. The lower limit of 1 keeps a very thin source from ending up with a side of
    // 0.
    if (!(rounded < int64Limit)) return INT64_MAX;
    return std::max<std::int64_t>(static_cast<std::int64_t>(rounded), 1);
  };
  configuration.width = side(sourceWidth * scale);
  configuration.height = side(sourceHeight * scale);
  configuration.scalesToFit = true;
  configuration.preservesAspectRatio = true;
  configuration.showsCursor = false;
  return configuration;
}

// params is read only before the first wait; from there on the parsed copy is used. Windows come
// before screens in the answer, whatever order "types" had.
platform::Async<json::value> DesktopCapturerGetSourcesMethod::perform(const json::object* params) {
  const GetSourcesOptions options = parseGetSourcesOptions(params);
  std::optional<platform::SCShareableContent> content;
  // Content stays empty when no thumbnails are wanted, and also when the platform refuses it. The
  // listings then still name their sources, with empty pictures.
  if (options.wantsThumbnails()) {
    auto asking = shareableContentOrNone();
    content = co_await std::move(asking);
  }
  json::array sources;
  if (options.windows) {
    auto listing = windowSources(options.thumbnailWidth, options.thumbnailHeight, options.fetchWindowIcons, content);
    sources = co_await std::move(listing);
  }
  if (options.screens) {
    auto listing = screenSources(options.thumbnailWidth, options.thumbnailHeight, content);
    json::array screens = co_await std::move(listing);
    for (auto& screen : screens) sources.push_back(std::move(screen));
  }
  co_return sources;
}

void registerDesktopCapturerMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<DesktopCapturerGetSourcesMethod>("desktopCapturer.getSources"));
}

}  // namespace tovel
