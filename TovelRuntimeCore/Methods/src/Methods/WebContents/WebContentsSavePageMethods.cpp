// "webContents.savePage": the page a window shows, written to disk as its
// markup alone or with its resources in a folder beside it.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

#include "PelmoraMacOSUtils/Helpers/PathTilde.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Foundation/JSONSerialization.hpp"
#include "Platform/WebKit/WebKit.hpp"
#include "Platform/WebKit/WebView.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethodFrame.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethods.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsSavePage.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethodFrame.hpp"
#include "TovelRuntimeCore/Runtime/EmbeddedTexts.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/Windows/WindowWebHost.hpp"

namespace tovel {
namespace savepage {

// Takes a request naming a window, a path and a save type, runs a script in that window's web view
// and writes the answer to disk. Input is checked first, then a load context with session, page
// address and cookies is gathered, then the script runs. A markup-only answer is a string that
// goes straight to the file. A complete answer is JSON with the markup and a resource list; the
// resources are loaded in turn into a fresh folder before the markup is written. The folder's name
// is derived from the path for both script and disk, and the two must agree.
constexpr std::string_view htmlScriptPath = "PageScripts/save-page-html.js";
constexpr std::string_view completeScriptPath = "PageScripts/save-page-complete.js";
/// Stands for the folder's name in the complete-page script's text.
constexpr std::string_view directoryNamePlaceholder = "__RESOURCE_DIRECTORY_NAME__";

// The accepted "saveType" values are compared exactly, so "htmlonly" is refused.
constexpr std::string_view htmlOnly = "HTMLOnly";
constexpr std::string_view htmlComplete = "HTMLComplete";
constexpr std::string_view completeFailure = "Failed to serialize complete page HTML";

NativeMethodError completeSerializationFailed() {
  return NativeMethodError::executionFailed(std::string(completeFailure));
}

// Cuts ASCII white space from both ends and returns a view into the caller's text, so that text
// must outlive the result. Text of nothing but white space gives an empty view.
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view space = " \t\n\r\v\f";
  const std::size_t first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

/// The last component of a path ("" for "/" or ""), trailing "/" ignored.
std::string_view lastPathComponent(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // With trailing slashes gone, "/a/b.html/" gives "b.html"; a name without any slash is returned
  // whole.
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

/// Position of the dot that begins a name's extension: a dot after the
/// first character with something behind it.
std::optional<std::size_t> extensionDot(std::string_view name) {
  // The last dot counts: "a.tar.gz" splits before ".gz", while ".profile" and "name." have no
  // extension.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  return dot;
}

/// The HTML file's absolute path: "/..." as given, "~" and "~/..." below
/// the home folder; none for anything else ("~ann/x" included).
std::optional<std::string> absoluteFullPath(const std::string& fullPath) {
  if (fullPath.starts_with('/')) return fullPath;
  if (fullPath == "~" || fullPath.starts_with("~/")) return pelmora::expandingTilde(fullPath);
  return std::nullopt;
}

/// The directory that holds the HTML file.
std::filesystem::path parentDirectory(std::string_view fullPath) {
  while (fullPath.size() > 1 && fullPath.back() == '/') fullPath.remove_suffix(1);
  // Trailing slashes are dropped first because parent_path() of "/a/b/" would be "/a/b"; here it
  // becomes "/a", matching how lastPathComponent reads the same path.
  return std::filesystem::path(std::string(fullPath)).parent_path();
}

void writeText(const std::filesystem::path& path, std::string_view text) {
  platform::FileManager::writeAtomicallyAsCreated(
      path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

/// The context of a save of `target`: its window's identifier, session and
/// page address (the cookies are read separately).
SavePageResourceLoadContext loadContext(const WebContentsTarget& target) {
  // Cookies stay empty here; perform fills them in before the context is shared with the loaders.
  SavePageResourceLoadContext context;
  context.windowId = target.host ? target.host->id().rawValue() : std::string();
  if (target.controller) {
    const WebViewPreferences& preferences = target.controller->webPreferences();
    if (preferences.session) {
      // A session without a partition of its own falls back to the one in the preferences, but its
      // path and cache setting are taken as they are. Without a session, sessionPath stays unset.
      context.partition = preferences.session->partition ? preferences.session->partition : preferences.partition;
      context.sessionPath = preferences.session->path;
      context.cache = preferences.session->cache;
    } else {
      context.partition = preferences.partition;
      context.cache = preferences.cache;
    }
  }
  // The page address decides later whether "file" resources of the page may be read, so without a
  // web view none of them can be.
  if (target.webView) context.pageURL = target.webView->url();
  return context;
}

}  // namespace savepage

std::string savePageHTMLScript() { return std::string(resources::requiredText(savepage::htmlScriptPath)); }

// Builds the script by position, not by search: the stored text has to begin with
// savePageCompleteScriptOpening followed directly by the placeholder. Both are skipped by length,
// and the opening is written again with the folder name after it. Changing the start of the script
// file means changing the opening constant too, or the cut lands in the wrong place.
std::string savePageCompleteScript(std::string_view resourceDirectoryName) {
  const std::string_view text = resources::requiredText(savepage::completeScriptPath);
  const std::size_t restAt = savePageCompleteScriptOpening.size() + savepage::directoryNamePlaceholder.size();
  std::string script(savePageCompleteScriptOpening);
  // The name comes from a user's path and may hold quotes or backslashes, so it goes in as a
  // JavaScript string literal.
  script += javaScriptStringLiteral(resourceDirectoryName);
  script += text.substr(restAt);
  return script;
}

// "/tmp/report.v2.html" gives "report.v2_files", and "/" gives "page_files". Both the script and
// writeCompletePage call this with the same path, which keeps the links in the markup pointing at
// the folder on disk.
std::string savePageResourceDirectoryName(std::string_view fullPath) {
  std::string_view name = savepage::lastPathComponent(fullPath);
  if (const auto dot = savepage::extensionDot(name)) name = name.substr(0, *dot);
  return std::string(name.empty() ? std::string_view("page") : name) + "_files";
}

// Reduces a name proposed by the page to a single path component, so "../../x.css" becomes "x.css"
// and stays inside the resource folder. Trimming comes after the cut, so that "a/ .. " is seen as
// ".." and replaced by the fallback.
std::string savePageSafeFilename(std::string_view proposed, std::string_view fallback) {
  const std::string_view name = savepage::trimmed(savepage::lastPathComponent(proposed));
  // A NUL would cut the path short when it reaches the file system.
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos) {
    return std::string(fallback);
  }
  return std::string(name);
}

// Reads the script's JSON answer. Missing markup fails the save, whereas a missing resource list
// gives a page without resources and a malformed entry is skipped.
CompletePageResult parseCompletePageResult(const platform::CFTypeRef& result) {
  const auto text = platform::cfCast<platform::CFString>(result);
  if (!text) throw savepage::completeSerializationFailed();
  const boost::json::value parsed = platform::JSONSerialization::jsonObject(text->string());
  const boost::json::object* object = parsed.if_object();
  const boost::json::value* html = object ? object->if_contains("html") : nullptr;
  if (!html || !html->is_string()) throw savepage::completeSerializationFailed();

  CompletePageResult page;
  page.html = std::string(html->as_string());
  const boost::json::value* listed = object->if_contains("resources");
  const boost::json::array* entries = listed ? listed->if_array() : nullptr;
  if (!entries) return page;
  std::vector<std::string> given;
  // Counts skipped entries as well, so a fallback name shows the place in the script's list: a
  // nameless third entry becomes "resource-3" even if the second was dropped.
  std::size_t position = 0;
  for (const boost::json::value& entry : *entries) {
    position += 1;
    const boost::json::object* fields = entry.if_object();
    if (!fields) continue;
    const boost::json::value* url = fields->if_contains("url");
    const boost::json::value* filename = fields->if_contains("filename");
    if (!url || !url->is_string() || !filename || !filename->is_string()) continue;
    auto parsedURL = platform::URL::fromString(std::string_view(url->as_string()));
    if (!parsedURL) continue;

    std::string name = savePageSafeFilename(filename->as_string(), "resource-" + std::to_string(position));
    auto taken = [&given](const std::string& candidate) {
      return std::find(given.begin(), given.end(), candidate) != given.end();
    };
    // Two resources with one name would overwrite each other in the folder. Three entries named
    // "a.css" become "a.css", "a-2.css" and "a-3.css"; the number goes before the extension to
    // keep the file type.
    if (taken(name)) {
      const auto dot = savepage::extensionDot(name);
      const std::string stem = dot ? name.substr(0, *dot) : name;
      const std::string extension = dot ? name.substr(*dot) : std::string();
      for (int counter = 2;; ++counter) {
        std::string candidate = stem + "-" + std::to_string(counter) + extension;
        if (!taken(candidate)) {
          name = std::move(candidate);
          break;
        }
      }
    }
    // The final name is recorded, not the proposed one, so a later entry that really is called
    // "a-2.css" is also moved aside.
    given.push_back(name);
    std::optional<std::string> content;
    // Content that is absent or not a string stays unset, and loadSavePageResource then fetches
    // the address instead.
    if (const boost::json::value* supplied = fields->if_contains("content"); supplied && supplied->is_string()) {
      content = std::string(supplied->as_string());
    }
    page.resources.push_back(SavePageResource{std::move(*parsedURL), std::move(name), std::move(content)});
  }
  return page;
}

// Parameters are taken by value because the coroutine outlives the call's temporaries while it
// waits for resources.
platform::Async<void> writeCompletePage(platform::CFTypeRef result, std::string fullPath,
                                        std::shared_ptr<const SavePageResourceLoadContext> context) {
  // Parsing comes before any change on disk, so an unusable answer leaves an earlier save's folder
  // as it was.
  CompletePageResult page = parseCompletePageResult(result);
  const std::filesystem::path htmlFile(fullPath);
  const std::filesystem::path folder = savepage::parentDirectory(fullPath) / savePageResourceDirectoryName(fullPath);

  std::error_code ignored;
  // symlink_status looks at the link itself, so even a link with a missing target is removed
  // before the folder is created.
  if (std::filesystem::symlink_status(folder, ignored).type() != std::filesystem::file_type::not_found) {
    platform::FileManager::removeItem(folder);
  }
  platform::FileManager::createDirectory(folder, false);
  // One deadline is set for the whole list, not one per resource. A negative time limit counts as
  // zero.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(std::max(context->saveTimeLimit, 0.0)));
  std::uint64_t saved = 0;
  try {
    for (SavePageResource& resource : page.resources) {
      const std::filesystem::path destination = folder / resource.filename;
      auto limits = std::make_shared<SavePageResourceLoadContext>(*context);
      limits->deadline = deadline;
      // Each resource gets the smaller of its own limit and what the save has left. With limits of
      // 60 per resource and 100 in total, a first resource of 50 leaves the second at most 50. The
      // subtraction relies on loads staying within maximumBytes, since that keeps the running
      // total from passing saveByteLimit.
      limits->maximumBytes = std::min(context->resourceByteLimit, context->saveByteLimit - saved);
      auto load = loadSavePageResource(std::move(resource), std::move(limits));
      platform::Data bytes = co_await std::move(load);
      saved += bytes.size();
      platform::FileManager::writeAtomicallyAsCreated(destination, bytes.bytes());
    }
    // The markup goes last, so it is written only after its resources are in place.
    savepage::writeText(htmlFile, page.html);
  } catch (...) {
    // No half-saved page is left behind.
    std::error_code ignoredRemoval;
    std::filesystem::remove_all(folder, ignoredRemoval);
    throw;
  }
}

class WebContentsSavePageMethod final : public WebContentsMethod {
 public:
  using WebContentsMethod::WebContentsMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params, platform::Window* caller) override {
    // The parameters and the caller are raw pointers, so everything needed from them is copied or
    // looked up before the first co_await.
    const auto id = windowparams::string(params, "id");
    const auto givenPath = windowparams::string(params, "fullPath");
    const auto saveType = windowparams::string(params, "saveType");
    if (!id || !givenPath || !saveType) {
      throw NativeMethodError::invalidParams("id, fullPath, and saveType are required");
    }
    const auto fullPath = savepage::absoluteFullPath(*givenPath);
    if (!fullPath) throw NativeMethodError::executionFailed("Path must be absolute");
    if (*saveType != savepage::htmlOnly && *saveType != savepage::htmlComplete) {
      throw NativeMethodError::executionFailed("savePage currently supports only HTMLOnly and HTMLComplete on macOS");
    }
    const auto target = findWebHostWindow(*id, caller);
    if (!target || !target->webView) {
      throw NativeMethodError::executionFailed(std::string(webContentsNotFoundPrefix) + *id);
    }

    auto context = std::make_shared<SavePageResourceLoadContext>(savepage::loadContext(*target));
    std::shared_ptr<platform::WebsiteDataStore> store = target->webView->configuration()->websiteDataStore();
    auto reading = savePageCookies(std::move(store));
    // Cookies are read before the script runs and stay fixed for the whole save.
    context->cookies = co_await std::move(reading);

    const bool complete = *saveType == savepage::htmlComplete;
    std::string script =
        complete ? savePageCompleteScript(savePageResourceDirectoryName(*fullPath)) : savePageHTMLScript();
    auto evaluation = evaluatePageScript(target->webView, std::move(script));
    platform::CFTypeRef result = co_await std::move(evaluation);

    // The markup-only script answers with plain text, so no JSON is parsed and no folder is
    // touched.
    if (!complete) {
      const auto html = platform::cfCast<platform::CFString>(result);
      if (!html) throw NativeMethodError::executionFailed("Failed to serialize page HTML");
      savepage::writeText(*fullPath, html->string());
      co_return boost::json::object{{"success", true}};
    }
    if (!result) throw savepage::completeSerializationFailed();
    auto writing = writeCompletePage(std::move(result), *fullPath, std::move(context));
    co_await std::move(writing);
    co_return boost::json::object{{"success", true}};
  }
};

void registerWebContentsSaveMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<WebContentsSavePageMethod>("webContents.savePage"));
}

}  // namespace tovel
