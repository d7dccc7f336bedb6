/*
 * Finds the resource bundle by trying the platform's candidate paths in order, and keeps the first
 * one that opens for later calls, under a mutex. When none opens, the search ends in a fatal error
 * instead of a null result. A kept bundle outlives a change of the recorded library path, so
 * reset() must run before a new search can happen.
 */
#include "TovelRuntimeCore/Runtime/TovelRuntimeCoreResources.hpp"

#include <mutex>
#include <string>

#include "Platform/Fatal.hpp"
#include "TovelRuntimeCore/Runtime/TovelRuntimeContext.hpp"

namespace tovel {
namespace {

namespace fs = std::filesystem;

struct Found {
  std::mutex mutex;
  std::shared_ptr<platform::Bundle> bundle;
};

Found& found() {
  static auto* slot = new Found;  // never destroyed: may be read while the process exits
  return *slot;
}

}  // namespace

std::vector<fs::path> TovelRuntimeCoreResources::candidatePaths() {
  return platform::Bundle::resourceBundleCandidates(bundleName);
}

std::shared_ptr<platform::Bundle> TovelRuntimeCoreResources::bundle() {
  auto& slot = found();
  std::lock_guard lock(slot.mutex);
  if (slot.bundle) return slot.bundle;
  for (const auto& candidate : candidatePaths()) {
    if (auto bundle = platform::Bundle::withPath(candidate)) {
      slot.bundle = std::move(bundle);
      return slot.bundle;
    }
  }
  platform::fatalError("unable to find bundle named " + std::string(bundleName));
}

void TovelRuntimeCoreResources::reset() {
  std::lock_guard lock(found().mutex);
  found().bundle.reset();
}

}  // namespace tovel
