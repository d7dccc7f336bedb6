/*
 * Helpers shared by the dialog methods: they choose the window a dialog attaches to, make a
 * security scoped bookmark as text and map a file extension to a content type. An unknown window
 * or a failed bookmark is logged and replaced by a fallback, so the dialog can still be shown or
 * answered.
 */
#include "TovelRuntimeCore/Methods/Dialog/DialogParentWindow.hpp"

#include <boost/json/object.hpp>

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Foundation/Bookmark.hpp"
#include "Platform/Text/Ascii.hpp"
#include "Platform/Values/Error.hpp"
#include "Platform/Values/URL.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"

namespace tovel {

namespace {

constexpr std::string_view dialogPackageExtension = "tovel";

std::shared_ptr<platform::Window> dialogSharedWindow(platform::Window* window) {
  return window != nullptr ? window->sharedWindow() : nullptr;
}

}  // namespace

std::shared_ptr<platform::Window> resolveDialogParentWindow(const boost::json::object* params,
                                                            platform::Window* fallbackWindow) {
  // The window table is read without a lock, so the caller must be on the main actor.
  platform::MainActor::assertIsolated();
  const boost::json::value* given = params != nullptr ? params->if_contains("windowId") : nullptr;
  // A missing or non-string windowId means the caller's own window, without a warning. The
  // fallback may be null, which gives a dialog with no parent.
  if (given == nullptr || !given->is_string()) return dialogSharedWindow(fallbackWindow);
  const std::string windowId(given->get_string());
  const auto& windows = DynamicWindowManager::shared().windows;
  // An id whose entry holds no window is treated like an unknown id.
  if (auto found = windows.find(windowId); found != windows.end() && found->second) return found->second;
  pelmora::logger::warning(pelmora::Log::Domains::app, "Could not find dialog parent window",
                           {.event = [&](pelmora::Log::MessageEvent& event) { event.metadata["windowId"] = windowId; }});
  return dialogSharedWindow(fallbackWindow);
}

std::string securityScopedBookmark(const platform::URL& url) {
  try {
    return platform::bookmarkData(url, platform::BookmarkCreationOptions::withSecurityScope).base64EncodedString();
  } catch (const platform::Error& error) {
    const std::string path = url.path();
    pelmora::logger::warning(pelmora::Log::Domains::app, "Failed to create security scoped bookmark",
                             {.underlying = pelmora::AnyError(error),
                              .event = [&](pelmora::Log::MessageEvent& event) { event.metadata["path"] = path; }});
    return "";
  }
}

std::optional<platform::UniformType> fileContentType(std::string_view extension) {
  // "..PNG." has its first other character at 2 and its last at 4, so 3 characters remain and
  // become "png". Text of dots alone leaves nothing. Inner dots stay, as in "tar.gz".
  const auto first = extension.find_first_not_of('.');
  const std::string_view trimmed =
      first == std::string_view::npos ? std::string_view() : extension.substr(first, extension.find_last_not_of('.') - first + 1);
  const std::string lowered = platform::asciiLowercased(trimmed);
  // A package is a folder presented as one file, so its type is not based on plain data.
  const platform::UniformType& base =
      lowered == dialogPackageExtension ? platform::UniformType::package() : platform::UniformType::data();
  return platform::UniformType::withFilenameExtensionOrDynamic(lowered, base);
}

}  // namespace tovel
