#pragma once
// What a view class of the runtime overrides in a web view of the engine:
// first mouse, scroll and gesture events, key equivalents, the context menu,
// drops, and actions of its own. A web view made through `makeWebView` with
// `WebViewBehavior::eventOverrides` set calls these in place of its own
// handling and passes that handling as `super`, which an override calls (at
// once, or later on the main actor; the view is then held weakly and a gone
// view does nothing) or leaves out. Every default calls `super`.
//
// Main actor only.

#include <any>
#include <functional>
#include <string_view>

#include "Platform/Events/Event.hpp"
#include "Platform/Views/Dragging.hpp"

namespace platform {

class Menu;
class WebView;

class WebViewEventOverrides {
 public:
  virtual ~WebViewEventOverrides() = default;

  virtual bool acceptsFirstMouse(WebView& view, const Event* event, const std::function<bool()>& super);
  /// `super` may be kept and called on a later turn.
  virtual void scrollWheel(WebView& view, const Event& event, std::function<void()> super);
  virtual void magnifyWithEvent(WebView& view, const Event& event, const std::function<void()>& super);
  virtual void smartMagnifyWithEvent(WebView& view, const Event& event, const std::function<void()>& super);
  virtual void swipeWithEvent(WebView& view, const Event& event, const std::function<void()>& super);
  virtual void rotateWithEvent(WebView& view, const Event& event, const std::function<void()>& super);
  virtual bool performKeyEquivalent(WebView& view, const Event& event, const std::function<bool()>& super);
  virtual void willOpenMenu(WebView& view, Menu& menu, const Event& event, const std::function<void()>& super);

  virtual DragOperation draggingEntered(WebView& view, const DraggingInfo& info,
                                        const std::function<DragOperation()>& super);
  virtual bool prepareForDragOperation(WebView& view, const DraggingInfo& info, const std::function<bool()>& super);
  virtual bool performDragOperation(WebView& view, const DraggingInfo& info, const std::function<bool()>& super);
  virtual void draggingExited(WebView& view, const DraggingInfo* info, const std::function<void()>& super);

  /// Actions the view answers besides its own ("myAction:"); none here.
  virtual bool respondsToAction(std::string_view action) const;
  /// Runs one of those actions; only called when `respondsToAction` is true.
  virtual void performAction(WebView& view, std::string_view action, const std::any& sender);
};

}  // namespace platform
