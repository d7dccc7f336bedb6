// Showing files in the file manager.

#include <systemd/sd-bus.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Application/Workspace.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"

namespace platform {

namespace {

/// Asks the file manager on the session bus to show `uris` selected; false
/// when there is no session bus, no file manager answers or it refuses.
bool showItemsOnSessionBus(const std::vector<std::string>& uris) {
  sd_bus* opened = nullptr;
  if (sd_bus_open_user(&opened) < 0) return false;
  const std::unique_ptr<sd_bus, sd_bus* (*)(sd_bus*)> bus(opened, sd_bus_flush_close_unref);
  sd_bus_message* made = nullptr;
  if (sd_bus_message_new_method_call(bus.get(), &made, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                     "org.freedesktop.FileManager1", "ShowItems") < 0) {
    return false;
  }
  const std::unique_ptr<sd_bus_message, sd_bus_message* (*)(sd_bus_message*)> call(made, sd_bus_message_unref);
  std::vector<char*> list;
  list.reserve(uris.size() + 1);
  for (const auto& uri : uris) list.push_back(const_cast<char*>(uri.c_str()));
  list.push_back(nullptr);
  if (sd_bus_message_append_strv(call.get(), list.data()) < 0) return false;
  if (sd_bus_message_append(call.get(), "s", "") < 0) return false;  // no startup notification id
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  const int result = sd_bus_call(bus.get(), call.get(), 0, &error, &reply);
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  return result >= 0;
}

}  // namespace

Async<bool> Workspace::activateFileViewerSelectingURLs(std::vector<URL> urls) {
  if (urls.empty()) co_return true;  // nothing to show
  std::vector<std::string> uris;
  uris.reserve(urls.size());
  for (const auto& url : urls) uris.push_back(url.absoluteString());
  auto ask = performBlocking([uris] { return showItemsOnSessionBus(uris); });
  const bool shown = co_await ask;
  if (shown) co_return true;
  auto open = openURL(urls.front().deletingLastPathComponent());
  const bool opened = co_await std::move(open);
  co_return opened;
}

}  // namespace platform
