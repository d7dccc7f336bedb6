#pragma once
// The tray family: the thirteen "tray." methods over `TrayManager::shared()`.
//
//   "tray.create"          {id, image, color?, guid?} -> {success: true, bounds}
//   "tray.destroy"         {id}                        -> true (also for no tray)
//   "tray.setImage"        {id, image, color?}         -> true
//   "tray.setPressedImage" {id, image, color?}         -> true
//   "tray.setToolTip"      {id, toolTip}               -> true
//   "tray.setTitle"        {id, title, fontType?}      -> true
//   "tray.getTitle"        {id}                        -> {title}
//   "tray.setIgnoreDoubleClickEvents" {id, ignore}     -> true
//   "tray.getIgnoreDoubleClickEvents" {id}             -> {ignore}
//   "tray.setContextMenu"  {id, menu?}                 -> true
//   "tray.popUpContextMenu" {id, menu?, x?, y?}        -> true once closed, false without a menu
//   "tray.closeContextMenu" {id}                       -> true
//   "tray.getBounds"       {id}                        -> {x, y, width, height}
//
// Checks in this order: the required parameters (`invalidParams`, "id is
// required" or "id and <key> are required"; an image that reads as no
// source counts as missing), then the tray ("Tray not found: <id>",
// `executionFailed`), then the optional ones. An image that does not load
// changes nothing and is no error. The calling window is not used.

#include <boost/json/value.hpp>

#include "Platform/Concurrency/Async.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"

namespace tovel {

#define TOVEL_TRAY_METHOD(Type)                                                            \
  class Type final : public AppMethod {                                                    \
   public:                                                                                 \
    using AppMethod::AppMethod;                                                            \
                                                                                           \
   protected:                                                                              \
    platform::Async<boost::json::value> perform(const boost::json::object* params) override; \
  };

TOVEL_TRAY_METHOD(TrayCreateMethod)
TOVEL_TRAY_METHOD(TrayDestroyMethod)
TOVEL_TRAY_METHOD(TraySetImageMethod)
TOVEL_TRAY_METHOD(TraySetPressedImageMethod)
TOVEL_TRAY_METHOD(TraySetToolTipMethod)
TOVEL_TRAY_METHOD(TraySetTitleMethod)
TOVEL_TRAY_METHOD(TrayGetTitleMethod)
TOVEL_TRAY_METHOD(TraySetIgnoreDoubleClickEventsMethod)
TOVEL_TRAY_METHOD(TrayGetIgnoreDoubleClickEventsMethod)
TOVEL_TRAY_METHOD(TraySetContextMenuMethod)
TOVEL_TRAY_METHOD(TrayPopUpContextMenuMethod)
TOVEL_TRAY_METHOD(TrayCloseContextMenuMethod)
TOVEL_TRAY_METHOD(TrayGetBoundsMethod)

#undef TOVEL_TRAY_METHOD

/// Registers the thirteen "tray." methods in the order listed above.
void registerTrayMethods(NativeMethodRegistry& registry);

}  // namespace tovel
