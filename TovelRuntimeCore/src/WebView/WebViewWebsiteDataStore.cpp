#include "TovelRuntimeCore/WebView/WebViewWebsiteDataStore.hpp"

#include <map>
#include <string>

#include "PelmoraFoundation/Numbers/DataDigests.hpp"
#include "Platform/Values/UUID.hpp"

namespace tovel {
namespace websitedatastore {

/// The identifier of a partition's persistent store: derived from its name,
/// so the same partition finds the same store in every run.
platform::UUID persistentStoreIdentifier(const std::string& partition) {
  const std::string digest = pelmora::sha256(platform::Data::fromString("tovel.partition:" + partition));
  const std::string text = digest.substr(0, 8) + "-" + digest.substr(8, 4) + "-" + digest.substr(12, 4) + "-" +
                           digest.substr(16, 4) + "-" + digest.substr(20, 12);
  return *platform::UUID::fromString(text);
}

}  // namespace websitedatastore

std::shared_ptr<platform::WebsiteDataStore> websiteDataStore(const WebViewPreferences& preferences) {
  const auto& session = preferences.session;
  std::optional<std::string> partition = session && session->partition ? session->partition : preferences.partition;
  const bool hasPath = session && session->path && !session->path->empty();
  if (!partition || partition->empty()) {
    if (!hasPath) return platform::WebsiteDataStore::defaultDataStore();
    partition = "persist:" + *session->path;
  }
  if (hasPath || partition->starts_with("persist:")) {
    return platform::WebsiteDataStore::dataStoreForIdentifier(websitedatastore::persistentStoreIdentifier(*partition));
  }
  static std::map<std::string, std::shared_ptr<platform::WebsiteDataStore>> ephemeralStores;
  auto& store = ephemeralStores[*partition];
  if (!store) store = platform::WebsiteDataStore::nonPersistentDataStore();
  return store;
}

}  // namespace tovel
