/*
 * Finds the runtime's resource bundle by trying a fixed order of places and caches the first that
 * opens. The search starts from the main bundle and from the binary that holds this code, so it
 * also works when the code is loaded from a library outside the main bundle. Later calls return
 * the cached bundle until it is reset.
 */
#include "TovelRuntimeCore/Runtime/TovelRuntimeCoreResources.hpp"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "Platform/Fatal.hpp"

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

std::string fileName() { return std::string(TovelRuntimeCoreResources::bundleName) + ".bundle"; }

/// The bundle whose code file holds this function: "X/Contents/MacOS/<file>"
/// is in the structured bundle X, any other file in the flat bundle of its
/// folder.
std::shared_ptr<platform::Bundle> codeBundle() {
  Dl_info info{};
  // dladdr maps the address of this function to the loaded file that contains it, which may be a
  // shared library rather than the main executable.
  if (::dladdr(reinterpret_cast<void*>(&codeBundle), &info) == 0 || info.dli_fname == nullptr) return nullptr;
  std::error_code error;
  const fs::path file = fs::weakly_canonical(fs::path(info.dli_fname), error);
  if (error) return nullptr;
  const fs::path folder = file.parent_path();
  // "/A/X.app/Contents/MacOS/tool" gives "/A/X.app", while "/opt/lib/libcore.so" gives "/opt/lib".
  if (folder.filename() == "MacOS" && folder.parent_path().filename() == "Contents") {
    return platform::Bundle::withPath(folder.parent_path().parent_path());
  }
  return platform::Bundle::withPath(folder);
}

}  // namespace

std::vector<fs::path> TovelRuntimeCoreResources::candidatePaths() {
  // The order is the priority: the main bundle's resources, then those of the code's own bundle,
  // then the folder beside the main bundle. Paths are not checked for existence, and the first two
  // can coincide.
  std::vector<fs::path> result;
  const auto main = platform::Bundle::main();
  if (main) result.push_back(fs::path(main->resourcePath()) / fileName());
  if (const auto code = codeBundle()) result.push_back(fs::path(code->resourcePath()) / fileName());
  if (main) result.push_back(fs::path(main->bundlePath()).parent_path() / fileName());
  return result;
}

std::shared_ptr<platform::Bundle> TovelRuntimeCoreResources::bundle() {
  auto& slot = found();
  // Held through the whole search, so concurrent first callers do not search twice and they share
  // one bundle object.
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
  // Drops only the cached reference; callers that still hold the bundle keep it alive, and the
  // next lookup searches again.
  std::lock_guard lock(found().mutex);
  found().bundle.reset();
}

}  // namespace tovel
