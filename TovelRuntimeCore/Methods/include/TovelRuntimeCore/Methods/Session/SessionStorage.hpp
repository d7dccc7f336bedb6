#pragma once
// What the storage methods of the "session." family share: the storage type
// names of "session.clearStorageData", the hosts of origins, and the two
// engine facilities reached past the stores' typed interface: the
// process-wide credential storage and a store's private
// "_terminateNetworkProcess", sent only to a store that answers it.
//
// Main actor only.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "Platform/WebKit/WebsiteDataStore.hpp"

namespace tovel {

namespace sessionstorage {

inline constexpr std::string_view terminateNetworkProcessSelector = "_terminateNetworkProcess";

/// The engine's kind for a storage type name ("cookies", "localstorage",
/// "sessionstorage", "indexdb", "websql", "filesystem", "serviceworkers",
/// "cachestorage"); none for any other name.
std::optional<std::string_view> storageDataType(std::string_view name);
/// The kinds the "storages" of `options` name when it is a non-empty array
/// of strings, else every kind the engine keeps.
platform::WebsiteDataTypes storageDataTypes(const boost::json::object* options);
/// The lower-case hosts of the origins that parse as URLs with a host.
std::set<std::string, std::less<>> originHosts(const std::vector<std::string>& origins);
/// Whether a site's domain and a host are equal or one lies below the other.
bool domainMatches(std::string_view domain, std::string_view host);

/// Forgets every credential of the process-wide credential storage.
void removeAllSharedCredentials();
/// Sends "_terminateNetworkProcess" to `store` when it answers it; whether
/// it did.
bool terminateNetworkProcessIfAnswered(platform::WebsiteDataStore& store);

}  // namespace sessionstorage

}  // namespace tovel
