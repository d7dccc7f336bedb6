#pragma once
// The app as a URL scheme handler, the applications that open URLs and the
// app's recent documents.
//
//   "app.setAsDefaultProtocolClient"    {protocol}  -> Boolean
//   "app.removeAsDefaultProtocolClient" {protocol}  -> Boolean
//   "app.isDefaultProtocolClient"       {protocol}  -> Boolean
//   "app.getApplicationNameForProtocol" {url}       -> string
//   "app.getApplicationInfoForProtocol" {url}       -> {icon: {dataURL, size}, path, name}
//   "app.addRecentDocument"             {path}      -> true
//   "app.clearRecentDocuments"                      -> true
//   "app.getRecentDocuments"                        -> [path, ...], newest first
//
// The app is the desktop entry named by the main bundle's identifier
// followed by ".desktop" (the name of its autostart entry too); desktop ids
// compare without regard to letter case. Setting a handler needs that entry
// installed, else the answer is false. Giving a scheme away hands it to the
// next application that opens it or, when there is none, removes the user's
// association ("None"). An application's path is its desktop entry's file
// and its name the entry's name. Recent documents are the desktop's list
// registered under the bundle identifier.

#include <boost/json/value.hpp>

#include "Platform/Concurrency/Async.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"

namespace tovel {

#define TOVEL_APP_HANDLER_METHOD(Type)                                                     \
  class Type final : public AppMethod {                                                    \
   public:                                                                                 \
    using AppMethod::AppMethod;                                                            \
                                                                                           \
   protected:                                                                              \
    platform::Async<boost::json::value> perform(const boost::json::object* params) override; \
  };

TOVEL_APP_HANDLER_METHOD(AppSetAsDefaultProtocolClientMethod)
TOVEL_APP_HANDLER_METHOD(AppRemoveAsDefaultProtocolClientMethod)
TOVEL_APP_HANDLER_METHOD(AppIsDefaultProtocolClientMethod)
TOVEL_APP_HANDLER_METHOD(AppGetApplicationNameForProtocolMethod)
TOVEL_APP_HANDLER_METHOD(AppGetApplicationInfoForProtocolMethod)
TOVEL_APP_HANDLER_METHOD(AppAddRecentDocumentMethod)
TOVEL_APP_HANDLER_METHOD(AppClearRecentDocumentsMethod)
TOVEL_APP_HANDLER_METHOD(AppGetRecentDocumentsMethod)

#undef TOVEL_APP_HANDLER_METHOD

/// Removes this app from the desktop's recent documents (what
/// "app.clearRecentDocuments" and the menu role "clearrecentdocuments" do).
/// Main actor.
void clearAppRecentDocuments();

}  // namespace tovel
