#pragma once
// Message boxes for pages and the backend:
//
//   "dialog.showMessageBox"         {message, type?, detail?, buttons?, defaultId?, cancelId?, icon?, textWidth?,
//                                    checkboxLabel?, checkboxChecked?, id?, windowId?}
//                                   -> {response, checkboxChecked} once the box ends
//   "dialog.closeMessageBox"        {id, cancelId?} -> true
//   "dialog.autotestMessageBoxInfo" {id?, windowId?} -> the box's description (MessageBoxRegistry.hpp)
//   "dialog.autotestMessageBoxAction" {id, checkboxChecked?, response?} -> true
//   "dialog.showErrorBox"           {title, content} -> true once dismissed
//
// A box is shown as a sheet on its parent window ("windowId", else the
// calling window) when that window is on screen, else as a window of its
// own that holds the caller until answered. A box with an "id" shown as a
// sheet is listed in `MessageBoxRegistry` while it is up, so that
// "dialog.closeMessageBox" and the autotest methods reach it; during a
// parity autotest (TOVEL_AUTOTEST_PARITY_SCENARIO set) such a box, unless a
// test scripted its answer, stays up until they end it. The answer's
// "response" is the index of the button that ended it (the alert code less
// 1000). Parameters of the wrong type count as absent.

#include <optional>
#include <string_view>

#include <boost/json/value.hpp>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Image/Image.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Dialog/DialogMethods.hpp"

namespace tovel {

TOVEL_DIALOG_METHOD(ShowMessageBoxMethod)
TOVEL_DIALOG_METHOD(CloseMessageBoxMethod)
TOVEL_DIALOG_METHOD(DialogAutotestMessageBoxInfoMethod)
TOVEL_DIALOG_METHOD(DialogAutotestMessageBoxActionMethod)
TOVEL_DIALOG_METHOD(ShowErrorBoxMethod)

/// The icon a caller names by `source`: a data URL ("data:", up to the first
/// ","; ";base64" in the header for strict Base64, else percent-escapes);
/// else the image file at that path when one exists; else, read as a URL,
/// the image of a file URL's path (nothing else tried), or of an HTTP or
/// HTTPS download (fetched off the main actor within the remote-image
/// limits; a failure goes on); else the image registered under the name
/// `source`. Nothing when none gives an image. Main actor.
platform::Async<std::optional<platform::Image>> loadDialogIcon(std::string source);

/// Registers the five message-box methods, then "dialog.showCertificateTrustDialog".
void registerMessageBoxMethods(NativeMethodRegistry& registry);

}  // namespace tovel
