#pragma once
// A tracking area: a rectangle of a view (in its coordinates) inside which
// the window reports the pointer to the area's owner (entered, exited,
// moved, cursor updates), under the conditions its options name. A view
// holds its areas (`View::addTrackingArea`); an area belongs to one view at
// a time. The owner is not kept alive by the area.

#include <any>
#include <cstdint>
#include <memory>

#include "Platform/Geometry/Geometry.hpp"

namespace platform {

class Responder;
class View;

enum class TrackingAreaOptions : std::uint64_t {
  none = 0,
  mouseEnteredAndExited = 0x01,
  mouseMoved = 0x02,
  cursorUpdate = 0x04,
  activeWhenFirstResponder = 0x10,
  activeInKeyWindow = 0x20,
  activeInActiveApp = 0x40,
  activeAlways = 0x80,
  assumeInside = 0x100,
  /// The area follows the view's visible rectangle; its own rectangle is ignored.
  inVisibleRect = 0x200,
  enabledDuringMouseDrag = 0x400,
};

constexpr TrackingAreaOptions operator|(TrackingAreaOptions a, TrackingAreaOptions b) {
  return static_cast<TrackingAreaOptions>(static_cast<std::uint64_t>(a) | static_cast<std::uint64_t>(b));
}
constexpr TrackingAreaOptions operator&(TrackingAreaOptions a, TrackingAreaOptions b) {
  return static_cast<TrackingAreaOptions>(static_cast<std::uint64_t>(a) & static_cast<std::uint64_t>(b));
}

class TrackingArea {
 public:
  TrackingArea(CGRect rect, TrackingAreaOptions options, const std::shared_ptr<Responder>& owner,
               std::any userInfo = {})
      : rect_(rect), options_(options), owner_(owner), userInfo_(std::move(userInfo)) {}

  CGRect rect() const { return rect_; }
  TrackingAreaOptions options() const { return options_; }
  std::shared_ptr<Responder> owner() const { return owner_.lock(); }
  const std::any& userInfo() const { return userInfo_; }
  /// The view holding the area, if any.
  std::shared_ptr<View> view() const { return view_.lock(); }

 private:
  friend class View;
  CGRect rect_;
  TrackingAreaOptions options_;
  std::weak_ptr<Responder> owner_;
  std::any userInfo_;
  std::weak_ptr<View> view_;
};

}  // namespace platform
