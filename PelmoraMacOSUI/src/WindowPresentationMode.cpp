/*
 * Chooses the screen a window is presented on and remembers, for each screen, where the window's
 * top-left corner was. Positions are kept in defaults as one map per window identifier, keyed by
 * screen id, and the caching, reading, restoring and removing methods meet in that stored map. A
 * position is checked against the screen's frame both when it is written and when it is read back,
 * because the screen or the window may have changed size in between. Restoring falls back to
 * centring when no usable position is left.
 */
#include "PelmoraMacOSUI/WindowPresentationMode.hpp"

#include <cmath>
#include <map>

#include "PelmoraFoundation/Defaults/Defaults.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "PelmoraMacOSUI/Log/DesktopUILogDomain.hpp"
#include "PelmoraMacOSUI/Screen.hpp"
#include "Platform/Coding/StandardCoding.hpp"
#include "Platform/Fatal.hpp"
#include "Platform/Windowing/Window.hpp"

namespace pelmora {

namespace {

constexpr std::string_view cachedPositionPrefix = "pelmora_window_cachedPosition_";

using CachedPositions = std::map<std::string, TopLeftOrigin>;

Defaults::Key<CachedPositions> positionsKey(std::string_view windowID) {
  return Defaults::Key<CachedPositions>(CacheablePosition::cachedPositionKey(windowID));
}

/// Whether the window of `size` at top-left `origin` lies wholly inside the screen's frame.
bool fitsScreen(const platform::Screen& screen, TopLeftOrigin origin, platform::CGSize size) {
  // Touching edges count as inside. On a screen from x 0 to 1440, a window 400 wide fits at x
  // 1040, where it ends at 1440, but not at 1041.
  const platform::CGRect outer = screen.frame();
  const platform::CGRect inner = rectWithTopLeft(origin, size);
  return inner.minX() >= outer.minX() && inner.maxX() <= outer.maxX() && inner.minY() >= outer.minY() &&
         inner.maxY() <= outer.maxY();
}

std::shared_ptr<platform::Screen> mainOrFirstScreen() {
  if (auto main = platform::Screen::main()) return main;
  auto screens = platform::Screen::screens();
  return screens.empty() ? nullptr : screens.front();
}

/// `found`, else the main (first) screen with the warning, else none with the error.
std::shared_ptr<platform::Screen> withFallback(std::shared_ptr<platform::Screen> found, std::string_view warning,
                                               std::string_view failure) {
  // The error is logged only when the search and the fallback both come up empty, so callers must
  // still handle a null result.
  if (found) return found;
  if (auto fallback = mainOrFirstScreen()) {
    logger::warning(Log::Domains::desktopUI, Log::Message(std::string(warning)), {.submit = Log::Submission(false)});
    return fallback;
  }
  logger::error(Log::Domains::desktopUI, Log::Message(std::string(failure)));
  return nullptr;
}

// Halves move away from zero: 2.5 becomes 3 and -2.5 becomes -3.
double roundedAwayFromZero(double value) { return std::round(value); }

}  // namespace

std::string CacheablePosition::cachedPositionKey(std::string_view windowID) {
  return std::string(cachedPositionPrefix) + std::string(windowID);
}

platform::Window& CacheablePosition::positionedWindow() {
  // The object itself has to be a window as well; the cast finds that other base from the object's
  // dynamic type.
  auto* window = dynamic_cast<platform::Window*>(this);
  platform::precondition(window != nullptr, "CacheablePosition is adopted by a class that is not a window");
  return *window;
}

bool CacheablePosition::cachePosition() {
  platform::Window& window = positionedWindow();
  // The screen holding the top-left corner wins over the window's own screen, since that corner is
  // the value being stored and checked.
  auto screen = screenContainingTopLeftCorner(window);
  if (!screen) screen = window.screen();
  if (!screen) return false;
  const platform::CGRect frame = window.frame();
  const TopLeftOrigin origin = topLeftOrigin(frame);
  // A window that sticks out is not recorded, and a position stored earlier for this screen stays
  // as it was.
  if (!fitsScreen(*screen, origin, frame.size)) return false;
  const Defaults defaults;
  const auto key = positionsKey(cachedPositionIdentifier());
  // The whole map is read, changed in one entry and written back, so the positions for other
  // screens survive.
  CachedPositions positions = defaults.value(key).value_or(CachedPositions{});
  positions[id(*screen)] = origin;
  defaults.setValue(key, positions);
  return true;
}

std::optional<TopLeftOrigin> CacheablePosition::cachedPosition(const platform::Screen& screen) {
  const Defaults defaults;
  const auto key = positionsKey(cachedPositionIdentifier());
  std::optional<CachedPositions> positions = defaults.value(key);
  if (!positions) return std::nullopt;
  const std::string screenID = id(screen);
  auto entry = positions->find(screenID);
  if (entry == positions->end()) return std::nullopt;
  // The check uses the window's present size, so an entry that fitted a smaller window can fail
  // now. It is then erased from the stored map, which means this lookup may also write.
  if (fitsScreen(screen, entry->second, positionedWindow().frame().size)) return entry->second;
  positions->erase(entry);
  defaults.setValue(key, *positions);
  return std::nullopt;
}

void CacheablePosition::restoreCachedPosition(const platform::Screen& screen) {
  platform::Window& window = positionedWindow();
  TopLeftOrigin origin = cachedPosition(screen).value_or(center(screen, window.frame().size));
  window.setFrameTopLeftPoint(platform::CGPoint{origin.x, origin.y});
}

void CacheablePosition::removeCachedPosition(const platform::Screen& screen) {
  const Defaults defaults;
  const auto key = positionsKey(cachedPositionIdentifier());
  std::optional<CachedPositions> positions = defaults.value(key);
  if (!positions) return;
  positions->erase(id(screen));
  defaults.setValue(key, *positions);
}

void CacheablePosition::removeCachedPositions() { removeCachedPositions(cachedPositionIdentifier()); }

void CacheablePosition::removeCachedPositions(std::string_view windowID) {
  // Passes an empty optional for the whole map, not a map without entries, so the positions for
  // all screens go at once.
  Defaults().setValue(positionsKey(windowID), std::optional<CachedPositions>());
}

std::string_view rawValue(PresentationMode mode) {
  switch (mode) {
    case PresentationMode::screenContainingMouse:
      return "mouse-screen";
    case PresentationMode::screenWithActiveWindow:
      return "active-screen";
    case PresentationMode::primaryScreen:
      return "primary-screen";
  }
  return {};
}

std::optional<PresentationMode> presentationModeFromRaw(std::string_view raw) {
  // Comparing through rawValue keeps the strings in one place. A new mode has to be added to this
  // list too, or its string yields nullopt.
  for (auto mode : {PresentationMode::screenContainingMouse, PresentationMode::screenWithActiveWindow,
                    PresentationMode::primaryScreen}) {
    if (rawValue(mode) == raw) return mode;
  }
  return std::nullopt;
}

std::shared_ptr<platform::Screen> screen(PresentationMode mode) {
  switch (mode) {
    case PresentationMode::screenContainingMouse:
      return withFallback(screenContainingMouse(), "Failed to find screen containing mouse, fell back to primary screen",
                          "Failed to find screen containing mouse nor primary screen");
    case PresentationMode::screenWithActiveWindow:
      return withFallback(screenContainingActiveWindow(),
                          "Failed to find screen containing the active window, fell back to primary screen",
                          "Failed to find screen containing the active window nor primary screen");
    case PresentationMode::primaryScreen: {
      auto screens = platform::Screen::screens();
      // The first listed screen is tried before the main one, the reverse of the order in
      // mainOrFirstScreen.
      if (!screens.empty()) return screens.front();
      if (auto main = platform::Screen::main()) {
        logger::warning(Log::Domains::desktopUI, "Failed to find primary screen, fell back to primary screen",
                        {.submit = Log::Submission(false)});
        return main;
      }
      logger::error(Log::Domains::desktopUI, "Failed to find the primary window nor the main screen");
      return nullptr;
    }
  }
  return nullptr;
}

void center(platform::Window& window, std::optional<platform::CGSize> windowSize, bool display, bool animate) {
  auto screen = window.screen();
  if (!screen) {
    // Without a screen there is no frame to centre in, so the window centres itself and the size,
    // display and animate arguments go unused.
    window.center();
    return;
  }
  const platform::CGRect frame = window.frame();
  const TopLeftOrigin origin = pelmora::center(*screen, windowSize.value_or(frame.size));
  // A frame starts at its bottom-left corner and y grows upwards, so the height is taken off the
  // top edge: a top at 600 with a height of 300 gives y 300.
  const platform::CGRect placed(roundedAwayFromZero(origin.x), roundedAwayFromZero(origin.y - frame.height()),
                                roundedAwayFromZero(frame.width()), roundedAwayFromZero(frame.height()));
  window.setFrame(placed, display, animate);
}

platform::WindowLevel minimumWindowLevel() { return platform::CGWindowLevelForKey(platform::CGWindowLevelKey::minimum); }

}  // namespace pelmora
