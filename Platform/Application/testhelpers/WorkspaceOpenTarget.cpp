// An application for the workspace's tests: copied into a test bundle's
// "Contents/MacOS", it records how it was started, then takes the
// workspace's open requests for its bundle on the session bus and records
// each, until it is killed.
//
// Records go to the folder $TOVEL_TEST_OPEN_RECORDS, each written whole
// (a temporary file renamed into place):
//   "launch-<pid>": "session <sid>", then "fd <n>" for each open
//                   descriptor, then "arg <text>" for each argument after
//                   the program's name, then "url <text>" for each launch URL
//   "open-<pid>-<n>": "activates <0|1>", then "url <text>" for each URL of
//                   the n-th request (from 1)
//   "environment-<pid>": "env <name>" for each variable of its environment,
//                   written before "launch-<pid>"
// With the argument "--deaf" it records its launch and takes no request.

#include <unistd.h>

extern char** environ;

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Application/WorkspaceOpenRequest.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Events/SessionBusNotificationCenter.hpp"
#include "Platform/Foundation/Bundle.hpp"

namespace {

namespace fs = std::filesystem;

void writeRecord(const std::string& name, const std::string& text) {
  const char* folder = std::getenv("TOVEL_TEST_OPEN_RECORDS");
  if (folder == nullptr) return;
  const fs::path target = fs::path(folder) / name;
  const fs::path temporary = fs::path(folder) / ("." + name + ".partial");
  {
    std::ofstream out(temporary);
    out << text;
  }
  fs::rename(temporary, target);
}

std::string launchRecord(const std::vector<std::string>& arguments) {
  std::string text = "session " + std::to_string(::getsid(0)) + "\n";
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    text += "fd " + entry.path().filename().string() + "\n";
  }
  for (std::size_t index = 1; index < arguments.size(); ++index) text += "arg " + arguments[index] + "\n";
  for (const auto& url : platform::WorkspaceOpenRequest::launchURLs(arguments)) {
    text += "url " + url.absoluteString() + "\n";
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  bool deaf = false;
  for (const auto& argument : arguments) deaf = deaf || argument == "--deaf";
  const std::string pid = std::to_string(::getpid());
  // The record names the descriptors of the start, before the bus opens its own.
  const std::string launch = launchRecord(arguments);

  std::shared_ptr<platform::SessionBusNotificationCenter> bus;
  if (!deaf) {
    bus = std::make_shared<platform::SessionBusNotificationCenter>();
    platform::DistributedNotificationCenter::install(bus);
    const auto identifier = platform::Bundle::main()->bundleIdentifier().value_or("");
    auto requests = std::make_shared<int>(0);
    bus->addObserver(platform::NotificationName(platform::WorkspaceOpenRequest::notificationName(identifier)),
                     std::nullopt, platform::NotificationSuspensionBehavior::deliverImmediately,
                     [bus, requests, pid](const platform::Notification& notification) {
                       const auto request = platform::WorkspaceOpenRequest::receive(notification, *bus);
                       if (!request) return;
                       std::string text = std::string("activates ") + (request->activates ? "1" : "0") + "\n";
                       for (const auto& url : request->urls) text += "url " + url.absoluteString() + "\n";
                       writeRecord("open-" + pid + "-" + std::to_string(++*requests), text);
                     });
  }
  std::string environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    environment += "env " + std::string(variable.substr(0, variable.find('='))) + "\n";
  }
  writeRecord("environment-" + pid, environment);
  // Recorded once it listens: a test that saw the record may send requests.
  writeRecord("launch-" + pid, launch);
  platform::MainRunLoop::run();
  return 0;
}
