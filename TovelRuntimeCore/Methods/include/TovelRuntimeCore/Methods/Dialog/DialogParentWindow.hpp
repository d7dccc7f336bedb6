#pragma once
// What every "dialog." method shares: the window a dialog belongs to, and
// the file panels' bookmark text and content types.
//
//   auto parent = resolveDialogParentWindow(params, window);
//   if (parent && parent->isVisible()) ... begin as a sheet on it ...
//
// The parent is the backend-created window named by the parameter
// "windowId" (a string; looked up exactly as given, visible or not), else
// the calling window. An unknown "windowId" logs the warning "Could not find
// dialog parent window" with the identifier and falls back to the calling
// window. Whether the dialog is then a sheet is each method's choice.
//
// All three run on the main actor and never throw.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

#include "Platform/UniformTypes/UniformType.hpp"

namespace platform {
class URL;
class Window;
}  // namespace platform

namespace tovel {

/// The parent window of a dialog: "windowId"'s window, else `fallbackWindow`
/// (the calling page's window; null for calls from the backend).
std::shared_ptr<platform::Window> resolveDialogParentWindow(const boost::json::object* params,
                                                            platform::Window* fallbackWindow);

/// The security-scoped bookmark of `url` as base64 text (one line, padded),
/// or "" when none can be made (nothing at the URL), after logging the
/// warning "Failed to create security scoped bookmark" with the path and the
/// error. On Linux a bookmark grants nothing: it records where the item is.
std::string securityScopedBookmark(const platform::URL& url);

/// The content type an open or save panel allows for one filter extension:
/// the dots around it are dropped (inner ones stay: "tar.gz"), its letters
/// lowered, "tovel" is our package type, anything else a type of plain data
/// (dynamic when no registered type claims the extension). Nothing for an
/// extension that comes to nothing.
std::optional<platform::UniformType> fileContentType(std::string_view extension);

}  // namespace tovel
