// How a window looks and what it says about its document: vibrancy and
// background materials, the traffic-light buttons, the open and close
// animation, the shadow, the content aspect ratio, the represented file and
// its edited mark, the dock's attention request and the dock progress badge.
//
// Each method is one row: it reads its parameters, throws its one
// `invalidParams` text, acts through the manager or on the managed window,
// and answers. Setters for an identifier with no window change nothing and
// still answer {"success": true}; getters answer their neutral value.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

#include "Platform/Application/Application.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethodFrame.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethods.hpp"
#include "TovelRuntimeCore/Windows/DockProgressBadge.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "TovelRuntimeCore/Windows/ScreenCoordinateSpace.hpp"

namespace tovel {
namespace window_appearance_methods {
namespace {

namespace params = windowparams;
using boost::json::object;
using boost::json::value;
using platform::WindowAnimationBehavior;

// A reference to the one shared manager, which the rows below ask for a window again on each call
// instead of holding on to one.
DynamicWindowManager& manager() { return DynamicWindowManager::shared(); }

/// The behaviour names a caller may give; any other name is the default.
constexpr std::array<std::pair<std::string_view, WindowAnimationBehavior>, 4> animationBehaviors{{
    {"none", WindowAnimationBehavior::none},
    {"documentWindow", WindowAnimationBehavior::documentWindow},
    {"utilityWindow", WindowAnimationBehavior::utilityWindow},
    {"alertPanel", WindowAnimationBehavior::alertPanel},
}};

// The match is exact, including case: "utilityWindow" is found, "utilitywindow" is not and gives
// the default behaviour. "default" has no entry either and arrives at the same result by falling
// through.
WindowAnimationBehavior animationBehavior(std::string_view name) {
  for (const auto& [known, behavior] : animationBehaviors) {
    if (known == name) return behavior;
  }
  return WindowAnimationBehavior::defaultBehavior;
}

// The reverse of `animationBehavior` over the same table, so a new entry there serves both
// directions. A name that was not known when set reads back as "default".
std::string_view animationBehaviorName(WindowAnimationBehavior behavior) {
  for (const auto& [name, known] : animationBehaviors) {
    if (known == behavior) return name;
  }
  return "default";
}

/// The attention requests "window.flashFrame" made and has not ended, with
/// the application that numbered them (numbers mean nothing to another
/// application object). Main actor only.
struct FlashFrameRequests {
  // Held weakly, so this record does not keep an application object alive.
  std::weak_ptr<platform::Application> application;
  // `flashFrame(true)` adds to this list; `flashFrame(false)` or a change of application empties
  // it.
  std::vector<std::int64_t> numbers;
};

// One record for the whole process, created at the first call. There is no lock, so calls must
// stay on the main actor.
FlashFrameRequests& flashFrameRequests() {
  static FlashFrameRequests requests;
  return requests;
}

/// Bounces the dock icon until the application is activated (`flash`), or
/// cancels the requests made here before; with none pending, nothing.
void flashFrame(bool flash) {
  const auto application = platform::Application::shared();
  auto& requests = flashFrameRequests();
  // On the first call the weak pointer is empty, so the current application is recorded here. If
  // the application has changed since, the old numbers are forgotten without being cancelled:
  // passed to the new object, they could end a request that is not theirs.
  if (requests.application.lock() != application) {
    requests.application = application;
    requests.numbers.clear();
  }
  if (flash) {
    // Each call with `flash` true makes a request of its own, even while an earlier one is
    // pending, which is why the numbers are kept in a list.
    const std::int64_t number = application->requestUserAttention(platform::RequestUserAttentionType::criticalRequest);
    // 0: the application is active, so nothing was requested.
    if (number != 0) requests.numbers.push_back(number);
    return;
  }
  // `std::exchange` empties the stored list before the loop starts. After two requests numbered 4
  // and 5, one call with false cancels both and the next one finds nothing to cancel.
  for (const std::int64_t number : std::exchange(requests.numbers, {})) {
    application->cancelUserAttentionRequest(number);
  }
}

// Answers null when the manager has no position for the window, which callers can tell apart from
// a position of 0, 0.
value trafficLightPosition(const std::string& id) {
  const auto position = manager().trafficLightPosition(id);
  if (!position) return nullptr;
  return object{{"x", ScreenCoordinateSpace::truncatedInteger(position->x)},
                {"y", ScreenCoordinateSpace::truncatedInteger(position->y)}};
}

// The ratio is width to height with the height fixed at 1: 1.5 becomes {1.5, 1}. 0, negative
// numbers and NaN fail the test and become {0, 0}, which stands for no fixed ratio.
void setAspectRatio(const std::string& id, double aspectRatio) {
  const auto window = manager().window(id);
  if (!window) return;
  const platform::CGSize ratio = aspectRatio > 0 ? platform::CGSize{aspectRatio, 1} : platform::CGSize{0, 0};
  const platform::CGSize current = window->contentAspectRatio();
  // Leaves the window alone when both parts already match, so repeating a call does not set the
  // same ratio again.
  if (current.width == ratio.width && current.height == ratio.height) return;
  window->setContentAspectRatio(ratio);
}

// The number of rows is part of the type and has to be raised with each added row; a row too many
// does not compile. Parameter helpers run first in each row, so a malformed call fails before
// anything is changed.
const std::array<WindowMethodRow, 17> rows{{
    {"window.setVibrancy",
     [](const object* p, platform::Window*) {
       const auto id = params::requiredId(p);
       // `type` is passed on as an optional value: a call without it is not refused here but
       // reaches the manager as "no type".
       manager().setVibrancy(id, params::string(p, "type"));
       return params::success();
     }},
    {"window.setBackgroundMaterial",
     [](const object* p, platform::Window*) {
       const auto [id, material] = params::idAndString(p, "material");
       manager().setBackgroundMaterial(id, material);
       return params::success();
     }},
    {"window.setTrafficLightPosition",
     [](const object* p, platform::Window*) {
       const auto id = params::string(p, "id");
       const auto x = params::integer(p, "x");
       const auto y = params::integer(p, "y");
       // Tests for presence, not for value, so a coordinate of 0 is accepted. The three share one
       // error text.
       if (!id || !x || !y) throw NativeMethodError::invalidParams("id, x, and y are required");
       // Coordinates are read as integers and widened, because the manager takes doubles.
       manager().setTrafficLightPosition(*id, static_cast<double>(*x), static_cast<double>(*y));
       return params::success();
     }},
    {"window.getTrafficLightPosition",
     [](const object* p, platform::Window*) { return trafficLightPosition(params::requiredId(p)); }},
    {"window.setWindowButtonVisibility",
     [](const object* p, platform::Window*) {
       const auto [id, visible] = params::idAndBoolean(p, "visible");
       manager().setWindowButtonVisibility(id, visible);
       return params::success();
     }},
    {"window.setAnimationBehavior",
     [](const object* p, platform::Window* caller) {
       const auto [id, behavior] = params::idAndString(p, "behavior");
       // "main" may mean the window hosting the caller, which the manager does not hold, so this
       // branch must come before the manager lookup.
       if (takesHostMainWindow(id)) {
         const auto host = resolveHostMainWindow(caller, "setAnimationBehavior");
         // An unresolved host window is answered with `success(false)`, unlike a managed
         // identifier with no window, which still gets plain success below.
         if (!host) return params::success(false);
         host->setAnimationBehavior(animationBehavior(behavior));
         return params::success();
       }
       if (const auto window = manager().window(id)) window->setAnimationBehavior(animationBehavior(behavior));
       return params::success();
     }},
    {"window.getAnimationBehavior",
     [](const object* p, platform::Window* caller) {
       const auto id = params::requiredId(p);
       if (takesHostMainWindow(id)) {
         const auto host = resolveHostMainWindow(caller, "getAnimationBehavior");
         // With no host window the name is "default", so the getter answers in the same form as
         // for a window that was found.
         const std::string_view name = host ? animationBehaviorName(host->animationBehavior()) : "default";
         return value(object{{"behavior", name}});
       }
       // For managed windows the manager supplies the name, not the table function used for the
       // host window.
       return value(object{{"behavior", manager().animationBehaviorName(id)}});
     }},
    {"window.setHasShadow",
     [](const object* p, platform::Window*) {
       const auto [id, hasShadow] = params::idAndBoolean(p, "hasShadow");
       if (const auto window = manager().window(id)) window->setHasShadow(hasShadow);
       return params::success();
     }},
    {"window.hasShadow",
     [](const object* p, platform::Window*) {
       const auto window = manager().window(params::requiredId(p));
       // The null test comes first, so a window that does not exist answers false and is not
       // dereferenced.
       return value(object{{"hasShadow", window && window->hasShadow()}});
     }},
    {"window.invalidateShadow",
     [](const object* p, platform::Window*) {
       if (const auto window = manager().window(params::requiredId(p))) window->invalidateShadow();
       return params::success();
     }},
    {"window.setAspectRatio",
     [](const object* p, platform::Window*) {
       const auto [id, aspectRatio] = params::idAndNumber(p, "aspectRatio");
       // Clearing a ratio is done with the same call: an `aspectRatio` of 0 ends up as {0, 0}.
       setAspectRatio(id, aspectRatio);
       return params::success();
     }},
    {"window.setRepresentedFilename",
     [](const object* p, platform::Window*) {
       const auto [id, filename] = params::idAndString(p, "filename");
       manager().setRepresentedFilename(id, filename);
       return params::success();
     }},
    {"window.getRepresentedFilename",
     [](const object* p, platform::Window*) {
       const auto window = manager().window(params::requiredId(p));
       // No window and a window with no file both answer an empty string.
       return value(object{{"filename", window ? window->representedFilename() : std::string()}});
     }},
    {"window.setDocumentEdited",
     [](const object* p, platform::Window*) {
       const auto [id, edited] = params::idAndBoolean(p, "edited");
       manager().setDocumentEdited(id, edited);
       return params::success();
     }},
    {"window.isDocumentEdited",
     [](const object* p, platform::Window*) {
       const auto window = manager().window(params::requiredId(p));
       // False stands for an unedited document as well as for a missing window.
       return value(object{{"edited", window && window->isDocumentEdited()}});
     }},
    {"window.flashFrame",
     [](const object* p, platform::Window*) {
       const auto [id, flash] = params::idAndBoolean(p, "flash");
       // The request belongs to the application, so `id` is read but picks no window: a call with
       // false ends the requests made under other identifiers too.
       flashFrame(flash);
       return params::success();
     }},
    {"window.setProgressBar",
     [](const object* p, platform::Window*) {
       const auto [id, progress] = params::idAndNumber(p, "progress");
       // The dock has one badge for the whole application, so `id` plays no part here either and
       // the latest call wins. An absent `mode` counts as "normal".
       setDockProgressBadge(progress, params::string(p, "mode").value_or("normal"));
       return params::success();
     }},
}};

}  // namespace
}  // namespace window_appearance_methods

// Hands the whole table over; a method added to `rows` needs no further change here.
void registerWindowAppearanceMethods(NativeMethodRegistry& registry) {
  registerWindowMethodRows(registry, window_appearance_methods::rows);
}

}  // namespace tovel
