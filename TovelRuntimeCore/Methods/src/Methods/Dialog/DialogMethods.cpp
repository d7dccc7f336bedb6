/*
 * Runs the open, save and file picker panels and answers each call with the chosen paths.
 * DialogMethod::execute moves to the main actor and calls perform. The open and save methods go
 * through waitForPanel, which builds the panel on a later turn; the panel is set up, registered in
 * FilePanelRegistry, presented, and its completion resumes the waiting call and removes the entry.
 * The file picker builds its panel directly and does not register it. The autotest methods reach a
 * registered panel through the registry, to describe it or to end it as a user would.
 */
#include "TovelRuntimeCore/Methods/Dialog/DialogMethods.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Concurrency/Continuation.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Menus/OpenPanel.hpp"
#include "Platform/Menus/SavePanel.hpp"
#include "Platform/Values/URL.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"
#include "TovelRuntimeCore/Methods/Dialog/DatePickerMethods.hpp"
#include "TovelRuntimeCore/Methods/Dialog/DialogParentWindow.hpp"
#include "TovelRuntimeCore/Methods/Dialog/FilePanelRegistry.hpp"
#include "TovelRuntimeCore/Methods/Dialog/MessageBoxMethods.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/WebView/WebViewUIRequests.hpp"

namespace tovel {

namespace {

using PanelAnswer = platform::CheckedContinuation<boost::json::value>;

constexpr const char* openPanelKind = "open";
constexpr const char* savePanelKind = "save";

/// The settings both panels read: texts, filters and the bookmark flag.
void applyTexts(platform::SavePanel& panel, const boost::json::object* params) {
  // A text that is not given leaves the panel's own default in place.
  if (auto title = appparams::string(params, "title")) panel.setTitle(std::move(*title));
  if (auto label = appparams::string(params, "buttonLabel")) panel.setPrompt(std::move(*label));
  if (auto message = appparams::string(params, "message")) panel.setMessage(std::move(*message));
}

// All filter groups are merged into one list: {png, jpg} and {pdf} allow three types at once.
// Groups without extensions are skipped, and when no type results the panel's setting is left as
// it is.
void applyFilters(platform::SavePanel& panel, const boost::json::object* params) {
  const auto filters = appparams::dictionaryArray(params, "filters");
  if (!filters) return;
  std::vector<platform::UniformType> types;
  for (const auto& filter : *filters) {
    const auto extensions = appparams::stringArray(&filter, "extensions");
    if (!extensions) continue;
    for (const auto& extension : *extensions) {
      if (auto type = fileContentType(extension)) types.push_back(std::move(*type));
    }
  }
  if (!types.empty()) panel.setAllowedContentTypes(std::move(types));
}

/// The folder of `url` as the panel's directory and its last component as
/// the name.
void showLocation(platform::SavePanel& panel, const platform::URL& url) {
  // "/tmp/out/report.txt" opens "/tmp/out" with "report.txt" in the name field.
  panel.setDirectoryURL(url.deletingLastPathComponent());
  panel.setNameFieldStringValue(url.lastPathComponent());
}

void logUnknownProperty(const char* prefix, const std::string& flag) {
  pelmora::logger::debug(pelmora::Log::Domains::app, std::string(prefix) + flag);
}

/// The panel's ending: shown as a sheet on a visible parent, else on its
/// own. A panel that cannot be shown (a test's impossible script) answers
/// `failed` at once.
void presentFilePanel(const std::shared_ptr<platform::SavePanel>& panel, const std::shared_ptr<platform::Window>& parent,
             std::function<void(platform::ModalResponse)> completion, const std::function<void()>& failed) {
  try {
    // A parent that exists but is hidden gets no sheet; the panel then runs on its own so the user
    // can still reach it.
    if (parent && parent->isVisible()) {
      panel->beginSheetModal(parent, std::move(completion));
    } else {
      panel->begin(std::move(completion));
    }
  } catch (const std::exception& error) {
    pelmora::logger::warning(pelmora::Log::Domains::app, std::string("File panel could not be shown: ") + error.what());
    // This runs within the call, so a panel whose entry it removes must be registered before
    // presenting.
    failed();
  }
}

// filePaths is present as an empty array, so a reader can take the key without checking canceled
// first.
boost::json::value cancelledOpenAnswer() {
  return boost::json::object{{"canceled", true}, {"filePaths", boost::json::array()}};
}

boost::json::value cancelledSaveAnswer() { return boost::json::object{{"canceled", true}, {"filePath", ""}}; }

void runDialogOpenPanel(const boost::json::object* params, platform::Window* caller, PanelAnswer answer) {
  auto panel = std::make_shared<platform::OpenPanel>();
  applyTexts(*panel, params);
  // The key's presence is what counts, whatever its contents; it decides the default for choosing
  // files below.
  const bool hasProperties = params != nullptr && params->contains("properties");
  bool chooseFiles = false;
  bool chooseDirectories = false;
  for (const auto& flag : appparams::stringArray(params, "properties").value_or(std::vector<std::string>{})) {
    if (flag == "openFile") {
      chooseFiles = true;
    } else if (flag == "openDirectory") {
      chooseDirectories = true;
    } else if (flag == "multiSelections") {
      panel->setAllowsMultipleSelection(true);
    } else if (flag == "showHiddenFiles") {
      panel->setShowsHiddenFiles(true);
    } else if (flag == "createDirectory") {
      panel->setCanCreateDirectories(true);
    } else if (flag == "noResolveAliases") {
      panel->setResolvesAliases(false);
    } else if (flag == "treatPackageAsDirectory") {
      panel->setTreatsFilePackagesAsDirectories(true);
    } else if (flag != "promptToCreate" && flag != "dontAddToRecent") {
      // promptToCreate and dontAddToRecent are accepted but change nothing on the panel, so they
      // are kept out of this log.
      logUnknownProperty("Unknown dialog property: ", flag);
    }
  }
  // Without properties the panel picks files; with ["openDirectory"] it picks folders and no
  // files, since openFile was not asked for.
  panel->setCanChooseFiles(chooseFiles || !hasProperties);
  panel->setCanChooseDirectories(chooseDirectories);
  applyFilters(*panel, params);
  if (auto path = appparams::string(params, "defaultPath")) {
    struct stat status {};
    // stat follows symbolic links, so a link to a folder opens that folder itself. A missing path
    // or a plain file opens the enclosing folder with the name filled in.
    if (::stat(path->c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
      panel->setDirectoryURL(platform::URL::fileURLWithPath(*path, true));
    } else {
      showLocation(*panel, platform::URL::fileURLWithPath(*path, false));
    }
  }
  const bool bookmarks = appparams::boolean(params, "securityScopedBookmarks").value_or(false);

  const auto parent = resolveDialogParentWindow(params, caller);
  panel->setAwaitsAnswer(isAutotestParityScenario());
  // Registered before presenting, so the completion and the failure path both have an id to
  // remove, and autotest calls can find the panel while it is up.
  const std::int64_t id = FilePanelRegistry::shared().registerPanel(panel, openPanelKind, parent.get());
  // The captured panel pointer keeps the panel alive for as long as the completion is held, and
  // the completion reads the selection from it.
  auto completion = [panel, id, bookmarks, answer](platform::ModalResponse response) {
    auto& registry = FilePanelRegistry::shared();
    boost::json::value result = cancelledOpenAnswer();
    if (response == platform::ModalResponse::OK) {
      // Paths stored by an autotest action take precedence over the panel's own selection. A
      // stored empty list still counts, giving canceled false with no paths.
      const std::vector<platform::URL> urls = registry.openSelectionURLs(id).value_or(panel->urls());
      boost::json::array paths;
      boost::json::array texts;
      for (const auto& url : urls) {
        paths.emplace_back(url.path());
        // One bookmark is added per path in the same order, and a failed one still adds an entry,
        // so the indexes of bookmarks and filePaths stay matched.
        if (bookmarks) texts.emplace_back(securityScopedBookmark(url));
      }
      boost::json::object chosen{{"canceled", false}, {"filePaths", std::move(paths)}};
      if (bookmarks) chosen["bookmarks"] = std::move(texts);
      result = std::move(chosen);
    }
    answer.resume(std::move(result));
    // Removed last, because the stored selection is read from this entry above.
    registry.remove(id);
  };
  presentFilePanel(panel, parent, std::move(completion), [id, answer] {
    answer.resume(cancelledOpenAnswer());
    FilePanelRegistry::shared().remove(id);
  });
}

/// Creates an empty file at `path` unless something is there already.
void createEmptyFileIfMissing(const std::string& path) {
  // O_EXCL makes the check and the creation one step, so an existing file is neither opened nor
  // truncated. Failure is not reported, and the save answer still goes out.
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (descriptor >= 0) ::close(descriptor);
}

void runDialogSavePanel(const boost::json::object* params, platform::Window* caller, PanelAnswer answer) {
  auto panel = std::make_shared<platform::SavePanel>();
  applyTexts(*panel, params);
  if (auto label = appparams::string(params, "nameFieldLabel")) panel->setNameFieldLabel(std::move(*label));
  if (auto shows = appparams::boolean(params, "showsTagField")) panel->setShowsTagField(*shows);
  for (const auto& flag : appparams::stringArray(params, "properties").value_or(std::vector<std::string>{})) {
    if (flag == "showHiddenFiles") {
      panel->setShowsHiddenFiles(true);
    } else if (flag == "createDirectory") {
      panel->setCanCreateDirectories(true);
    } else if (flag == "treatPackageAsDirectory") {
      panel->setTreatsFilePackagesAsDirectories(true);
    } else if (flag != "showOverwriteConfirmation" && flag != "dontAddToRecent") {
      // showOverwriteConfirmation and dontAddToRecent pass silently without changing the panel.
      logUnknownProperty("Unknown save dialog property: ", flag);
    }
  }
  applyFilters(*panel, params);
  if (auto path = appparams::string(params, "defaultPath")) {
    // Unlike in the open panel, an existing folder is not entered: "/tmp/out" shows "/tmp" with
    // the name "out".
    showLocation(*panel, platform::URL::fileURLWithPath(*path, platform::URL::DirectoryHint::inferFromPath));
  }
  const bool bookmarks = appparams::boolean(params, "securityScopedBookmarks").value_or(false);

  const auto parent = resolveDialogParentWindow(params, caller);
  panel->setAwaitsAnswer(isAutotestParityScenario());
  const std::int64_t id = FilePanelRegistry::shared().registerPanel(panel, savePanelKind, parent.get());
  auto completion = [panel, id, bookmarks, answer](platform::ModalResponse response) {
    auto& registry = FilePanelRegistry::shared();
    // Stays the answer unless a destination is found, so OK without a URL is also reported as
    // canceled.
    boost::json::value result = cancelledSaveAnswer();
    std::optional<platform::URL> destination;
    if (response == platform::ModalResponse::OK) {
      destination = registry.saveSelectionURL(id);
      if (!destination) destination = panel->url();
    }
    if (destination) {
      const std::string path = destination->path();
      // A bookmark refers to a file on disk, and a newly named one may not exist yet, so it is
      // created before the bookmark is made.
      if (bookmarks) createEmptyFileIfMissing(path);
      boost::json::object saved{{"canceled", false}, {"filePath", path}};
      if (bookmarks) saved["bookmark"] = securityScopedBookmark(*destination);
      result = std::move(saved);
    }
    answer.resume(std::move(result));
    registry.remove(id);
  };
  presentFilePanel(panel, parent, std::move(completion), [id, answer] {
    answer.resume(cancelledSaveAnswer());
    FilePanelRegistry::shared().remove(id);
  });
}

/// The path of file URL `url` as the URL writes it (percent-encoded).
std::string percentEncodedPath(const platform::URL& url) {
  const std::string& text = url.absoluteString();
  const auto scheme = text.find("://");
  if (scheme == std::string::npos) return url.path();
  const auto slash = text.find('/', scheme + 3);
  if (slash == std::string::npos) return "/";
  return text.substr(slash, text.find_first_of("?#", slash) - slash);
}

/// The shared parsing of the bookmark flag, panel kind and the wait: the
/// panel is built on a later turn of the main loop.
platform::Async<boost::json::value> waitForPanel(const boost::json::object* params, platform::Window* window,
                                                void (*run)(const boost::json::object*, platform::Window*, PanelAnswer)) {
  std::optional<boost::json::object> copied;
  // The panel is built on a later turn, so the closure holds its own copy of the parameters and an
  // owning window reference. Null parameters stay null rather than becoming an empty object.
  if (params != nullptr) copied = *params;
  std::shared_ptr<platform::Window> caller = window != nullptr ? window->sharedWindow() : nullptr;
  auto wait = platform::withCheckedContinuation<boost::json::value>([&](PanelAnswer answer) {
    platform::DispatchQueue::main().async([copied, caller, run, answer] {
      run(copied ? &*copied : nullptr, caller.get(), answer);
    });
  });
  boost::json::value result = co_await wait;
  co_return result;
}

}  // namespace

platform::Async<boost::json::value> DialogMethod::execute(const boost::json::object* params, platform::Window* window) {
  // Panels and windows are used on the main actor, so the hop comes before perform. The window is
  // passed on as a shared pointer and so outlives the suspensions.
  co_await platform::MainActor::hop();
  auto work = perform(params, window != nullptr ? window->sharedWindow() : nullptr);
  boost::json::value result = co_await std::move(work);
  co_return result;
}

platform::Async<boost::json::value> ShowOpenDialogMethod::perform(const boost::json::object* params,
                                                                 std::shared_ptr<platform::Window> window) {
  auto waiting = waitForPanel(params, window.get(), &runDialogOpenPanel);
  boost::json::value result = co_await std::move(waiting);
  co_return result;
}

platform::Async<boost::json::value> ShowSaveDialogMethod::perform(const boost::json::object* params,
                                                                 std::shared_ptr<platform::Window> window) {
  auto waiting = waitForPanel(params, window.get(), &runDialogSavePanel);
  boost::json::value result = co_await std::move(waiting);
  co_return result;
}

platform::Async<boost::json::value> ShowFilePickerMethod::perform(const boost::json::object* params,
                                                                 std::shared_ptr<platform::Window>) {
  const bool multiple = appparams::boolean(params, "multiple").value_or(false);
  const auto types = appparams::stringArray(params, "types").value_or(std::vector<std::string>{});
  // Built directly instead of through waitForPanel and not registered, so the autotest methods
  // cannot find this panel.
  auto wait = platform::withCheckedContinuation<boost::json::value>([&](PanelAnswer answer) {
    auto panel = std::make_shared<platform::OpenPanel>();
    panel->setCanChooseFiles(true);
    panel->setCanChooseDirectories(false);
    panel->setAllowsMultipleSelection(multiple);
    std::vector<platform::UniformType> allowed;
    for (const auto& extension : types) {
      if (auto type = fileContentType(extension)) allowed.push_back(std::move(*type));
    }
    // Set even when the list is empty, unlike in applyFilters.
    panel->setAllowedContentTypes(std::move(allowed));
    auto completion = [panel, answer](platform::ModalResponse response) {
      boost::json::array paths;
      if (response == platform::ModalResponse::OK) {
        // Paths go out percent-encoded here, whereas showOpenDialog returns url.path(). Cancelling
        // yields an empty list and no canceled flag.
        for (const auto& url : panel->urls()) paths.emplace_back(percentEncodedPath(url));
      }
      answer.resume(boost::json::object{{"paths", std::move(paths)}});
    };
    presentFilePanel(panel, nullptr, std::move(completion),
            [answer] { answer.resume(boost::json::object{{"paths", boost::json::array()}}); });
  });
  boost::json::value result = co_await wait;
  co_return result;
}

platform::Async<boost::json::value> DialogAutotestFilePanelInfoMethod::perform(const boost::json::object* params,
                                                                              std::shared_ptr<platform::Window> window) {
  requireParityAutotest(methodName);
  const auto parent = resolveDialogParentWindow(params, window.get());
  // Without an id, or with one that is not listed, the registry looks for a panel by parent
  // window.
  auto info = FilePanelRegistry::shared().info(appparams::integer(params, "id"), parent.get());
  if (!info) throw NativeMethodError::executionFailed("File dialog not found");
  co_return std::move(*info);
}

platform::Async<boost::json::value> DialogAutotestFilePanelActionMethod::perform(const boost::json::object* params,
                                                                                std::shared_ptr<platform::Window>) {
  requireParityAutotest(methodName);
  const std::int64_t id = appparams::required<appparams::integer>(params, "id");
  // A missing response cancels. Other words are rejected before the registry is touched, so a bad
  // call leaves the panel open.
  const std::string response = appparams::string(params, "response").value_or("cancel");
  if (response != "ok" && response != "cancel") {
    throw NativeMethodError::invalidParams("response must be ok or cancel");
  }
  // paths serves open panels and path serves save panels; the panel's completion then answers the
  // original dialog call.
  FilePanelRegistry::shared().complete(
      id, response == "ok" ? platform::ModalResponse::OK : platform::ModalResponse::cancel,
      appparams::stringArray(params, "paths"), appparams::string(params, "path"));
  co_return true;
}

// Message box and date picker methods are added through their own functions, so one call covers
// the whole dialog group.
void registerDialogMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<ShowOpenDialogMethod>("dialog.showOpenDialog"));
  registry.registerMethod(std::make_shared<ShowSaveDialogMethod>("dialog.showSaveDialog"));
  registry.registerMethod(std::make_shared<ShowFilePickerMethod>("dialog.showFilePicker"));
  registry.registerMethod(std::make_shared<DialogAutotestFilePanelInfoMethod>("dialog.autotestFilePanelInfo"));
  registry.registerMethod(std::make_shared<DialogAutotestFilePanelActionMethod>("dialog.autotestFilePanelAction"));
  registerMessageBoxMethods(registry);
  registerDatePickerMethods(registry);
}

}  // namespace tovel
