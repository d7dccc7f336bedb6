/*
 * Supplies the default behaviour of the hooks through which a web view's mouse, gesture, key, menu
 * and drag events can be overridden. A hook that receives `super` calls it once and passes on its
 * answer, so one left alone changes nothing.
 */
#include "Platform/WebKit/WebViewEventOverrides.hpp"

namespace platform {

bool WebViewEventOverrides::acceptsFirstMouse(WebView&, const Event*, const std::function<bool()>& super) {
  return super();
}

// `super` comes by value here and by const reference in the other hooks, so an override may move
// it into something that outlives the call.
void WebViewEventOverrides::scrollWheel(WebView&, const Event&, std::function<void()> super) { super(); }

void WebViewEventOverrides::magnifyWithEvent(WebView&, const Event&, const std::function<void()>& super) { super(); }

void WebViewEventOverrides::smartMagnifyWithEvent(WebView&, const Event&, const std::function<void()>& super) {
  super();
}

void WebViewEventOverrides::swipeWithEvent(WebView&, const Event&, const std::function<void()>& super) { super(); }

void WebViewEventOverrides::rotateWithEvent(WebView&, const Event&, const std::function<void()>& super) { super(); }

bool WebViewEventOverrides::performKeyEquivalent(WebView&, const Event&, const std::function<bool()>& super) {
  return super();
}

void WebViewEventOverrides::willOpenMenu(WebView&, Menu&, const Event&, const std::function<void()>& super) {
  super();
}

DragOperation WebViewEventOverrides::draggingEntered(WebView&, const DraggingInfo&,
                                                     const std::function<DragOperation()>& super) {
  return super();
}

bool WebViewEventOverrides::prepareForDragOperation(WebView&, const DraggingInfo&, const std::function<bool()>& super) {
  return super();
}

bool WebViewEventOverrides::performDragOperation(WebView&, const DraggingInfo&, const std::function<bool()>& super) {
  return super();
}

void WebViewEventOverrides::draggingExited(WebView&, const DraggingInfo*, const std::function<void()>& super) {
  super();
}

// Claims no action, in step with performAction below, which does nothing; an override that answers
// true for a name has to handle that name there too.
bool WebViewEventOverrides::respondsToAction(std::string_view) const { return false; }

void WebViewEventOverrides::performAction(WebView&, std::string_view, const std::any&) {}

}  // namespace platform
