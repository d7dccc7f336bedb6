#pragma once
// The two forms in which the workspace hands URLs to an application
// (`Workspace::openURLs(urls, applicationURL, configuration)`):
//
// - To a running copy: the distributed notification `notificationName` of
//   the application's bundle identifier, without an object, with the user
//   info "urls" (a list of the URLs' texts), "requestIdentifier" (an
//   upper-case UUID text), "targetProcessIdentifier" (the pid of the one
//   copy that is to take it) and "activates" (a Boolean). The addressed copy
//   acknowledges with `acknowledgementName` of the request identifier, then
//   opens the URLs.
// - To a copy it starts: the arguments after the program's name,
//   `launchWithoutActivationArgument` first when it is not to come to the
//   front, then the URLs' texts.
//
// Either way the application takes the URLs as a plain open (the
// application object's `openURLs`). Nothing in a request vouches for its
// sender beyond its being a process of the same user, as anyone of the user
// can start an application with URLs.
//
//   center->addObserver(platform::NotificationName(WorkspaceOpenRequest::notificationName(identifier)), ...,
//       [](const platform::Notification& notification) {
//         if (auto request = WorkspaceOpenRequest::receive(notification, *center)) app->openURLs(request->urls);
//       });

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Events/DistributedNotificationCenter.hpp"
#include "Platform/Notifications/Notification.hpp"
#include "Platform/Values/URL.hpp"

namespace platform {

struct WorkspaceOpenRequest {
  /// The user-info keys of a request.
  static constexpr std::string_view urlsKey = "urls";
  static constexpr std::string_view requestIdentifierKey = "requestIdentifier";
  static constexpr std::string_view targetProcessIdentifierKey = "targetProcessIdentifier";
  static constexpr std::string_view activatesKey = "activates";
  /// The argument that starts a copy in the background.
  static constexpr std::string_view launchWithoutActivationArgument = "--tovel-suppress-startup-activation";

  /// "app.tovel.workspace-open." followed by `bundleIdentifier`.
  static std::string notificationName(std::string_view bundleIdentifier);
  /// "app.tovel.workspace-open-acknowledgement." followed by `requestIdentifier`.
  static std::string acknowledgementName(std::string_view requestIdentifier);

  /// The request `notification` carries for this process, acknowledged on
  /// `center` before it is returned. Nothing (and no acknowledgement) when
  /// it is addressed to another process or to none, has no request
  /// identifier, or carries no URL with a scheme, and nothing when the
  /// acknowledgement cannot be posted (the requester then counts the
  /// request as not taken); texts that are no such URL are left out.
  static std::optional<WorkspaceOpenRequest> receive(const Notification& notification,
                                                     DistributedNotificationCenter& center);

  /// The URLs a started copy was given: of `arguments` (the program's name
  /// first, as the process's arguments list it), those after the name that
  /// do not start with "-" and are URLs with a scheme, in order.
  static std::vector<URL> launchURLs(const std::vector<std::string>& arguments);

  /// The URLs to open, in order.
  std::vector<URL> urls;
  /// Whether the application is to come to the front once it took them.
  bool activates = true;
};

}  // namespace platform
