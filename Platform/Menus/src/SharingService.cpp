#include "Platform/Menus/SharingService.hpp"

#include <utility>

namespace platform {

namespace {

SharingService::Provider& installedSharingProvider() {
  static auto* provider = new SharingService::Provider;  // alive for the whole process
  return *provider;
}

}  // namespace

void SharingService::installProvider(Provider provider) { installedSharingProvider() = std::move(provider); }

std::vector<std::shared_ptr<SharingService>> SharingService::sharingServicesForItems(
    const std::vector<SharingItem>& items) {
  // A copy: the provider may install another while it runs.
  const Provider provider = installedSharingProvider();
  if (!provider) return {};
  std::vector<std::shared_ptr<SharingService>> services = provider(items);
  std::erase(services, nullptr);
  return services;
}

}  // namespace platform
