// Dragging files out of a window's web view: the method starts a drag of
// the files with an icon as the drag image; the drag goes on after it
// answers, and one shared source answers for every such drag.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "Platform/Pasteboard/Pasteboard.hpp"
#include "Platform/Views/DraggingSession.hpp"
#include "Platform/WebKit/WebView.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/Images/DataURLImage.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsDragging.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethodFrame.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethods.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethodFrame.hpp"
#include "TovelRuntimeCore/Windows/WindowWebHost.hpp"

namespace tovel {
namespace webcontentsdrag {

// Also the answer to an empty "files" array, not just to a call that lacks both options.
constexpr std::string_view filesRequired = "Must specify either 'file' or 'files' option";

/// The paths to drag: "files" when it is an array of strings (an empty one
/// is refused, whatever "file" says), else the string "file".
std::vector<std::string> draggedPaths(const boost::json::object* params) {
  const boost::json::value* files = params != nullptr ? params->if_contains("files") : nullptr;
  if (files != nullptr && files->is_array()) {
    const auto& array = files->get_array();
    std::vector<std::string> paths;
    paths.reserve(array.size());
    bool allStrings = true;
    for (const auto& element : array) {
      // One element that is not a string discards the whole array, and the choice falls to "file":
      // files ["a", 3] with file "b" drags only "b", and without "file" the call is refused.
      if (!element.is_string()) {
        allStrings = false;
        break;
      }
      paths.emplace_back(element.get_string());
    }
    if (allStrings) {
      if (paths.empty()) throw NativeMethodError::invalidParams(std::string(filesRequired));
      return paths;
    }
  }
  if (auto file = windowparams::string(params, "file")) return {std::move(*file)};
  throw NativeMethodError::invalidParams(std::string(filesRequired));
}

// Checks the icon first, then the paths, the window and the mouse event, so a call with several
// faults reports the earliest. The window is looked up after the icon has loaded, which means it
// is the state after that wait that counts.
class WebContentsStartDragMethod final : public WebContentsMethod {
 public:
  using WebContentsMethod::WebContentsMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params, platform::Window* caller) override {
    const auto icon = windowparams::string(params, "icon");
    if (!icon) throw NativeMethodError::invalidParams("'icon' parameter is required");
    auto loading = loadImageSource(*icon);
    const std::optional<platform::Image> image = co_await std::move(loading);
    // Only an image with both sides zero counts as not loaded; one of 0 by 16 goes on.
    if (!image || (image->size().width == 0 && image->size().height == 0)) {
      // An unusable data URL is answered as a success that started nothing, while other icon
      // sources are refused. This returns before the paths are read, so missing files go
      // unreported in that case.
      if (icon->starts_with("data:")) co_return boost::json::object{{"success", true}, {"started", false}};
      throw NativeMethodError::invalidParams("Failed to load image from path '" + *icon + "'");
    }
    const auto paths = draggedPaths(params);

    std::optional<WebContentsTarget> target;
    // An explicit id decides alone, and a miss is an error even if the caller is itself a web
    // host. Without an id the caller's own window is used; a null caller, or one that is no web
    // host, leaves target empty for the check below.
    if (const auto id = windowparams::string(params, "id")) {
      target = findWebHostWindow(*id, caller);
      if (!target) throw NativeMethodError::executionFailed(std::string(windowNotFoundPrefix) + *id);
    } else if (auto* host = dynamic_cast<WebHost*>(caller); host != nullptr) {
      target = findWebHostWindow(host->id().rawValue(), caller);
    }
    if (!target || !target->window || !target->webView) {
      throw NativeMethodError::executionFailed("Window not available");
    }
    const auto event = dragMouseEvent(*target->window);
    if (!event) throw NativeMethodError::executionFailed("Failed to create drag event");

    // The event gives its location in window coordinates, and a null source view means just that,
    // so the result is the pointer's place in the web view, where the frames below are laid out.
    const platform::CGPoint anchor = target->webView->convertPointFrom(event->locationInWindow, nullptr);
    const platform::CGSize size = image->size();
    std::vector<platform::DraggingItem> items;
    items.reserve(paths.size());
    // Each path gets its own item, centred on the pointer and shifted by its index. With the
    // anchor at (100, 100) and a 32 by 32 icon, item 0 starts at (84, 84), and item 2 lies two
    // fan-out steps further in x and two steps less in y.
    for (std::size_t index = 0; index < paths.size(); ++index) {
      auto writer = std::make_shared<platform::PasteboardItem>();
      // The pasteboard receives the file's URL as text under the file URL type, not the file's
      // contents. The file's existence is not checked here.
      writer->setData(platform::Data::fromString(platform::URL::fileURLWithPath(paths[index]).absoluteString()),
                      platform::pasteboardTypeFileURL);
      const double fan = draggedItemFanOut * static_cast<double>(index);
      const platform::CGRect frame(anchor.x - size.width / 2 + fan, anchor.y - size.height / 2 - fan, size.width,
                                   size.height);
      items.push_back(platform::DraggingItem{std::move(writer), frame, *image});
    }
    const auto session = target->webView->beginDraggingSession(std::move(items), *event, sharedDraggingSource());
    // When the drag is cancelled or refused, the icons travel back to where they began. It is set
    // right after the start because the session exists only from then on.
    session->setAnimatesToStartingPositionsOnCancelOrFail(true);
    co_return boost::json::object{{"success", true}};
  }
};

}  // namespace webcontentsdrag

// Offers copying alone, whatever the context, so a destination is never offered a move of the
// original files.
platform::DragOperation WebContentsDraggingSource::sourceOperationMaskForDraggingContext(platform::DraggingSession&,
                                                                                        platform::DraggingContext) {
  return platform::DragOperation::copy;
}

// Held modifier keys leave the offered operation as it is, so the user cannot turn the copy into
// something else in mid-drag.
bool WebContentsDraggingSource::ignoreModifierKeysForDraggingSession(platform::DraggingSession&) { return true; }

const std::shared_ptr<WebContentsDraggingSource>& sharedDraggingSource() {
  // Built on first use and kept for the rest of the process, because a drag outlasts the method
  // call that began it and still needs its source. Being shared by all drags, it must not hold the
  // state of a single one.
  static const auto source = std::make_shared<WebContentsDraggingSource>();
  return source;
}

void registerWebContentsDragMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<webcontentsdrag::WebContentsStartDragMethod>("webContents.startDrag"));
}

}  // namespace tovel
