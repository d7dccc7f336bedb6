// URLs handed over by other processes: the receiving end of the hand-off and
// of the workspace's open requests.

#include <memory>
#include <string>
#include <vector>

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Application/WorkspaceOpenRequest.hpp"
#include "Platform/Events/DistributedNotificationCenter.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelTemplateApp/TemplateAppDelegate.hpp"
#include "TovelTemplateApp/TovelBackgroundURLDelivery.hpp"

namespace tovel {

namespace Log = pelmora::Log;
namespace logger = pelmora::logger;

// Takes one command URL through a fixed order of gates: addressee, form, sender, acknowledgement,
// claim. The command runs only after the last of them, in a task of its own.
void TemplateAppDelegate::handleBackgroundURLDelivery(const platform::Notification& notification) {
  platform::MainActor::assertIsolated();
  // A delivery meant for another process is dropped without a log record, since it is no error
  // here.
  if (!TovelBackgroundURLDelivery::isAddressedToThisProcess(notification)) return;

  const auto url = TovelBackgroundURLDelivery::url(notification);
  // The scheme is tested before the sender, so a file or web address sent this way is refused
  // whoever sent it.
  if (!url || url->scheme() != TovelBackgroundURLDelivery::commandScheme) {
    logger::warning(Log::Domains::app, "Ignoring malformed background URL delivery", {.submit = false});
    return;
  }

  // A command runs only for a sender the system vouches for: our user, and
  // this process or a running process of the main application or this app.
  const auto sender = platform::DistributedNotificationCenter::currentSender();
  // The sender may be absent; it is passed on as it is, and a refusal then logs "unknown" for both
  // identifiers.
  if (!TovelBackgroundURLDelivery::isVerifiedSender(sender)) {
    logger::warning(Log::Domains::app, "\u26A0\uFE0F Refusing background URL delivery from an unverified sender",
                    {.submit = false, .event = [&](Log::MessageEvent& event) {
                       event.metadata["senderPid"] = sender ? std::to_string(sender->processIdentifier) : "unknown";
                       event.metadata["senderUid"] = sender ? std::to_string(sender->userIdentifier) : "unknown";
                     }});
    return;
  }

  // The acknowledgement comes before the claim, so a delivery whose claim fails is still answered,
  // while the malformed and refused ones above get no answer.
  TovelBackgroundURLDelivery::acknowledge(notification);
  if (!TovelBackgroundURLDelivery::claimDelivery(notification)) return;

  // The task holds the delegate weakly and the URL by value: the command is dropped if the
  // delegate is gone, and `url` itself ends with this method.
  std::weak_ptr<TemplateAppDelegate> weak = weakSelf<TemplateAppDelegate>();
  const platform::URL command = *url;
  platform::Task<void>(
      [weak, command]() -> platform::Async<void> {
        // `verifiedSender` is what lets openURLs execute the command; with `plainOpen` it would
        // log the URL and drop it.
        if (auto self = weak.lock()) self->openURLs({command}, URLSource::verifiedSender);
        co_return;
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()).withName("background URL delivery"));
}

// The URLs go through the application, not through openURLs with `verifiedSender`, so nothing here
// vouches for them. Activation comes after the opening and only when the request asks for it.
void TemplateAppDelegate::handleWorkspaceOpenRequest(const platform::Notification& notification) {
  platform::MainActor::assertIsolated();
  const auto center = platform::DistributedNotificationCenter::defaultCenter();
  const auto request = platform::WorkspaceOpenRequest::receive(notification, *center);
  if (!request) return;
  const auto application = platform::Application::shared();
  application->openURLs(request->urls);
  if (request->activates) application->activateIgnoringOtherApps(true);
}

// Covers URLs that came with the process's arguments rather than as a notification. Without any,
// the application is not called.
void TemplateAppDelegate::openLaunchURLs() {
  platform::MainActor::assertIsolated();
  const auto urls = platform::WorkspaceOpenRequest::launchURLs(platform::ProcessInfo::arguments());
  if (!urls.empty()) platform::Application::shared()->openURLs(urls);
}

}  // namespace tovel
