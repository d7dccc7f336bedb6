#include "PelmoraMacOSUI/PelmoraMacOSUIResources.hpp"

#include <dlfcn.h>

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

std::string toolkitBundleFileName() { return std::string(PelmoraMacOSUIResources::bundleName) + ".bundle"; }

/// The bundle whose code file holds this function: "X/Contents/MacOS/<file>"
/// is in the structured bundle X, any other file in the flat bundle of its
/// folder.
std::shared_ptr<platform::Bundle> toolkitCodeBundle() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&toolkitCodeBundle), &info) == 0 || info.dli_fname == nullptr) return nullptr;
  std::error_code error;
  const fs::path file = fs::weakly_canonical(fs::path(info.dli_fname), error);
  if (error) return nullptr;
  const fs::path folder = file.parent_path();
  if (folder.filename() == "MacOS" && folder.parent_path().filename() == "Contents") {
    return platform::Bundle::withPath(folder.parent_path().parent_path());
  }
  return platform::Bundle::withPath(folder);
}

}  // namespace

std::vector<fs::path> PelmoraMacOSUIResources::candidatePaths() {
  std::vector<fs::path> result;
  const auto main = platform::Bundle::main();
  if (main) result.push_back(fs::path(main->resourcePath()) / toolkitBundleFileName());
  if (const auto code = toolkitCodeBundle()) result.push_back(fs::path(code->resourcePath()) / toolkitBundleFileName());
  if (main) result.push_back(fs::path(main->bundlePath()).parent_path() / toolkitBundleFileName());
  return result;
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
  return nullptr;
}

void PelmoraMacOSUIResources::reset() {
  std::lock_guard lock(foundToolkitBundle().mutex);
  foundToolkitBundle().bundle.reset();
}

}  // namespace pelmora
