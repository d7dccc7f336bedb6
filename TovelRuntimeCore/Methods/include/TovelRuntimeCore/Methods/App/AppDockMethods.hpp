#pragma once
// The app's tile in the dock: attention requests (the icon bounces), the
// badge, the finished-download signal, the icon, and a test hook that
// reports the dock's state.
//
//   "app.dock.bounce"          {type?}                -> the attention request's number
//   "app.dock.cancelBounce"    {id}                   -> true
//   "app.dock.setBadge"        {text?}                -> true
//   "app.dock.getBadge"                               -> string
//   "app.setBadgeCount"        {count?}               -> true
//   "app.getBadgeCount"                               -> integer
//   "app.dock.downloadFinished" {filePath}            -> true
//   "app.dock.setIcon"         {clear?, path?, dataURL?} -> true
//   "app.autotestGetDockInfo"                         -> {menuItemCount, menuItemTitles,
//                                                         hasApplicationIconImage, applicationIconSize}
//
// The badge is the dock tile's label; the count methods keep no count of
// their own: a count without a number shows "•", 0 removes the badge, and
// reading the count parses the label (0 when it is no decimal integer).
// The icon is the application's icon image, shown on its windows too; an
// icon that cannot be read brings back the bundle's own, without an error.
// Attention requests go to the application, which ends them when it
// becomes active.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/json/value.hpp>

#include "Platform/Concurrency/Async.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"

namespace tovel {

#define TOVEL_APP_DOCK_METHOD(Type)                                                        \
  class Type final : public AppMethod {                                                    \
   public:                                                                                 \
    using AppMethod::AppMethod;                                                            \
                                                                                           \
   protected:                                                                              \
    platform::Async<boost::json::value> perform(const boost::json::object* params) override; \
  };

TOVEL_APP_DOCK_METHOD(AppDockBounceMethod)
TOVEL_APP_DOCK_METHOD(AppDockCancelBounceMethod)
TOVEL_APP_DOCK_METHOD(AppDockSetBadgeMethod)
TOVEL_APP_DOCK_METHOD(AppDockGetBadgeMethod)
TOVEL_APP_DOCK_METHOD(AppSetBadgeCountMethod)
TOVEL_APP_DOCK_METHOD(AppGetBadgeCountMethod)
TOVEL_APP_DOCK_METHOD(AppDockDownloadFinishedMethod)
TOVEL_APP_DOCK_METHOD(AppDockSetIconMethod)
TOVEL_APP_DOCK_METHOD(AppAutotestGetDockInfoMethod)

#undef TOVEL_APP_DOCK_METHOD

/// The badge's count: `label` as a decimal integer (an optional "+" or "-",
/// then digits only, within 64 bits), 0 when there is no label or it is no
/// such integer.
std::int64_t dockBadgeCount(const std::optional<std::string>& label);

}  // namespace tovel
