/*
 * Tells a page the paths of files dragged onto its web view, and gives a dragged image that has no
 * file one of its own. The drag callbacks first write such an image to disk and add it to the
 * pasteboard, then send the paths by script, and only then let the engine handle the event. A
 * generation number ties scripts and their answers to one drag, while three per-drag fields keep
 * the work from being repeated.
 */
#include "TovelRuntimeCore/WebView/WebViewDrag.hpp"

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Image/Image.hpp"
#include "Platform/Values/UUID.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "TovelRuntimeCore/Notifications/SystemNotificationManager.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/WebView/WebView.hpp"
#include "TovelRuntimeCore/WebView/WebViewDropScripts.hpp"

namespace tovel {
namespace webviewdrag {

// Reads the older filename list, all or nothing: a single element that is not a string gives an
// empty result, not a partial one.
std::vector<platform::URL> legacyFileURLs(const platform::Pasteboard& pasteboard) {
  const auto array =
      platform::cfCast<platform::CFArray>(pasteboard.propertyListForType(platform::legacyFilenamesPasteboardType));
  if (!array) return {};
  std::vector<platform::URL> urls;
  for (const auto& element : *array) {
    const auto path = platform::cfCast<platform::CFString>(element);
    if (!path) return {};
    urls.push_back(platform::URL::fileURLWithPath(path->string()));
  }
  return urls;
}

// Decodes the bytes just to see whether that throws; the decoded image is dropped.
bool isImage(const platform::Data& data) {
  try {
    platform::Image::withData(data.bytes());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

/// Makes `folder` (mode 0700) when missing; throws unless it is a folder,
/// not a link, of the effective user's that nobody else may enter.
void requirePrivateFolder(const std::filesystem::path& folder) {
  // An existing entry is no error at this point, since the folder usually remains from an earlier
  // drag; the checks below decide whether it may be used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::system_error(errno, std::generic_category(), "Cannot make the folder " + folder.string());
  }
  struct stat status {};
  // lstat does not follow links, so a link to a directory fails the S_ISDIR test where stat would
  // have accepted it.
  if (::lstat(folder.c_str(), &status) != 0) {
    throw std::system_error(errno, std::generic_category(), "Cannot read the folder " + folder.string());
  }
  // The mask covers all group and other bits: mode 0755 leaves 055 and is rejected, 0700 leaves 0
  // and passes.
  if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) {
    throw std::runtime_error("The folder " + folder.string() + " is not a private folder of the user's");
  }
}

}  // namespace webviewdrag

std::vector<platform::URL> droppedFileURLs(const platform::Pasteboard& pasteboard) {
  std::vector<platform::URL> urls;
  // An image file this view wrote is on the pasteboard as an item and under
  // the first item's file-URL type: each file counts once.
  for (auto& url : pasteboard.readFileURLs()) {
    bool seen = false;
    for (const auto& known : urls) seen = seen || known.absoluteString() == url.absoluteString();
    if (!seen) urls.push_back(std::move(url));
  }
  if (!urls.empty()) return urls;
  // The older list is consulted only when no file URLs were found, so the two sources are never
  // mixed.
  return webviewdrag::legacyFileURLs(pasteboard);
}

std::optional<platform::Data> draggedImagePNGData(const platform::Pasteboard& pasteboard) {
  // A PNG that decodes is returned byte for byte. A missing or undecodable one falls through to
  // the TIFF data, which is converted.
  if (auto png = pasteboard.dataForType(platform::pasteboardTypePNG); png && webviewdrag::isImage(*png)) return png;
  const auto tiff = pasteboard.dataForType(platform::pasteboardTypeTIFF);
  if (!tiff) return std::nullopt;
  try {
    return platform::ImageRep::withData(tiff->bytes()).representationUsingType(platform::BitmapImageFileType::png);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::filesystem::path draggedImagesFolder() {
  return SystemNotificationManager::privateFolder() / draggedImagesFolderName;
}

platform::URL writeDraggedImageFile(const platform::Data& png, const std::filesystem::path& folder) {
  // The parent comes first because mkdir creates one level at a time, and because a folder is only
  // as private as the one that holds it.
  webviewdrag::requirePrivateFolder(folder.parent_path());
  webviewdrag::requirePrivateFolder(folder);
  // A new UUID per file keeps one drag from overwriting the image of another.
  const auto file = folder / ("dropped-image-" + platform::UUID().uuidString() + ".png");
  platform::FileManager::writeAtomically(file, png.bytes(), 0600);
  return platform::URL::fileURLWithPath(file.string(), false);
}

// Writes the file in three forms so readers of either the newer or the older types find it. The
// results are stored before being combined, because chaining the calls with || would stop at the
// first success.
bool attachDraggedImageFile(platform::Pasteboard& pasteboard, const platform::URL& file) {
  const bool wroteObject = pasteboard.writeFileURLs({file});
  const bool wroteURL = pasteboard.setString(file.absoluteString(), platform::pasteboardTypeFileURL);
  const bool wroteList = pasteboard.setPropertyList(platform::CFArray::create({platform::CFString::create(file.path())}),
                                                    platform::legacyFilenamesPasteboardType);
  return wroteObject || wroteURL || wroteList;
}

// ------------------------------------------------------------ the web view's drag callbacks

platform::DragOperation WebView::draggingEntered(platform::WebView&, const platform::DraggingInfo& info,
                                                 const std::function<platform::DragOperation()>& super) {
  // The reset must come first: it raises the generation that the begin script and the dispatch
  // below then carry.
  resetDropStateForNewDrag();
  evaluateWithoutAnswer(droppedFilePathSessionBeginScript(dropPathDispatchGeneration_));
  materializeDraggedImageFileIfNeeded(info);
  dispatchDroppedFilePathsIfNeeded(info, false);
  return super();
}

bool WebView::prepareForDragOperation(platform::WebView&, const platform::DraggingInfo& info,
                                      const std::function<bool()>& super) {
  // Repeats the steps of draggingEntered to catch up on what did not succeed there; work already
  // done returns early.
  materializeDraggedImageFileIfNeeded(info);
  dispatchDroppedFilePathsIfNeeded(info, false);
  return super();
}

bool WebView::performDragOperation(platform::WebView&, const platform::DraggingInfo& info,
                                   const std::function<bool()>& super) {
  // Kept in a local so that the cancel script names this drag even if the member changes while
  // super runs.
  const std::int64_t generation = dropPathDispatchGeneration_;
  materializeDraggedImageFileIfNeeded(info);
  // Forced, because this is the last chance before the drop: paths are sent again if an earlier
  // script has not been answered, but not once one has succeeded.
  dispatchDroppedFilePathsIfNeeded(info, true);
  const bool performed = super();
  // The engine refused the drop, so the page is told to forget the paths it was sent for it.
  if (!performed) evaluateWithoutAnswer(droppedFilePathsCancelScript(generation));
  clearDragFields();
  return performed;
}

void WebView::draggingExited(platform::WebView&, const platform::DraggingInfo*, const std::function<void()>& super) {
  evaluateWithoutAnswer(droppedFilePathsCancelScript(dropPathDispatchGeneration_));
  clearDragFields();
  super();
}

void WebView::resetDropStateForNewDrag() {
  // Raising the number makes answers still on their way from earlier drags stale, as
  // dispatchDroppedFilePathsIfNeeded compares it when they arrive.
  ++dropPathDispatchGeneration_;
  clearDragFields();
}

void WebView::clearDragFields() {
  dispatchedDropPathsForCurrentDrag_ = false;
  isDispatchingDropPathsForCurrentDrag_ = false;
  materializedImageFileURLForCurrentDrag_.reset();
}

void WebView::evaluateWithoutAnswer(const std::string& script) {
  if (auto engineView = view()) engineView->evaluateJavaScript(script, [](platform::CFTypeRef, std::optional<platform::Error>) {});
}

void WebView::materializeDraggedImageFileIfNeeded(const platform::DraggingInfo& info) {
  if (materializedImageFileURLForCurrentDrag_) return;
  const auto& pasteboard = info.draggingPasteboard();
  // Real files take precedence: an image is written out only when the pasteboard offers no file at
  // all.
  if (!pasteboard || !droppedFileURLs(*pasteboard).empty()) return;
  const auto png = draggedImagePNGData(*pasteboard);
  if (!png) return;
  std::optional<platform::URL> file;
  try {
    file = writeDraggedImageFile(*png, draggedImagesFolder());
  } catch (...) {
    pelmora::logger::debug(pelmora::Log::Domains::app, "Failed to materialize dragged image as temporary file",
                           {.underlying = pelmora::AnyError::current()});
    return;
  }
  // Gives up only if no write was reported as successful and reading the pasteboard back finds no
  // file either.
  if (!attachDraggedImageFile(*pasteboard, *file) && droppedFileURLs(*pasteboard).empty()) {
    pelmora::logger::debug(pelmora::Log::Domains::app, "Failed to attach materialized dragged image URL to pasteboard");
    return;
  }
  // Set only after the file is attached, so after a failure the next callback of the same drag
  // tries again.
  materializedImageFileURLForCurrentDrag_ = std::move(file);
}

void WebView::dispatchDroppedFilePathsIfNeeded(const platform::DraggingInfo& info, bool force) {
  if (dispatchedDropPathsForCurrentDrag_) return;
  if (isDispatchingDropPathsForCurrentDrag_ && !force) return;
  const auto& pasteboard = info.draggingPasteboard();
  if (!pasteboard) return;
  const auto urls = droppedFileURLs(*pasteboard);
  if (urls.empty()) return;
  std::vector<std::string> paths;
  paths.reserve(urls.size());
  for (const auto& url : urls) paths.push_back(url.path());
  const std::int64_t generation = dropPathDispatchGeneration_;
  const auto script = droppedFilePathsDispatchScript(paths, generation);
  if (!script) return;
  auto engineView = view();
  if (!engineView) return;
  // Set before the script is sent, so the answer, which clears it, cannot be overtaken by this
  // assignment.
  isDispatchingDropPathsForCurrentDrag_ = true;
  // The answer keeps this object until it comes; one of an older drag
  // changes nothing.
  engineView->evaluateJavaScript(
      *script, [self = shared_from_this(), generation](platform::CFTypeRef, std::optional<platform::Error> error) {
        // If drag 7 is answered after drag 8 has begun, 7 differs from 8 and the fields of the new
        // drag stay untouched.
        if (generation != self->dropPathDispatchGeneration_) return;
        self->isDispatchingDropPathsForCurrentDrag_ = false;
        if (!error) {
          // Only a script that ran without error marks the paths as sent; after an error both
          // flags are false and a later callback may send them again.
          self->dispatchedDropPathsForCurrentDrag_ = true;
          return;
        }
        pelmora::logger::debug(pelmora::Log::Domains::app, "Failed to inject dropped file paths into WebView",
                               {.underlying = pelmora::AnyError(*error)});
      });
}

}  // namespace tovel
