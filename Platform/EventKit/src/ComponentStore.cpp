/*
 * Gives the program one shared component store. The slot holds either a store set through
 * installComponentStore or the calendar service's, and a separate atomic flag records which, so
 * asking about it never touches the store.
 */
#include "ComponentStore.hpp"

#include <atomic>

#include "EventMapping.hpp"
#include "Platform/EventKit/ComponentStoreTesting.hpp"
#include "Platform/InstalledBackend.hpp"

namespace platform::eventkit {

std::shared_ptr<ComponentStore> makeServiceComponentStore();

namespace componentstoreslot {

struct MakeServiceStore {
  static std::shared_ptr<ComponentStore> make() { return makeServiceComponentStore(); }
};

using Slot = platform::InstalledBackend<ComponentStore, ComponentStore, MakeServiceStore>;

/// Whether the slot holds a store a test installed rather than the service's.
std::atomic<bool> installedStore{false};

}  // namespace componentstoreslot

std::shared_ptr<ComponentStore> currentComponentStore() { return componentstoreslot::Slot::current(); }

void installComponentStore(std::shared_ptr<ComponentStore> store) {
  // Read before the move below, which leaves `store` null; a null store clears the flag again.
  const bool installed = store != nullptr;
  componentstoreslot::Slot::install(std::move(store));
  componentstoreslot::installedStore.store(installed);
}

bool componentStoreInstalled() { return componentstoreslot::installedStore.load(); }

}  // namespace platform::eventkit
