#include "ComponentStore.hpp"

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

}  // namespace componentstoreslot

std::shared_ptr<ComponentStore> currentComponentStore() { return componentstoreslot::Slot::current(); }

void installComponentStore(std::shared_ptr<ComponentStore> store) {
  componentstoreslot::Slot::install(std::move(store));
}

}  // namespace platform::eventkit
