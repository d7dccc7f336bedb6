#pragma once
// Who the app is and where its things are: names, version, URL scheme,
// standard folders, file icons, locale and build flavor.
//
//   "app.getName"                     -> string
//   "app.setName"          (ignored)  -> true (the name is the bundle's)
//   "app.getVersion"                  -> string
//   "app.getUrlScheme"                -> string
//   "app.getPath"          {name}     -> string
//   "app.getFileIcon"      {path, size?: "small" | "large"}
//                                     -> {dataURL, representations, scaleFactors, size}
//   "app.getLocale"                   -> "en_US"
//   "app.getLocaleCountryCode"        -> "US"
//   "app.getSystemLocale"             -> "en-US"
//   "app.getPreferredSystemLanguages" -> ["en-US", ...]
//   "app.getBuildFlavor"              -> {flavor, isDevelopment, isInternal, isProduction}
//   "app.isPackaged"                  -> Boolean
//
// Everything is read afresh on each call: the main bundle's Info.plist, the
// user's folders, the locale from the environment (never from the process's
// C locale) and the build identity.
//
// Folders ("app.getPath"): "home", "appData" (the XDG data folder),
// "userData" and "sessionData" (appData/<bundle id>), "temp", "exe",
// "module" (the bundle), "desktop", "documents", "downloads", "music",
// "pictures", "videos" (the folders user-dirs.dirs names; "" when it names
// none), "logs" (appData/<bundle id>/Logs), "crashDumps"
// (appData/<bundle id>/Crashpad), "cache" (the user's cache folder itself)
// and "sharedUserData" (appData/<main application's id>). Without a bundle
// identifier, "logs" uses "com.tovel.app" and the others
// "app.tovel.macos.app". Nothing is created.
//
// A file's icon is the desktop's icon for the file's type (the file need
// not exist), rendered at 16 ("small"), 128 ("large") or otherwise 32 points,
// at scale factors 1 and 2.

#include <boost/json/value.hpp>

#include "Platform/Concurrency/Async.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"

namespace tovel {

#define TOVEL_APP_IDENTITY_METHOD(Type)                                                    \
  class Type final : public AppMethod {                                                    \
   public:                                                                                 \
    using AppMethod::AppMethod;                                                            \
                                                                                           \
   protected:                                                                              \
    platform::Async<boost::json::value> perform(const boost::json::object* params) override; \
  };

TOVEL_APP_IDENTITY_METHOD(AppGetNameMethod)
TOVEL_APP_IDENTITY_METHOD(AppSetNameMethod)
TOVEL_APP_IDENTITY_METHOD(AppGetVersionMethod)
TOVEL_APP_IDENTITY_METHOD(AppGetUrlSchemeMethod)
TOVEL_APP_IDENTITY_METHOD(AppGetPathMethod)
TOVEL_APP_IDENTITY_METHOD(AppGetFileIconMethod)
TOVEL_APP_IDENTITY_METHOD(AppGetLocaleMethod)
TOVEL_APP_IDENTITY_METHOD(AppGetLocaleCountryCodeMethod)
TOVEL_APP_IDENTITY_METHOD(AppGetSystemLocaleMethod)
TOVEL_APP_IDENTITY_METHOD(AppGetPreferredSystemLanguagesMethod)
TOVEL_APP_IDENTITY_METHOD(AppGetBuildFlavorMethod)
TOVEL_APP_IDENTITY_METHOD(AppIsPackagedMethod)

#undef TOVEL_APP_IDENTITY_METHOD

}  // namespace tovel
