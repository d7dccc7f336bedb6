/*
 * Drives the app's Dock tile: attention bounces, the badge as text or count, the icon, and the
 * notice that a download has finished. The text and count methods share the tile's one label, so
 * each replaces what the other set, and the count is parsed back from that label instead of being
 * stored. Setting the icon is the one operation that waits, while an image file is read. The
 * autotest query reports the menu held by AppDockMenuManager together with the current icon.
 */
#include "TovelRuntimeCore/Methods/App/AppDockMethods.hpp"

#include <charconv>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <boost/json.hpp>

#include "Platform/Application/Application.hpp"
#include "Platform/Events/DistributedNotificationCenter.hpp"
#include "Platform/Image/Image.hpp"
#include "Platform/Menus/Menu.hpp"
#include "Platform/Values/Error.hpp"
#include "TovelRuntimeCore/Methods/App/AppDockMenuManager.hpp"
#include "TovelRuntimeCore/Images/DataURLImage.hpp"
#include "TovelRuntimeCore/Images/ImageFile.hpp"

namespace tovel {
namespace appdock {

constexpr std::string_view criticalBounceType = "critical";
/// A badge without a number.
constexpr std::string_view bulletBadge = "\u2022";
constexpr std::string_view downloadFinishedNotification = "com.apple.DownloadFileFinished";

/// Sets the dock tile's badge and redraws the tile.
void showBadge(std::optional<std::string> label) {
  // None takes the badge away; both badge setters turn their "no badge" input into none before
  // they call this.
  const auto& tile = platform::Application::shared()->dockTile();
  tile->setBadgeLabel(std::move(label));
  tile->display();
}

/// The new icon of "app.dock.setIcon": none to clear it or when the source
/// cannot be read; throws when the parameters name no source at all. A file
/// is read off the main actor.
platform::Async<std::optional<platform::Image>> requestedIcon(const boost::json::object* params) {
  // `clear` wins over any source given with it. A missing, false or non-boolean value falls
  // through to the sources.
  if (appparams::boolean(params, "clear") == true) co_return std::nullopt;
  // A path takes precedence over a data URL: when its file cannot be read the result is none, and
  // `dataURL` is not tried.
  if (auto path = appparams::string(params, "path")) {
    auto reading = loadImageFile(std::filesystem::path(std::move(*path)));
    std::optional<platform::Image> image = co_await std::move(reading);
    co_return image;
  }
  if (const auto dataURL = appparams::string(params, "dataURL")) co_return imageFromDataURL(*dataURL);
  throw NativeMethodError::invalidParams("path or dataURL is required");
}

}  // namespace appdock

// Reads a label back as a number: "12" and "+12" give 12. No label, an empty one and text that is
// not wholly a number, such as the bullet or "3 new", give 0.
std::int64_t dockBadgeCount(const std::optional<std::string>& label) {
  if (!label || label->empty()) return 0;
  std::string_view text = *label;
  // std::from_chars takes a "-" but no "+"; the sign is read here.
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A digit must follow the sign directly. Without this test "+-5" would leave "-5" once the plus
  // is removed, and std::from_chars would accept it.
  if (text.empty() || text.front() < '0' || text.front() > '9') return 0;
  // Read with the sign, so that the smallest 64-bit number still fits.
  const std::string signedText = (negative ? "-" : "") + std::string(text);
  std::int64_t count = 0;
  const auto [end, error] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), count);
  // Both tests are needed. The error reports a number that does not fit, such as
  // 9223372036854775808, while the end pointer catches "12a", where reading stops after the 2
  // without an error.
  if (error != std::errc() || end != signedText.data() + signedText.size()) return 0;
  return count;
}

platform::Async<boost::json::value> AppDockBounceMethod::perform(const boost::json::object* params) {
  // An empty optional never equals the text, so a missing or unknown `type` asks for the
  // informational bounce.
  const bool critical = appparams::string(params, "type") == appdock::criticalBounceType;
  const auto type = critical ? platform::RequestUserAttentionType::criticalRequest
                             : platform::RequestUserAttentionType::informationalRequest;
  // The answer is the request's number, which AppDockCancelBounceMethod takes as `id`.
  co_return platform::Application::shared()->requestUserAttention(type);
}

platform::Async<boost::json::value> AppDockCancelBounceMethod::perform(const boost::json::object* params) {
  const std::int64_t request = appparams::required<appparams::integer>(params, "id");
  platform::Application::shared()->cancelUserAttentionRequest(request);
  co_return true;
}

platform::Async<boost::json::value> AppDockSetBadgeMethod::perform(const boost::json::object* params) {
  std::string text = appparams::string(params, "text").value_or("");
  // A missing `text` has become "" above, so it clears the badge just as an empty one does.
  appdock::showBadge(text.empty() ? std::nullopt : std::optional<std::string>(std::move(text)));
  co_return true;
}

platform::Async<boost::json::value> AppDockGetBadgeMethod::perform(const boost::json::object*) {
  co_return boost::json::value(platform::Application::shared()->dockTile()->badgeLabel().value_or(""));
}

platform::Async<boost::json::value> AppSetBadgeCountMethod::perform(const boost::json::object* params) {
  // A missing count, or one that integer() does not accept, shows the bullet; 0 leaves the label
  // empty and clears the badge; 7 shows "7".
  const auto count = appparams::integer(params, "count");
  std::optional<std::string> label;
  if (!count) {
    label = std::string(appdock::bulletBadge);
  } else if (*count != 0) {
    label = std::to_string(*count);
  }
  appdock::showBadge(std::move(label));
  co_return true;
}

platform::Async<boost::json::value> AppGetBadgeCountMethod::perform(const boost::json::object*) {
  // A bullet badge reads as 0, the same as no badge; AppDockGetBadgeMethod can tell the two apart.
  co_return dockBadgeCount(platform::Application::shared()->dockTile()->badgeLabel());
}

platform::Async<boost::json::value> AppDockDownloadFinishedMethod::perform(const boost::json::object* params) {
  std::string filePath = appparams::required<appparams::string>(params, "filePath");
  try {
    // The file path is sent as the notification's object, and there is no user info.
    platform::DistributedNotificationCenter::defaultCenter()->postNotificationName(
        platform::NotificationName(std::string(appdock::downloadFinishedNotification)), std::move(filePath),
        std::nullopt, false);
  } catch (const platform::Error& error) {
    throw NativeMethodError::executionFailed(error.localizedDescription());  // nothing was sent
  }
  co_return true;
}

platform::Async<boost::json::value> AppDockSetIconMethod::perform(const boost::json::object* params) {
  auto requesting = appdock::requestedIcon(params);
  std::optional<platform::Image> icon = co_await std::move(requesting);
  // An image without any area is treated like no image at all.
  if (icon && !(icon->size().width > 0 && icon->size().height > 0)) icon.reset();
  // None arrives here for `clear` and also for a source that could not be read, so an unreadable
  // image resets the icon instead of keeping the former one, and the answer is still true.
  platform::Application::shared()->setApplicationIconImage(std::move(icon));
  co_return true;
}

platform::Async<boost::json::value> AppAutotestGetDockInfoMethod::perform(const boost::json::object*) {
  requireParityAutotest(methodName);
  boost::json::array titles;
  // Without a menu the list stays empty and the count is 0.
  if (const auto& menu = AppDockMenuManager::shared().menu) {
    for (const auto& item : menu->items()) titles.emplace_back(item->title());
  }
  const auto icon = platform::Application::shared()->applicationIconImage();
  boost::json::object info;
  // The count has to be taken before the next statement moves the titles away.
  info["menuItemCount"] = static_cast<std::int64_t>(titles.size());
  info["menuItemTitles"] = std::move(titles);
  info["hasApplicationIconImage"] = icon.has_value();
  info["applicationIconSize"] = boost::json::object{{"width", icon ? double(icon->size().width) : 0.0},
                                                    {"height", icon ? double(icon->size().height) : 0.0}};
  co_return info;
}

}  // namespace tovel
