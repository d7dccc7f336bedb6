#pragma once
// "system.share": the sharing picker for a text, pointing at a rectangle of
// the calling page or at the place on screen where the page says the user
// clicked.
//
//   "system.share"  {text: string, x?: number, y?: number,
//                    anchorRect?: {x, y, width, height}} -> true | false
//
// `anchorRect` is in the web view's own points (origin at its top left, y
// down); `x` and `y` are a screen point as pages see it (origin at the top
// left, y down). A number is any JSON number; a value of another type is
// absent, and an `anchorRect` with a member missing or no number is absent
// as a whole. The answer is true once the picker is shown (the user's choice
// is not awaited), false when there is no window to show it in; a missing
// or non-string `text` fails with `invalidParams` "text string is required".
//
// Where the picker points, in the anchor view (the calling window's web
// view, else the key window's, else the main window's; in a window that
// hosts no web view of the runtime, the first web view of its content,
// depth first, else the content view itself):
//  - at `anchorRect`, at least 1 by 1, moved and cut to lie in the view;
//  - else, with `x` and `y`, at the first of these readings of the point
//    that lands in the view or within 8 points of it (else the first),
//    moved into the view: from the window's screen's top-left corner; as a
//    desktop x with y from that screen's top; with y from the top of the
//    whole desktop; then the same two from each other screen's corner and
//    top, in the system's order (readings within half a point of an earlier
//    one are skipped);
//  - else at the mouse, when it is in the view or within 8 points of it,
//    else at the view's centre.
//
// The desktop has no sharing picker: the picker is the platform's recorded
// stand-in (Platform/Menus/SharingServicePicker.hpp).

#include <string>
#include <string_view>
#include <utility>

#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"

namespace tovel {

class ShowShareSheetMethod final : public NativeMethod {
 public:
  explicit ShowShareSheetMethod(std::string methodName) : methodName(std::move(methodName)) {}
  std::string_view name() const override { return methodName; }
  /// Runs on the main actor.
  platform::Async<boost::json::value> execute(const boost::json::object* params, platform::Window* window) override;

  std::string methodName;
};

}  // namespace tovel
