#include "Platform/WebKit/HeadlessWebsiteDataStore.hpp"

#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/WebKit/UserContentController.hpp"

namespace platform {

namespace {

/// Calls `completion` on the main thread's next turn, as the engine answers.
template <class... Args>
void complete(std::function<void(Args...)> completion, std::decay_t<Args>... arguments) {
  if (!completion) return;
  DispatchQueue::main().async([completion = std::move(completion), ... arguments = std::move(arguments)]() mutable {
    completion(std::move(arguments)...);
  });
}

}  // namespace

HeadlessWebsiteDataStore::HeadlessWebsiteDataStore(bool persistent, std::optional<UUID> identifier)
    : persistent_(persistent), identifier_(identifier) {}

std::vector<ProxyConfiguration> HeadlessWebsiteDataStore::proxyConfigurations() const {
  std::lock_guard lock(mutex_);
  return proxies_;
}

void HeadlessWebsiteDataStore::setProxyConfigurations(std::vector<ProxyConfiguration> configurations) {
  for (const ProxyConfiguration& configuration : configurations) {
    if (configuration.host.empty() || configuration.port == 0) {
      throw WebKitError("NSInvalidArgumentException", "A proxy configuration needs a host and a port from 1 to 65535");
    }
  }
  std::lock_guard lock(mutex_);
  proxies_ = std::move(configurations);
}

void HeadlessWebsiteDataStore::fetchDataRecordsOfTypes(WebsiteDataTypes types,
                                                       std::function<void(std::vector<WebsiteDataRecord>)> completion) {
  std::vector<WebsiteDataRecord> found;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [site, data] : sites_) {
      WebsiteDataRecord record{site, {}};
      for (const auto& [type, modified] : data) {
        if (types.count(type) != 0) record.dataTypes.insert(type);
      }
      if (!record.dataTypes.empty()) found.push_back(std::move(record));
    }
  }
  complete(std::move(completion), std::move(found));
}

void HeadlessWebsiteDataStore::removeDataOfTypes(WebsiteDataTypes types, Date since, std::function<void()> completion) {
  {
    std::lock_guard lock(mutex_);
    for (auto site = sites_.begin(); site != sites_.end();) {
      std::erase_if(site->second,
                    [&](const auto& entry) { return types.count(entry.first) != 0 && entry.second >= since; });
      site = site->second.empty() ? sites_.erase(site) : std::next(site);
    }
  }
  complete(std::move(completion));
}

void HeadlessWebsiteDataStore::removeDataOfTypes(WebsiteDataTypes types, std::vector<WebsiteDataRecord> records,
                                                 std::function<void()> completion) {
  {
    std::lock_guard lock(mutex_);
    for (const WebsiteDataRecord& record : records) {
      auto site = sites_.find(record.displayName);
      if (site == sites_.end()) continue;
      std::erase_if(site->second, [&](const auto& entry) { return types.count(entry.first) != 0; });
      if (site->second.empty()) sites_.erase(site);
    }
  }
  complete(std::move(completion));
}

void HeadlessWebsiteDataStore::addData(const std::string& displayName, std::string_view type, Date modified) {
  std::lock_guard lock(mutex_);
  auto& data = sites_[displayName];
  auto [entry, added] = data.emplace(std::string(type), modified);
  if (!added && entry->second < modified) entry->second = modified;
}

std::vector<WebsiteDataRecord> HeadlessWebsiteDataStore::records() const {
  std::lock_guard lock(mutex_);
  std::vector<WebsiteDataRecord> result;
  for (const auto& [site, data] : sites_) {
    WebsiteDataRecord record{site, {}};
    for (const auto& entry : data) record.dataTypes.insert(entry.first);
    result.push_back(std::move(record));
  }
  return result;
}

}  // namespace platform
