/*
 * Builds percent-encoded links and hands them to the main application. The action methods choose a
 * host, path and query items and go through `open`, which builds the link with `url`, logs it,
 * yields activation and then starts a main-actor task that awaits `TovelHostServices::open`.
 * Callers do not wait for the outcome, so a failure shows up in the log and nowhere else.
 */
#include "TovelRuntimeCore/Runtime/TovelAgentDeeplink.hpp"

#include <exception>
#include <memory>

#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/Runtime/TovelHostServices.hpp"

namespace tovel {

namespace {

namespace Log = pelmora::Log;
namespace logger = pelmora::logger;

// Together with `isSubDelimiter` this covers the character classes that the URI standard lets
// stand unescaped. The tests are plain ASCII ranges, independent of the locale, so the bytes of a
// multi-byte UTF-8 character do not pass and get escaped one by one.
bool isUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

bool isSubDelimiter(unsigned char c) {
  return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' || c == ',' ||
         c == ';' || c == '=';
}

/// `text` with every byte outside `allowed` written as "%XX".
template <class Allowed>
std::string percentEncoded(std::string_view text, Allowed allowed) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string result;
  for (const char character : text) {
    // The byte must be unsigned: a negative `char` would stay negative after the shift and index
    // `digits` out of bounds.
    const auto byte = static_cast<unsigned char>(character);
    if (allowed(byte)) {
      result += character;
    } else {
      // High half first, then the low half: a space, 0x20, becomes "%20", and the two UTF-8 bytes
      // of "é" become "%C3%A9".
      result += '%';
      result += digits[byte >> 4];
      result += digits[byte & 0x0F];
    }
  }
  return result;
}

}  // namespace

std::string TovelAgentDeeplink::mainAppURLScheme() {
  switch (pelmora::BuildFlavor::current().caseValue()) {
    case pelmora::BuildFlavor::Case::production:
      return "tovel";
    case pelmora::BuildFlavor::Case::internal:
    case pelmora::BuildFlavor::Case::staging:
      return "tovel-internal";
    case pelmora::BuildFlavor::Case::development:
      // Leaves the switch for the shared return below, which also gives a value outside the listed
      // cases a result.
      break;
  }
  return "tovel-development";
}

const std::set<std::string, std::less<>>& TovelAgentDeeplink::knownMainAppURLSchemes() {
  // Nothing ties this set to `mainAppURLScheme`: a scheme added there must be added here too.
  static const std::set<std::string, std::less<>> schemes{"tovel", "tovel-internal", "tovel-development"};
  return schemes;
}

std::optional<platform::URL> TovelAgentDeeplink::url(std::string_view path, std::string_view host,
                                                     const std::vector<QueryPair>& queryItems) {
  // Without the slash the path would run into the host: "abc" after "publish" would read as the
  // host "publishabc".
  if (!path.empty() && path.front() != '/') return std::nullopt;
  std::string text = mainAppURLScheme() + "://";
  // ":", "@" and "/" are escaped in the host, so it cannot spill over into a port, a user part or
  // a path.
  text += percentEncoded(host, [](unsigned char c) { return isUnreserved(c) || isSubDelimiter(c); });
  // The path keeps "/" as its separator, while "?", "#" and "%" are escaped: "/a?b" becomes
  // "/a%3Fb" instead of starting a query. The input must be unencoded text, since "%20" would come
  // out as "%2520".
  text += percentEncoded(path, [](unsigned char c) {
    return isUnreserved(c) || isSubDelimiter(c) || c == ':' || c == '@' || c == '/';
  });
  std::optional<platform::URL> url = platform::URL::fromString(text);
  if (!url) return std::nullopt;
  std::vector<platform::URL::QueryItem> items;
  for (const auto& [name, value] : queryItems) {
    // Builders can pass their optional arguments straight through: feedback with the appId "a1"
    // and no project path keeps the appId item alone.
    if (value && !value->empty()) items.push_back({name, *value});
  }
  if (!items.empty()) url = url->settingQueryItems(items);
  return url;
}

void TovelAgentDeeplink::open(std::string_view path, std::string_view host, const std::vector<QueryPair>& queryItems) {
  platform::MainActor::assertIsolated();
  const std::optional<platform::URL> link = url(path, host, queryItems);
  if (!link) {
    logger::error(Log::Domains::app,
                  Log::Message{"TovelAgentDeeplink: Failed to create ", std::string(host), " deeplink URL"});
    return;
  }
  const std::string absolute = link->absoluteString();
  logger::info(Log::Domains::app, "TovelAgentDeeplink: Opening deeplink",
               {.event = [&](Log::MessageEvent& event) { event.metadata["url"] = absolute; }});
  // The main application's process is not known here; it is named by its
  // identifier.
  platform::Application::shared()->yieldActivationToApplication(
      std::make_shared<platform::RunningApplication>(pelmora::ReverseDNS::mainApp().rawValue(), 0));
  // The task holds its own copies of the link and the host, because `host` is a view of the
  // caller's text, which may be gone by the time the failure is logged.
  platform::Task<void>(
      [link = *link, host = std::string(host)]() -> platform::Async<void> {
        bool opened = false;
        std::exception_ptr failure;
        try {
          auto opening = TovelHostServices::open(link);
          opened = co_await std::move(opening);
        } catch (...) {
          // Kept for later instead of logged here, so that an exception and a plain false result
          // end in the same log entry; only the exception adds an underlying error.
          failure = std::current_exception();
        }
        if (opened) co_return;
        logger::error(Log::Domains::app, Log::Message{"TovelAgentDeeplink: Failed to open ", host, " deeplink"},
                      {.underlying = failure ? std::optional(pelmora::AnyError::fromException(failure)) : std::nullopt});
      },
      platform::TaskOptions().withIsolation(platform::MainActor::shared()).withName("deep link"));
}

void TovelAgentDeeplink::openApp(const std::string& appId) { open("", "open-app", {{"appId", appId}}); }

void TovelAgentDeeplink::openEditApp(const std::optional<std::string>& projectPath,
                                     const std::optional<std::string>& appId,
                                     const std::optional<std::string>& prompt) {
  // An empty path has to be stopped here, since `url` would drop the item and send an edit-app
  // link that names no project.
  if (!projectPath || projectPath->empty()) {
    logger::warning(Log::Domains::app, "TovelAgentDeeplink: edit-app called with no project path — bailing");
    return;
  }
  open("", "edit-app", {{"path", projectPath}, {"appId", appId}, {"prompt", prompt}});
}

// The identifier travels as the path, and the added slash is what `url` demands: "abc" becomes
// "/abc".
void TovelAgentDeeplink::openPublish(const std::string& appId) { open("/" + appId, "publish", {}); }

void TovelAgentDeeplink::reloadAgentSession(const std::string& projectPath) {
  open("", "reload-session", {{"path", projectPath}});
}

void TovelAgentDeeplink::revealAgentDatabase() { open("", "reveal-database", {}); }

void TovelAgentDeeplink::openSendFeedback(const std::optional<std::string>& appId,
                                          const std::optional<std::string>& projectPath) {
  open("", "send-feedback", {{"appId", appId}, {"path", projectPath}});
}

void TovelAgentDeeplink::openCheckForUpdate() { open("", "check-for-update", {}); }

void TovelAgentDeeplink::openCheckStoreAppUpdates(const std::string& storeAppId,
                                                  const std::optional<std::string>& projectId) {
  // Shares the host "store" with `openShareStoreFeedback`; the "action" item tells the two links
  // apart.
  open("/" + storeAppId, "store", {{"action", "check-updates"}, {"projectId", projectId}});
}

void TovelAgentDeeplink::openShareStoreFeedback(const std::string& storeAppId,
                                                const std::optional<std::string>& screenshotPath) {
  open("/" + storeAppId, "store", {{"action", "share-feedback"}, {"screenshot", screenshotPath}});
}

}  // namespace tovel
