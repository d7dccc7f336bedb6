/*
 * Shows message and error boxes and answers with the pressed button and the checkbox state.
 * ShowMessageBoxMethod sets up the alert, waits for its icon, lists it in MessageBoxRegistry if it
 * has an id, and then runs it as a sheet on a visible parent or as a blocking box without one. The
 * close and autotest methods reach a listed box by id through that registry while its sheet is up.
 * When the box ends, its entry is erased and the alert's code becomes a button index.
 */
#include "TovelRuntimeCore/Methods/Dialog/MessageBoxMethods.hpp"

#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Menus/Alert.hpp"
#include "Platform/Text/Ascii.hpp"
#include "Platform/Values/URL.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"
#include "TovelRuntimeCore/Methods/Dialog/CertificateTrustDialogMethods.hpp"
#include "TovelRuntimeCore/Methods/Dialog/DialogParentWindow.hpp"
#include "TovelRuntimeCore/Methods/Dialog/MessageBoxRegistry.hpp"
#include "TovelRuntimeCore/Images/DataURLImage.hpp"
#include "TovelRuntimeCore/Images/ImageFile.hpp"
#include "TovelRuntimeCore/WebView/WebViewUIRequests.hpp"
#include "../Image/RemoteImageDownload.hpp"

namespace tovel {

namespace {

constexpr const char* messageBoxDefaultButtonTitle = "OK";
constexpr const char* messageBoxEmptyButtonTitle = "(empty)";

/// The alert style a box's "type" asks for.
platform::AlertStyle messageBoxStyle(const std::optional<std::string>& type) {
  // A missing or unknown type is informational.
  if (type == "warning" || type == "error") return platform::AlertStyle::critical;
  return platform::AlertStyle::informational;
}

/// The image registered under `name`; none when there is none or it does
/// not read.
std::optional<platform::Image> dialogIconNamed(const std::string& name) {
  try {
    return platform::Image::named(name);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

/// Index `value` of `count` buttons, when it is one.
std::optional<std::size_t> messageBoxButtonIndex(const std::optional<std::int64_t>& value, std::size_t count) {
  // The sign is tested before the unsigned cast, which would turn -1 into a huge number. With 3
  // buttons, 0 to 2 pass.
  if (!value || *value < 0 || static_cast<std::uint64_t>(*value) >= count) return std::nullopt;
  return static_cast<std::size_t>(*value);
}

/// A box's answer for the alert code `code`: the button index (the code
/// less 1000, held within 64 bits) and the checkbox.
boost::json::object messageBoxAnswer(std::int64_t code, const platform::Alert& alert) {
  std::int64_t response = 0;
  // Code 1000 gives 0 and 1002 gives 2. Codes close to the smallest 64-bit value would overflow,
  // so the result is held at the minimum.
  if (__builtin_sub_overflow(code, std::int64_t{1000}, &response)) response = std::numeric_limits<std::int64_t>::min();
  const bool checked =
      alert.showsSuppressionButton() && alert.suppressionButtonState() == platform::ControlStateValue::on;
  return boost::json::object{{"response", response}, {"checkboxChecked", checked}};
}

}  // namespace

// Sources are tried in order: data URL, existing path, file URL, web address, registered name.
// source is taken by value because it must survive the suspensions.
platform::Async<std::optional<platform::Image>> loadDialogIcon(std::string source) {
  if (source.starts_with("data:")) co_return imageFromDataURL(source);
  std::error_code error;
  // Files are read off the main actor, through the guarded reader.
  std::optional<std::filesystem::path> file;
  const auto url = platform::URL::fromString(source);
  // The error_code overload keeps a path that cannot be examined from throwing; it then counts as
  // not existing.
  if (!source.empty() && std::filesystem::exists(std::filesystem::path(source), error)) {
    file = std::filesystem::path(source);
  } else if (url && url->isFileURL()) {
    file = std::filesystem::path(url->path());
  }
  if (file) {
    // Once a file is chosen its result is final: an unreadable image gives none and the name is
    // not tried.
    auto reading = loadImageFile(std::move(*file));
    std::optional<platform::Image> image = co_await std::move(reading);
    co_return image;
  }
  if (url) {
    const std::string scheme = platform::asciiLowercased(url->scheme());
    if (scheme == "http" || scheme == "https") {
      // The download and the decoding stay off the main actor.
      platform::Task<std::optional<platform::Image>> downloading(
          [address = *url]() -> platform::Async<std::optional<platform::Image>> {
            auto download = downloadRemoteImage(address);
            std::optional<platform::Image> image = co_await std::move(download);
            co_return image;
          });
      std::optional<platform::Image> downloaded = co_await downloading.value();
      // Returns to the main actor before the name lookup and before the caller goes on with its
      // alert.
      co_await platform::MainActor::hop();
      // A failed download falls through to the name lookup, with the whole address as the name.
      if (downloaded) co_return downloaded;
    }
  }
  co_return dialogIconNamed(source);
}

platform::Async<boost::json::value> ShowMessageBoxMethod::perform(const boost::json::object* params,
                                                                  std::shared_ptr<platform::Window> window) {
  // Required, so a call without it ends before an alert is built or listed.
  const std::string message = appparams::required<appparams::string>(params, "message");

  auto alert = std::make_shared<platform::Alert>();
  alert->setAlertStyle(messageBoxStyle(appparams::string(params, "type")));
  alert->setMessageText(message);
  alert->setInformativeText(appparams::string(params, "detail").value_or(""));

  const std::vector<std::string> titles =
      appparams::stringArray(params, "buttons").value_or(std::vector<std::string>{messageBoxDefaultButtonTitle});
  // An empty title is replaced rather than skipped, so button indexes still match the caller's
  // list.
  for (const auto& title : titles) alert->addButton(title.empty() ? messageBoxEmptyButtonTitle : title);
  const std::size_t count = alert->buttons().size();
  const auto defaultIndex = messageBoxButtonIndex(appparams::integer(params, "defaultId"), count);
  if (defaultIndex) {
    // Button 0 is cleared first so that Return ends up on one button: defaultId 1 leaves button 0
    // with no key. With defaultId 0 the next line gives Return back, which is why the order
    // matters.
    alert->setButtonKeyEquivalent(0, "");
    alert->setButtonKeyEquivalent(*defaultIndex, platform::alertReturnKeyEquivalent);
  }
  // With a single button cancelId is ignored, so Escape cannot replace its Return key.
  if (count >= 2) {
    if (const auto cancelIndex = messageBoxButtonIndex(appparams::integer(params, "cancelId"), count)) {
      alert->setButtonKeyEquivalent(*cancelIndex, platform::alertEscapeKeyEquivalent);
      // Escape has just replaced Return on this button, so the highlight is set by hand to mark it
      // as the default.
      if (cancelIndex == defaultIndex) alert->setButtonHighlighted(*cancelIndex, true);
    }
  }

  if (auto icon = appparams::string(params, "icon")) {
    auto loading = loadDialogIcon(std::move(*icon));
    std::optional<platform::Image> image = co_await std::move(loading);
    if (image) alert->setIcon(std::move(image));
  }
  // An accessory view of zero height widens the box without showing anything: textWidth 420 gives
  // 420 by 0. Values below 1 are ignored.
  if (const auto width = appparams::integer(params, "textWidth"); width && *width >= 1) {
    alert->setAccessoryView(
        platform::AlertAccessoryView{platform::CGRect(0, 0, static_cast<platform::CGFloat>(*width), 0)});
  }
  if (const auto label = appparams::string(params, "checkboxLabel"); label && !label->empty()) {
    alert->setShowsSuppressionButton(true);
    alert->setSuppressionButtonTitle(*label);
    // Comparing the optional with true makes a missing flag count as off.
    alert->setSuppressionButtonState(appparams::boolean(params, "checkboxChecked") == true
                                         ? platform::ControlStateValue::on
                                         : platform::ControlStateValue::off);
  }
  const std::optional<std::int64_t> id = appparams::integer(params, "id");
  // Resolved after the icon wait, so the window is judged by its state when the box is about to
  // show.
  const std::shared_ptr<platform::Window> parent = resolveDialogParentWindow(params, window.get());

  MessageBoxRegistry& registry = MessageBoxRegistry::shared();
  if (id) {
    // Replaces a box already listed under the same id.
    registry.alerts[*id] = MessageBoxRegistry::Entry{
        .alert = alert,
        .parentWindowNumber = parent ? std::optional<std::int64_t>(parent->windowNumber()) : std::nullopt,
    };
  }
  // Ending: the entry under the identifier goes, whichever box it is now.
  const auto finish = [id, alert](std::int64_t code) {
    if (id) MessageBoxRegistry::shared().alerts.erase(*id);
    return messageBoxAnswer(code, *alert);
  };

  if (parent && parent->isVisible()) {
    // A listed box waits for the autotest methods when no test scripted it.
    alert->setWaitsForOutsideEnd(id.has_value() && isAutotestParityScenario());
    // An exception from starting the sheet is carried by the continuation and thrown again at the
    // co_await below.
    auto ending = platform::withCheckedThrowingContinuation<std::int64_t>(
        [alert, parent](platform::CheckedThrowingContinuation<std::int64_t> continuation) {
          try {
            alert->beginSheetModal(parent,
                                   [continuation](platform::ModalResponse code) { continuation.resume(code.rawValue); });
          } catch (...) {
            continuation.resumeThrowing(std::current_exception());
          }
        });
    std::int64_t code = 0;
    try {
      code = co_await ending;
    } catch (...) {
      // finish does not run when the sheet failed, so the entry is dropped here; otherwise the id
      // would stay listed with no box on screen.
      if (id) registry.alerts.erase(*id);
      throw;
    }
    co_return finish(code);
  }
  // runModal blocks until the box ends, so the entry goes first and the registry does not offer
  // this box. finish erases the id once more, which does nothing if it is absent.
  if (id) registry.alerts.erase(*id);
  const platform::ModalResponse code = alert->runModal();
  co_return finish(code.rawValue);
}

platform::Async<boost::json::value> CloseMessageBoxMethod::perform(const boost::json::object* params,
                                                                   std::shared_ptr<platform::Window>) {
  const std::int64_t id = appparams::required<appparams::integer>(params, "id");
  MessageBoxRegistry::shared().close(id, appparams::integer(params, "cancelId").value_or(0));
  co_return true;
}

platform::Async<boost::json::value> DialogAutotestMessageBoxInfoMethod::perform(
    const boost::json::object* params, std::shared_ptr<platform::Window> window) {
  requireParityAutotest(methodName);
  const std::shared_ptr<platform::Window> parent = resolveDialogParentWindow(params, window.get());
  auto description = MessageBoxRegistry::shared().info(appparams::integer(params, "id"), parent.get());
  if (!description) throw NativeMethodError::executionFailed("Message box not found");
  co_return std::move(*description);
}

platform::Async<boost::json::value> DialogAutotestMessageBoxActionMethod::perform(
    const boost::json::object* params, std::shared_ptr<platform::Window>) {
  requireParityAutotest(methodName);
  const std::int64_t id = appparams::required<appparams::integer>(params, "id");
  MessageBoxRegistry& registry = MessageBoxRegistry::shared();
  // The checkbox is set before closing, because the box's answer reads its state at the end.
  // Either parameter may be left out, so a test can set the checkbox and keep the box open.
  if (const auto checked = appparams::boolean(params, "checkboxChecked")) registry.setCheckbox(id, *checked);
  if (const auto response = appparams::integer(params, "response")) registry.close(id, *response);
  co_return true;
}

platform::Async<boost::json::value> ShowErrorBoxMethod::perform(const boost::json::object* params,
                                                                std::shared_ptr<platform::Window>) {
  const auto title = appparams::string(params, "title");
  const auto content = appparams::string(params, "content");
  // Both must be given, but empty strings are accepted.
  if (!title || !content) throw NativeMethodError::invalidParams("title and content are required");
  platform::Alert alert;
  alert.setAlertStyle(platform::AlertStyle::critical);
  alert.setMessageText(*title);
  alert.setInformativeText(*content);
  alert.addButton(messageBoxDefaultButtonTitle);
  // Blocks until the box is dismissed, so the alert can live in this frame. No parent window is
  // used.
  alert.runModal();
  co_return true;
}

void registerMessageBoxMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<ShowMessageBoxMethod>("dialog.showMessageBox"));
  registry.registerMethod(std::make_shared<CloseMessageBoxMethod>("dialog.closeMessageBox"));
  registry.registerMethod(std::make_shared<DialogAutotestMessageBoxInfoMethod>("dialog.autotestMessageBoxInfo"));
  registry.registerMethod(std::make_shared<DialogAutotestMessageBoxActionMethod>("dialog.autotestMessageBoxAction"));
  registry.registerMethod(std::make_shared<ShowErrorBoxMethod>("dialog.showErrorBox"));
  registry.registerMethod(std::make_shared<ShowCertificateTrustDialogMethod>("dialog.showCertificateTrustDialog"));
}

}  // namespace tovel
