/*
 * Answers the screen.* calls about the cursor and the connected displays. Callers work in
 * coordinates measured from the top left with y growing downwards, while the platform's frames
 * have y growing upwards, so positions are converted on the way in and out. The methods that
 * return displays build a ScreenDisplayInfo from a platform screen and reply with its JSON
 * dictionary. The two searches turn their input into platform coordinates first and then compare
 * it with the unconverted screen frames.
 */
#include "TovelRuntimeCore/Methods/Screen/ScreenMethods.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include <boost/json/array.hpp>

#include "Platform/Coding/Encoder.hpp"
#include "Platform/Events/Event.hpp"
#include "Platform/Events/Screen.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethodFrame.hpp"
#include "TovelRuntimeCore/Windows/ScreenCoordinateSpace.hpp"

namespace tovel {

namespace {

constexpr const char* screenPointRequiredText = "point with x and y is required";
constexpr const char* screenRectRequiredText = "rect with x, y, width, height is required";
constexpr const char* screenNoScreensText = "No screens available";
constexpr const char* screenNoDisplaysText = "No displays found";
constexpr const char* unknownSupportText = "unknown";
constexpr const char* unknownColorSpaceText = "Unknown";

/// The members `keys` of the object under `key`, all numbers, or none.
template <std::size_t N>
std::optional<std::array<double, N>> screenParamNumbers(const boost::json::object* params, std::string_view key,
                                                 const std::array<std::string_view, N>& keys) {
  // The object is kept in a local because its address is passed to the number reader in the loop.
  // One missing member voids the whole result: with the keys x and y, {"x": 5} gives nothing, not
  // a point with y at 0.
  const auto object = appparams::dictionary(params, key);
  if (!object) return std::nullopt;
  std::array<double, N> numbers{};
  for (std::size_t i = 0; i < N; ++i) {
    const auto number = windowparams::number(&*object, keys[i]);
    if (!number) return std::nullopt;
    numbers[i] = *number;
  }
  return numbers;
}

// Reads leniently: an absent member or one that is not a number counts as 0. Signed integers pass
// unchanged, while doubles and unsigned integers go through truncatedInteger, the latter by way of
// a double, which is exact only up to 2^53.
std::int64_t rectangleMember(const boost::json::object& dictionary, std::string_view key) {
  const auto* value = dictionary.if_contains(key);
  if (value == nullptr) return 0;
  if (const auto* integer = value->if_int64()) return *integer;
  if (const auto* number = value->if_double()) return ScreenCoordinateSpace::truncatedInteger(*number);
  if (const auto* unsignedInteger = value->if_uint64()) {
    return ScreenCoordinateSpace::truncatedInteger(static_cast<double>(*unsignedInteger));
  }
  return 0;
}

// With two frames side by side, spanning x from 0 to 100 and from 100 to 200, a point at x = 100
// belongs to the second alone, so neighbours do not both claim a shared edge.
bool screenFrameHolds(const platform::CGRect& frame, double x, double y) {
  // The low edges are inside, the high ones outside.
  return x >= frame.minX() && x < frame.maxX() && y >= frame.minY() && y < frame.maxY();
}

double screenOverlapArea(const platform::CGRect& a, const platform::CGRect& b) {
  const double width = std::min(a.maxX(), b.maxX()) - std::max(a.minX(), b.minX());
  const double height = std::min(a.maxY(), b.maxY()) - std::max(a.minY(), b.minY());
  // Both sides must be tested before multiplying: for rectangles apart in both directions, say -10
  // by -10, the product would be a positive 100. Writing the test as a negated comparison also
  // turns NaN into 0.
  if (!(width > 0) || !(height > 0)) return 0;
  return width * height;
}

/// The screens to choose from; `invalidParams` "No screens available" when
/// there are none.
std::vector<std::shared_ptr<platform::Screen>> screensToChooseFrom() {
  // Callers take screens.front() as their starting choice, which is valid only because an empty
  // list is refused here.
  auto screens = platform::Screen::screens();
  if (screens.empty()) throw NativeMethodError::invalidParams(screenNoScreensText);
  return screens;
}

boost::json::object displayDictionaryOf(const platform::Screen& screen) { return ScreenDisplayInfo(screen).jsonDictionary(); }

}  // namespace

boost::json::object ScreenDisplayPoint::jsonDictionary() const { return {{"x", x}, {"y", y}}; }

void ScreenDisplayPoint::encode(platform::Encoder& encoder) const {
  auto container = encoder.container<platform::AnyCodingKey>();
  container.encode(x, "x");
  container.encode(y, "y");
}

boost::json::object ScreenDisplaySize::jsonDictionary() const { return {{"width", width}, {"height", height}}; }

void ScreenDisplaySize::encode(platform::Encoder& encoder) const {
  auto container = encoder.container<platform::AnyCodingKey>();
  container.encode(width, "width");
  container.encode(height, "height");
}

ScreenDisplayRectangle ScreenDisplayRectangle::fromTopLeftDictionary(const boost::json::object& dictionary) {
  return {rectangleMember(dictionary, "x"), rectangleMember(dictionary, "y"), rectangleMember(dictionary, "width"),
          rectangleMember(dictionary, "height")};
}

boost::json::object ScreenDisplayRectangle::jsonDictionary() const {
  return {{"x", x}, {"y", y}, {"width", width}, {"height", height}};
}

void ScreenDisplayRectangle::encode(platform::Encoder& encoder) const {
  auto container = encoder.container<platform::AnyCodingKey>();
  container.encode(x, "x");
  container.encode(y, "y");
  container.encode(width, "width");
  container.encode(height, "height");
}

// Takes a snapshot of the screen; later changes to the display are not reflected. The order of
// assignments matters in one place, as workAreaSize is copied from workArea and has to follow it.
ScreenDisplayInfo::ScreenDisplayInfo(const platform::Screen& screen) {
  const platform::CGRect frame = screen.frame();
  const platform::CGRect visibleFrame = screen.visibleFrame();
  const auto displayID = ScreenCoordinateSpace::screenDisplayID(screen);
  // The fraction is cut off before the comparison below, so 90.5 counts as 90. Without a display
  // ID the screen's rotation is not consulted and 0 is used.
  const double degrees = displayID ? std::trunc(screen.rotation()) : 0;
  monochrome = platform::CGDisplayUsesForceToGray();
  label = screen.localizedName();
  bounds = ScreenDisplayRectangle::fromTopLeftDictionary(ScreenCoordinateSpace::topLeftRectDictionary(frame, nullptr));
  workArea = ScreenDisplayRectangle::fromTopLeftDictionary(
      ScreenCoordinateSpace::topLeftRectDictionary(visibleFrame, nullptr));
  size = {ScreenCoordinateSpace::truncatedInteger(frame.width()),
          ScreenCoordinateSpace::truncatedInteger(frame.height())};
  workAreaSize = {workArea.width, workArea.height};
  scaleFactor = screen.backingScaleFactor();
  // Only the three quarter turns are reported; other angles, such as 45, 360 or -90, come out as
  // 0.
  rotation = degrees == 90 || degrees == 180 || degrees == 270 ? static_cast<std::int64_t>(degrees) : 0;
  isInternal = displayID && screen.isBuiltin();
  colorDepth = screen.bitsPerPixel();
  colorSpace = screen.colorSpaceName().value_or(unknownColorSpaceText);
  depthPerComponent = screen.bitsPerSample();
  displayFrequency = screen.maximumFramesPerSecond();
  // A screen without a display ID is reported with id 0, so callers cannot rely on 0 naming a
  // particular display.
  id = displayID.value_or(0);
  // From here on the values are constants, not read from the screen, so they are the same for
  // every display.
  accelerometerSupport = unknownSupportText;
  touchSupport = unknownSupportText;
  detected = true;
  maximumCursorSize = {0, 0};
  nativeOrigin = {0, 0};
}

// Builds the reply that the methods send. The keys must match those in encode, so a new field has
// to be added in both places; note that isInternal appears as "internal".
boost::json::object ScreenDisplayInfo::jsonDictionary() const {
  boost::json::object result;
  result["id"] = id;
  result["label"] = label;
  result["accelerometerSupport"] = accelerometerSupport;
  result["bounds"] = bounds.jsonDictionary();
  result["workArea"] = workArea.jsonDictionary();
  result["size"] = size.jsonDictionary();
  result["workAreaSize"] = workAreaSize.jsonDictionary();
  result["scaleFactor"] = scaleFactor;
  result["rotation"] = rotation;
  result["internal"] = isInternal;
  result["detected"] = detected;
  result["maximumCursorSize"] = maximumCursorSize.jsonDictionary();
  result["monochrome"] = monochrome;
  result["nativeOrigin"] = nativeOrigin.jsonDictionary();
  result["colorDepth"] = colorDepth;
  result["colorSpace"] = colorSpace;
  result["depthPerComponent"] = depthPerComponent;
  result["displayFrequency"] = displayFrequency;
  result["touchSupport"] = touchSupport;
  return result;
}

// The nested points, sizes and rectangles are handed to the container as objects, so they are
// written by their own encode and not through jsonDictionary.
void ScreenDisplayInfo::encode(platform::Encoder& encoder) const {
  auto container = encoder.container<platform::AnyCodingKey>();
  container.encode(id, "id");
  container.encode(label, "label");
  container.encode(accelerometerSupport, "accelerometerSupport");
  container.encode(bounds, "bounds");
  container.encode(workArea, "workArea");
  container.encode(size, "size");
  container.encode(workAreaSize, "workAreaSize");
  container.encode(scaleFactor, "scaleFactor");
  container.encode(rotation, "rotation");
  container.encode(isInternal, "internal");
  container.encode(detected, "detected");
  container.encode(maximumCursorSize, "maximumCursorSize");
  container.encode(monochrome, "monochrome");
  container.encode(nativeOrigin, "nativeOrigin");
  container.encode(colorDepth, "colorDepth");
  container.encode(colorSpace, "colorSpace");
  container.encode(depthPerComponent, "depthPerComponent");
  container.encode(displayFrequency, "displayFrequency");
  container.encode(touchSupport, "touchSupport");
}

platform::Async<boost::json::value> ScreenGetCursorScreenPointMethod::perform(const boost::json::object*) {
  // The location is in the platform's coordinates and must be converted before it is returned, or
  // y would run the wrong way for callers.
  const platform::CGPoint location = platform::Event::mouseLocation();
  boost::json::object point = ScreenCoordinateSpace::topLeftPointDictionary(location.x, location.y, nullptr);
  co_return point;
}

platform::Async<boost::json::value> ScreenGetPrimaryDisplayMethod::perform(const boost::json::object*) {
  const platform::CGDirectDisplayID mainDisplay = platform::CGMainDisplayID();
  const auto screens = platform::Screen::screens();
  if (screens.empty()) throw NativeMethodError::executionFailed(screenNoDisplaysText);
  // The first screen is the fallback for when none carries the main display's ID. A screen without
  // an ID cannot match, because an empty optional is unequal to any value.
  std::shared_ptr<platform::Screen> primary = screens.front();
  for (const auto& screen : screens) {
    if (ScreenCoordinateSpace::screenDisplayID(*screen) == mainDisplay) {
      primary = screen;
      break;
    }
  }
  co_return displayDictionaryOf(*primary);
}

platform::Async<boost::json::value> ScreenGetAllDisplaysMethod::perform(const boost::json::object*) {
  boost::json::array displays;
  // Having no screens is not an error here, unlike in the other display methods: the reply is then
  // an empty array.
  for (const auto& screen : platform::Screen::screens()) displays.emplace_back(displayDictionaryOf(*screen));
  co_return displays;
}

platform::Async<boost::json::value> ScreenGetDisplayNearestPointMethod::perform(const boost::json::object* params) {
  const auto point = screenParamNumbers<2>(params, "point", {"x", "y"});
  if (!point) throw NativeMethodError::invalidParams(screenPointRequiredText);
  // The reference frame ties the two coordinate systems together. If it starts at 0, 0 and
  // measures 1440 by 900, the given point (100, 50) becomes px = 100 and py = 900 - 50 = 850.
  const platform::CGRect reference = referenceScreenFrame(nullptr);
  const double px = (*point)[0] + reference.minX();
  const double py = reference.maxY() - (*point)[1];
  const auto screens = screensToChooseFrom();
  std::shared_ptr<platform::Screen> chosen = screens.front();
  double best = std::numeric_limits<double>::infinity();
  for (const auto& screen : screens) {
    const platform::CGRect frame = screen->frame();
    // A screen that contains the point wins at once, even over an earlier one at distance 0. That
    // happens on a shared edge: a point exactly at maxX is outside the left frame, yet its
    // distance to it is 0.
    if (screenFrameHolds(frame, px, py)) {
      chosen = screen;
      break;
    }
    // The gap along one axis is 0 when the point lies within the frame's span. For a frame from 0
    // to 1440, px = 1500 gives max(-1500, 60, 0) = 60. Combining both gaps gives the straight-line
    // distance to the nearest edge or corner.
    const double dx = std::max({frame.minX() - px, px - frame.maxX(), 0.0});
    const double dy = std::max({frame.minY() - py, py - frame.maxY(), 0.0});
    const double distance = std::sqrt(dx * dx + dy * dy);
    // Starting from infinity lets the first finite distance win, and the strict comparison keeps
    // the earlier screen on a tie.
    if (distance < best) {
      best = distance;
      chosen = screen;
    }
  }
  co_return displayDictionaryOf(*chosen);
}

platform::Async<boost::json::value> ScreenGetDisplayMatchingMethod::perform(const boost::json::object* params) {
  const auto rect = screenParamNumbers<4>(params, "rect", {"x", "y", "width", "height"});
  if (!rect) throw NativeMethodError::invalidParams(screenRectRequiredText);
  // Standardizing turns negative sizes into positive ones covering the same area: (100, 100, -40,
  // 20) becomes (60, 100, 40, 20). The conversion and the overlap test then work with ordinary
  // edges.
  const platform::CGRect given = platform::CGRect((*rect)[0], (*rect)[1], (*rect)[2], (*rect)[3]).standardized();
  const platform::CGRect reference = referenceScreenFrame(nullptr);
  // Flipping y also has to subtract the height, because the origin moves from the top edge to the
  // bottom one. With a reference from 0 to 900, a rectangle at y = 100 of height 200 gets 900 -
  // 100 - 200 = 600 and spans 600 to 800.
  const platform::CGRect converted(reference.minX() + given.minX(),
                                   reference.maxY() - given.minY() - given.height(), given.width(), given.height());
  const auto screens = screensToChooseFrom();
  std::shared_ptr<platform::Screen> chosen = screens.front();
  // Starting at 0 with a strict comparison means a screen must really overlap to be chosen. A
  // rectangle that is empty or lies off every screen leaves the first screen in place, and equal
  // areas keep the earlier one.
  double best = 0;
  for (const auto& screen : screens) {
    const double area = screenOverlapArea(screen->frame(), converted);
    if (area > best) {
      best = area;
      chosen = screen;
    }
  }
  co_return displayDictionaryOf(*chosen);
}

// The names passed here are what callers use, so the classes can be renamed freely but the strings
// cannot.
void registerScreenMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<ScreenGetCursorScreenPointMethod>("screen.getCursorScreenPoint"));
  registry.registerMethod(std::make_shared<ScreenGetPrimaryDisplayMethod>("screen.getPrimaryDisplay"));
  registry.registerMethod(std::make_shared<ScreenGetAllDisplaysMethod>("screen.getAllDisplays"));
  registry.registerMethod(std::make_shared<ScreenGetDisplayNearestPointMethod>("screen.getDisplayNearestPoint"));
  registry.registerMethod(std::make_shared<ScreenGetDisplayMatchingMethod>("screen.getDisplayMatching"));
}

}  // namespace tovel
