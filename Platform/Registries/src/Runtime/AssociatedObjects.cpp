#include "Platform/Runtime/AssociatedObjects.hpp"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {
namespace {

struct Owner {
  std::weak_ptr<const void> object;
  std::map<const void*, std::shared_ptr<void>> values;
};

struct AssociationTable {
  std::mutex mutex;
  std::map<const void*, Owner> owners;

  /// Drops the owners that are gone (an address may be reused by a new
  /// object, which must not see the old one's values); their values go to
  /// `released`, to be let go outside the lock.
  void prune(std::vector<std::shared_ptr<void>>& released) {
    for (auto it = owners.begin(); it != owners.end();) {
      if (!it->second.object.expired()) {
        ++it;
        continue;
      }
      for (auto& [key, value] : it->second.values) released.push_back(std::move(value));
      it = owners.erase(it);
    }
  }
};

AssociationTable& table() {
  static auto* shared = new AssociationTable;  // alive for the whole process
  return *shared;
}

}  // namespace

void setAssociatedObject(const std::shared_ptr<const void>& object, const void* key, std::shared_ptr<void> value) {
  if (!object) return;
  std::vector<std::shared_ptr<void>> released;
  auto& state = table();
  {
    std::lock_guard lock(state.mutex);
    state.prune(released);
    auto found = state.owners.find(object.get());
    if (!value) {
      if (found == state.owners.end()) return;
      auto entry = found->second.values.find(key);
      if (entry == found->second.values.end()) return;
      released.push_back(std::move(entry->second));
      found->second.values.erase(entry);
      if (found->second.values.empty()) state.owners.erase(found);
      return;
    }
    if (found == state.owners.end()) found = state.owners.emplace(object.get(), Owner{object, {}}).first;
    auto& slot = found->second.values[key];
    released.push_back(std::exchange(slot, std::move(value)));
  }
}

std::shared_ptr<void> associatedObjectValue(const std::shared_ptr<const void>& object, const void* key) {
  if (!object) return nullptr;
  auto& state = table();
  std::lock_guard lock(state.mutex);
  const auto found = state.owners.find(object.get());
  if (found == state.owners.end() || found->second.object.expired()) return nullptr;
  // Another object at a reused address is not the owner of these values.
  if (found->second.object.owner_before(object) || object.owner_before(found->second.object)) return nullptr;
  const auto entry = found->second.values.find(key);
  return entry == found->second.values.end() ? nullptr : entry->second;
}

std::size_t associatedObjectOwnerCount() {
  auto& state = table();
  std::lock_guard lock(state.mutex);
  return state.owners.size();
}

}  // namespace platform
