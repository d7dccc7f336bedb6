/*
 * Keeps the process-wide record of the app's bundle and the loaded runtime's bundle, and works out
 * from them which other application, if one does, lends its runtime to this app. The setters fill
 * the slots, and tovelAppBundle() and tovelAppResourcesURL() compute their answers afresh from
 * them on each call, so a later setter takes effect at once. The code library path is not kept
 * here but handed to platform::Bundle.
 */
#include "TovelRuntimeCore/Runtime/TovelRuntimeContext.hpp"

#include <system_error>

namespace tovel {

namespace fs = std::filesystem;

std::optional<std::string> TovelRuntimeContext::mainAppPostHogApiKey;

namespace {

struct RecordedBundles {
  std::shared_ptr<platform::Bundle> app;
  std::shared_ptr<platform::Bundle> loadedRuntime;
};

RecordedBundles& recordedBundles() {
  static auto* slots = new RecordedBundles;  // never destroyed: read while the process exits
  return *slots;
}

// Resolves links as far as the path exists. If that fails it falls back to a purely textual
// clean-up, so a comparison still gets a path and nothing throws.
fs::path linksResolved(const fs::path& path) {
  std::error_code error;
  auto canonical = fs::weakly_canonical(path, error);
  return error ? path.lexically_normal() : canonical;
}

}  // namespace

std::shared_ptr<platform::Bundle> TovelRuntimeContext::appBundle() {
  const auto& app = recordedBundles().app;
  return app ? app : platform::Bundle::main();
}

void TovelRuntimeContext::setAppBundle(std::shared_ptr<platform::Bundle> bundle) {
  recordedBundles().app = std::move(bundle);
}

std::shared_ptr<platform::Bundle> TovelRuntimeContext::loadedRuntimeBundle() { return recordedBundles().loadedRuntime; }

void TovelRuntimeContext::setLoadedRuntimeBundle(std::shared_ptr<platform::Bundle> bundle) {
  recordedBundles().loadedRuntime = std::move(bundle);
}

std::shared_ptr<platform::Bundle> TovelRuntimeContext::tovelAppBundle() {
  const auto runtime = loadedRuntimeBundle();
  if (!runtime) return nullptr;
  fs::path containing(runtime->bundlePath());
  // For "Tovel.app/Contents/Resources/TovelRuntime.bundle" the three steps give "Resources",
  // "Contents" and then "Tovel.app". A relative path of three parts or fewer ends up empty.
  for (int level = 0; level < 3; ++level) containing = containing.parent_path();
  if (containing.empty()) return nullptr;
  auto opened = platform::Bundle::withPath(containing);
  if (!opened) return nullptr;
  const auto app = appBundle();
  // An app that carries its own runtime would otherwise be taken for its own lender. Both sides
  // are resolved because either may have been reached through a link.
  if (app && linksResolved(opened->bundlePath()) == linksResolved(app->bundlePath())) return nullptr;
  return opened;
}

std::optional<platform::URL> TovelRuntimeContext::tovelAppResourcesURL() {
  const auto containing = tovelAppBundle();
  if (!containing) return std::nullopt;
  std::error_code error;
  const auto resources = containing->resourcePath();
  if (!fs::is_directory(resources, error)) return std::nullopt;
  return platform::URL::fileURLWithPath(resources, true);
}

void TovelRuntimeContext::setRuntimeLibraryPath(fs::path path) { platform::Bundle::setCodeLibraryPath(std::move(path)); }

std::shared_ptr<platform::Bundle> TovelRuntimeContext::bundleHoldingCode() { return platform::Bundle::holdingCode(); }

void TovelRuntimeContext::reset() {
  auto& slots = recordedBundles();
  slots.app.reset();
  slots.loadedRuntime.reset();
  platform::Bundle::setCodeLibraryPath(std::nullopt);
  mainAppPostHogApiKey.reset();
}

}  // namespace tovel
