#pragma once
// Helpers of the notification tests: a notification manager over a headless
// notification center with its attachment folder in a temporary folder, the
// backend connection's events read back from a pipe, and PNG bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/json/serialize.hpp>

#include "Backend/BackendTestSupport.hpp"
#include "Platform/Image/Image.hpp"
#include "Platform/UserNotifications/UserNotifications.hpp"
#include "Platform/Values/Data.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/Notifications/SystemNotificationManager.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace tovel::testing {

/// A small PNG image.
inline platform::Data pngBytes() {
  auto bitmap = std::make_shared<const platform::CGImage>(2, 2, std::vector<std::uint8_t>(16, 200));
  return platform::ImageRep(bitmap, platform::CGSize{2, 2}).representationUsingType(platform::BitmapImageFileType::png);
}

class NotificationHarness {
 public:
  NotificationHarness() {
    onMain([this]() -> platform::Async<void> {
      co_await TovelIPC::nodeStdio()->connect(pipe_.stdinHandle());
    });
    manager = SystemNotificationManager::make(center, attachments, folder.path());
  }
  ~NotificationHarness() {
    onMain([]() -> platform::Async<void> { co_await TovelIPC::disconnect(); });
  }
  NotificationHarness(const NotificationHarness&) = delete;
  NotificationHarness& operator=(const NotificationHarness&) = delete;

  /// Shows `content`; the error's text, or "shown".
  std::string show(const SystemNotificationContent& content) {
    return onMain([manager = manager, content]() -> platform::Async<std::string> {
      try {
        co_await manager->showNotification(content);
      } catch (const std::exception& error) {
        co_return std::string(error.what());
      }
      co_return std::string("shown");
    });
  }

  /// The delivered notifications' identifiers.
  std::vector<std::string> delivered() {
    return onMain([center = center]() -> platform::Async<std::vector<std::string>> {
      std::vector<std::string> identifiers;
      auto list = co_await center->deliveredNotifications();
      for (const auto& notification : list) identifiers.push_back(notification.request.identifier);
      co_return identifiers;
    });
  }

  /// The files in the attachment folder.
  std::vector<std::filesystem::path> attachmentFiles() const {
    std::vector<std::filesystem::path> files;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(attachments, ignored)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
  }

  /// The events sent to the backend, as "method params" lines, once `count`
  /// have arrived, sorted (each is sent from a task of its own).
  std::vector<std::string> events(std::size_t count) {
    std::vector<std::string> result;
    for (const auto& line : pipe_.sink.waitForLines(count)) {
      const auto message = parseJSON(line).as_object();
      result.push_back(std::string(message.at("method").as_string()) + " " +
                       boost::json::serialize(message.at("params")));
    }
    std::sort(result.begin(), result.end());
    return result;
  }

  /// Runs `body` on the main actor.
  template <class Body>
  void act(Body body) {
    onMain([body]() -> platform::Async<void> {
      body();
      co_return;
    });
  }

  pelmora::testing::LogCapture logs;
  platform::testing::TemporaryDirectory folder;
  std::filesystem::path attachments = folder.path() / "app" / "tovel-notification-attachments";
  std::shared_ptr<platform::HeadlessUserNotificationBackend> backend =
      std::make_shared<platform::HeadlessUserNotificationBackend>();
  std::shared_ptr<platform::UserNotificationCenter> center = platform::UserNotificationCenter::make(backend);
  std::shared_ptr<SystemNotificationManager> manager;

 private:
  PipeBackend pipe_;
};

}  // namespace tovel::testing
