#pragma once
// A website data store where no desktop backend runs: it holds its sites'
// data in memory, and tests give it data as pages would have left it
// (`addData`). Persistent stores keep their data as long as the engine that
// made them, not across processes.

#include <map>
#include <mutex>

#include "Platform/WebKit/WebsiteDataStore.hpp"

namespace platform {

class HeadlessWebsiteDataStore final : public WebsiteDataStore {
 public:
  HeadlessWebsiteDataStore(bool persistent, std::optional<UUID> identifier);

  bool isPersistent() const override { return persistent_; }
  std::optional<UUID> identifier() const override { return identifier_; }
  std::vector<ProxyConfiguration> proxyConfigurations() const override;
  void setProxyConfigurations(std::vector<ProxyConfiguration> configurations) override;
  void fetchDataRecordsOfTypes(WebsiteDataTypes types,
                               std::function<void(std::vector<WebsiteDataRecord>)> completion) override;
  void removeDataOfTypes(WebsiteDataTypes types, Date since, std::function<void()> completion) override;
  void removeDataOfTypes(WebsiteDataTypes types, std::vector<WebsiteDataRecord> records,
                         std::function<void()> completion) override;

  /// Records that the site `displayName` holds data of `type`, changed at
  /// `modified` (a later change of the same kind moves the date on).
  void addData(const std::string& displayName, std::string_view type, Date modified);
  /// Every site with every kind of data it holds, ordered by display name.
  std::vector<WebsiteDataRecord> records() const;

 private:
  /// The time each kind of a site's data was last changed.
  using SiteData = std::map<std::string, Date, std::less<>>;

  const bool persistent_;
  const std::optional<UUID> identifier_;
  mutable std::mutex mutex_;
  std::vector<ProxyConfiguration> proxies_;
  std::map<std::string, SiteData, std::less<>> sites_;
};

}  // namespace platform
