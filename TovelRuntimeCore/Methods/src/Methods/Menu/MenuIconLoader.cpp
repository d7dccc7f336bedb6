#include "MenuIconLoader.hpp"

#include <exception>
#include <utility>

#include "PelmoraLog/Log/Logger.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Image/Image.hpp"
#include "Platform/Menus/Menu.hpp"
#include "TovelRuntimeCore/Methods/Menu/MenuTemplate.hpp"
#include "TovelRuntimeCore/Images/ImageFile.hpp"
#include "../Image/RemoteImageDownload.hpp"

namespace tovel {

namespace {

/// `icon` as a menu shows it.
std::optional<platform::Image> shapedMenuIcon(std::optional<platform::Image> icon, bool isTemplate,
                                              const std::optional<platform::Color>& tint) {
  if (icon) {
    icon = menuIconImage(*icon, isTemplate);
    if (tint) icon = tintedMenuImage(*icon, *tint);
  }
  return icon;
}

/// The downloaded icon, ready to show; none when the download or the image
/// failed.
platform::Async<std::optional<platform::Image>> fetchMenuIcon(platform::URL url, bool isTemplate,
                                                             std::optional<platform::Color> tint) {
  auto downloading = downloadRemoteImage(std::move(url));
  std::optional<platform::Image> icon = co_await std::move(downloading);
  co_return shapedMenuIcon(std::move(icon), isTemplate, tint);
}

/// The icon in the file, ready to show; none when it gave no image.
platform::Async<std::optional<platform::Image>> readMenuIconFile(std::filesystem::path file, bool isTemplate,
                                                                std::optional<platform::Color> tint) {
  auto reading = loadImageFile(std::move(file));
  std::optional<platform::Image> icon = co_await std::move(reading);
  co_return shapedMenuIcon(std::move(icon), isTemplate, tint);
}

}  // namespace

void logMenuIconFailure(const std::string& source) {
  pelmora::logger::log(pelmora::Log::Domains::app, pelmora::Log::Level::warning, "Failed to load menu icon: " + source,
                       {.submit = pelmora::Log::Submission(false)});
}

void loadRemoteMenuIcon(const std::shared_ptr<platform::MenuItem>& item, platform::URL url, std::string source,
                        bool isTemplate, std::optional<platform::Color> tint) {
  std::weak_ptr<platform::MenuItem> weak = item;
  // Runs on the shared pool: the download and the decoding never hold the
  // main actor; only the hand-over does.
  platform::Task<void> loading([weak, url = std::move(url), source = std::move(source), isTemplate,
                                tint = std::move(tint)]() -> platform::Async<void> {
    auto fetch = fetchMenuIcon(url, isTemplate, tint);
    std::optional<platform::Image> icon = co_await std::move(fetch);
    co_await platform::MainActor::hop();
    if (!icon) {
      logMenuIconFailure(source);
      co_return;
    }
    if (const auto target = weak.lock()) target->setImage(std::move(icon));
  });
}

void loadMenuIconFile(const std::shared_ptr<platform::MenuItem>& item, std::filesystem::path file, std::string source,
                      bool isTemplate, std::optional<platform::Color> tint, bool logsFailure) {
  std::weak_ptr<platform::MenuItem> weak = item;
  // As for a download: the read and the decoding never hold the main actor.
  platform::Task<void> loading([weak, file = std::move(file), source = std::move(source), isTemplate,
                                tint = std::move(tint), logsFailure]() -> platform::Async<void> {
    auto read = readMenuIconFile(file, isTemplate, tint);
    std::optional<platform::Image> icon = co_await std::move(read);
    co_await platform::MainActor::hop();
    if (!icon) {
      if (logsFailure) logMenuIconFailure(source);
      co_return;
    }
    if (const auto target = weak.lock()) target->setImage(std::move(icon));
  });
}

}  // namespace tovel
