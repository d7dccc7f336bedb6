/*
 * Finds the toolkit's resource bundle and keeps it in one slot for the whole process, guarded by a
 * mutex. The first candidate path that opens wins, and later calls return the same bundle until
 * the slot is reset.
 */
#include "PelmoraMacOSUI/PelmoraMacOSUIResources.hpp"

#include <mutex>
#include <string>
#include <system_error>

namespace pelmora {
namespace {

namespace fs = std::filesystem;

struct FoundToolkitBundle {
  std::mutex mutex;
  std::shared_ptr<platform::Bundle> bundle;
};

FoundToolkitBundle& foundToolkitBundle() {
  static auto* slot = new FoundToolkitBundle;  // never destroyed: may be read while the process exits
  return *slot;
}

}  // namespace

std::vector<fs::path> PelmoraMacOSUIResources::candidatePaths() {
  return platform::Bundle::resourceBundleCandidates(bundleName);
}

std::shared_ptr<platform::Bundle> PelmoraMacOSUIResources::bundle() {
  auto& slot = foundToolkitBundle();
  std::lock_guard lock(slot.mutex);
  if (slot.bundle) return slot.bundle;
  for (const auto& candidate : candidatePaths()) {
    if (auto bundle = platform::Bundle::withPath(candidate)) {
      platform::Bundle::addLoaded(bundle);
      slot.bundle = std::move(bundle);
      return slot.bundle;
    }
  }
  // A failure is not remembered, so the next call searches again.
  return nullptr;
}

// Empties the slot only: the bundle stays registered as loaded, and pointers already handed out
// remain valid.
void PelmoraMacOSUIResources::reset() {
  std::lock_guard lock(foundToolkitBundle().mutex);
  foundToolkitBundle().bundle.reset();
}

}  // namespace pelmora
