#pragma once
// The scripts through which the web view hands native file paths to the
// page's drop-path bridge: the three hooks of a file drag (begin, dispatch,
// cancel) and the paths chosen in an open panel. Each calls its page hook
// with optional-call syntax, so a page without the bridge ignores it, and
// carries the generation of its drag or panel so that the page can ignore
// late calls of an older one.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovel {

/// A drag entered the view: "window.__tovelBeginDroppedFilePathSession?.(<generation>);".
std::string droppedFilePathSessionBeginScript(std::int64_t generation);

/// The paths of the dragged files, in pasteboard order, as a compact JSON
/// array literal (slashes written as "\/") followed by ", " and the
/// generation. None when the paths cannot be written as JSON (text that is
/// not UTF-8).
std::optional<std::string> droppedFilePathsDispatchScript(const std::vector<std::string>& paths, std::int64_t generation);

/// The drag left the view or its drop was refused:
/// "window.__tovelCancelDroppedFilePaths?.(<generation>);".
std::string droppedFilePathsCancelScript(std::int64_t generation);

/// The paths chosen in an open panel, written like the dragged paths, for
/// "window.__tovelDispatchSelectedFilePaths". None when they cannot be
/// written as JSON.
std::optional<std::string> selectedFilePathsDispatchScript(const std::vector<std::string>& paths, std::int64_t generation);

}  // namespace tovel
