#pragma once
// Deep links into the main application: a hosted app hands control back to
// it for a fixed set of actions by opening a URL of the main application's
// own scheme, after yielding its activation to it.
//
//   TovelAgentDeeplink::openPublish("abc");   // tovel://publish/abc, on the main actor
//
// The scheme follows the build flavor: "tovel" in production,
// "tovel-internal" in the internal and staging flavors, "tovel-development"
// in development. A link's host names the action; it has a path only when it
// carries an identifier there; its query items keep the builder's order,
// and an item whose value is absent or empty is left out (no items, no
// query). Links are fire-and-forget: a link that cannot be built or opened
// is only logged.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Values/URL.hpp"

namespace tovel {

class TovelAgentDeeplink {
 public:
  TovelAgentDeeplink() = delete;

  /// A query item as the builders give it: name and value, if any.
  using QueryPair = std::pair<std::string, std::optional<std::string>>;

  /// The main application's URL scheme for the current build flavor.
  static std::string mainAppURLScheme();
  /// Every scheme the main application may use, in every flavor.
  static const std::set<std::string, std::less<>>& knownMainAppURLSchemes();

  /// The link: scheme "://" host, then the path when it is not empty, then
  /// the query items that have a value; host, path and values are
  /// percent-encoded where needed. None when the path is not empty and does
  /// not begin with "/" (it cannot follow a host).
  static std::optional<platform::URL> url(std::string_view path, std::string_view host,
                                          const std::vector<QueryPair>& queryItems);

  /// Builds the link, lets the main application take activation and opens
  /// it. Logs "TovelAgentDeeplink: Opening deeplink" (metadata "url"), or
  /// the error "TovelAgentDeeplink: Failed to create <host> deeplink URL",
  /// and the error "TovelAgentDeeplink: Failed to open <host> deeplink" when
  /// the workspace could not open it. Main actor.
  static void open(std::string_view path, std::string_view host, const std::vector<QueryPair>& queryItems);

  // The links, each through `open`.
  static void openApp(const std::string& appId);
  /// Opens nothing (a warning) without a project path.
  static void openEditApp(const std::optional<std::string>& projectPath, const std::optional<std::string>& appId,
                          const std::optional<std::string>& prompt);
  static void openPublish(const std::string& appId);
  static void reloadAgentSession(const std::string& projectPath);
  static void revealAgentDatabase();
  static void openSendFeedback(const std::optional<std::string>& appId,
                               const std::optional<std::string>& projectPath);
  static void openCheckForUpdate();
  static void openCheckStoreAppUpdates(const std::string& storeAppId, const std::optional<std::string>& projectId);
  static void openShareStoreFeedback(const std::string& storeAppId,
                                     const std::optional<std::string>& screenshotPath);
};

}  // namespace tovel
