#pragma once
// The "dialog." family's file panels and their parity-autotest hooks.
//
//   "dialog.showOpenDialog"  {title, buttonLabel, message, properties, filters,
//                             defaultPath, securityScopedBookmarks, windowId}
//       -> {"canceled": false, "filePaths": [...], "bookmarks"?: [...]}
//        | {"canceled": true, "filePaths": []}
//   "dialog.showSaveDialog"  {... as above, nameFieldLabel, showsTagField}
//       -> {"canceled": false, "filePath": path, "bookmark"?: text}
//        | {"canceled": true, "filePath": ""}
//   "dialog.showFilePicker"  {multiple, types} -> {"paths": [percent-encoded paths]}
//   "dialog.autotestFilePanelInfo"   {id?, windowId?} -> the panel's description
//   "dialog.autotestFilePanelAction" {id, response?, paths?, path?} -> true
//
// Each show call waits until its panel is answered; none fails, and a
// parameter of the wrong type counts as absent. Open and save panels belong
// to the parent window (DialogParentWindow.hpp): a sheet on it when it is
// shown, else a panel of their own; they are registered in the
// FilePanelRegistry while they wait, and in a parity autotest (the
// environment holds TOVEL_AUTOTEST_PARITY_SCENARIO) a headless run keeps them
// open until "dialog.autotestFilePanelAction" answers them. The file picker
// is always a panel of its own and never registered.
//
// A bookmark records where the chosen item is; on Linux it grants nothing
// (Platform/Foundation/Bookmark.hpp). With bookmarks asked for, a save
// creates the empty destination file when nothing is there, so that it can
// be bookmarked; the caller writes the content.

#include <boost/json/value.hpp>

#include <memory>

#include "Platform/Concurrency/Async.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"

namespace tovel {

/// The base of the dialog methods (file panels, message boxes, the
/// certificate panel, the date picker): its one field is its wire name, and
/// `execute` moves to the main actor before `perform` runs with the
/// parameters and the calling window, kept alive for the call.
class DialogMethod : public NativeMethod {
 public:
  explicit DialogMethod(std::string methodName) : methodName(std::move(methodName)) {}

  std::string_view name() const final { return methodName; }
  platform::Async<boost::json::value> execute(const boost::json::object* params, platform::Window* window) final;

  std::string methodName;

 protected:
  /// The method's work, on the main actor; `window` is the calling page's
  /// window (null for the backend).
  virtual platform::Async<boost::json::value> perform(const boost::json::object* params,
                                                      std::shared_ptr<platform::Window> window) = 0;
};

/// Declares one dialog method type; the family's other headers (message
/// boxes, the certificate panel, the date picker) declare theirs with it.
#define TOVEL_DIALOG_METHOD(Type)                                                                   \
  class Type final : public DialogMethod {                                                          \
   public:                                                                                          \
    using DialogMethod::DialogMethod;                                                               \
                                                                                                    \
   protected:                                                                                       \
    platform::Async<boost::json::value> perform(const boost::json::object* params,                   \
                                                std::shared_ptr<platform::Window> window) override; \
  };

TOVEL_DIALOG_METHOD(ShowOpenDialogMethod)
TOVEL_DIALOG_METHOD(ShowSaveDialogMethod)
TOVEL_DIALOG_METHOD(ShowFilePickerMethod)
TOVEL_DIALOG_METHOD(DialogAutotestFilePanelInfoMethod)
TOVEL_DIALOG_METHOD(DialogAutotestFilePanelActionMethod)

/// Registers "dialog.showOpenDialog", "dialog.showSaveDialog",
/// "dialog.showFilePicker", "dialog.autotestFilePanelInfo" and
/// "dialog.autotestFilePanelAction", in that order.
void registerDialogMethods(NativeMethodRegistry& registry);

}  // namespace tovel
