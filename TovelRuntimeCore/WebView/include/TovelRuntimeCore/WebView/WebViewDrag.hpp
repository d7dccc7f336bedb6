#pragma once
// What the web view reads from and writes to a drag's pasteboard: the
// dragged files, a dragged image as PNG, and the image file it writes for a
// drag that carries an image but no file. The drag callbacks themselves are
// the web view's (WebView.hpp).
//
// Main actor only.

#include <filesystem>
#include <optional>
#include <vector>

#include "Platform/Pasteboard/Pasteboard.hpp"
#include "Platform/Values/Data.hpp"
#include "Platform/Values/URL.hpp"

namespace tovel {

/// The folder, in the user's private folder, that holds dragged images.
inline constexpr const char* draggedImagesFolderName = "tovel-dragged-images";

/// The pasteboard's file URLs, in order, each once; else one file URL per
/// path of its file-name list; else none.
std::vector<platform::URL> droppedFileURLs(const platform::Pasteboard& pasteboard);

/// The pasteboard's PNG data when it is an image, unchanged; else its TIFF
/// data written as PNG when the TIFF is an image; else none.
std::optional<platform::Data> draggedImagePNGData(const platform::Pasteboard& pasteboard);

/// "tovel-dragged-images" in the per-user private folder.
std::filesystem::path draggedImagesFolder();

/// Writes `png` atomically as "dropped-image-<UUID>.png" (mode 0600) into
/// `folder`, made with mode 0700 when missing. Throws when the folder or
/// the private folder above it is not a folder of the user's closed to
/// others (a link is refused), or when the file cannot be written.
platform::URL writeDraggedImageFile(const platform::Data& png, const std::filesystem::path& folder);

/// Puts `file` on `pasteboard` three ways (an item of its own, its text
/// under the file-URL type, a one-path file-name list); whether any worked.
bool attachDraggedImageFile(platform::Pasteboard& pasteboard, const platform::URL& file);

}  // namespace tovel
