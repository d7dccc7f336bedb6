#include "TovelRuntimeCore/AppModel/TovelManifests.hpp"

#include <utility>

#include <boost/json/value.hpp>

#include "Platform/Coding/Codable.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Foundation/JSONDecoder.hpp"
#include "Platform/Foundation/JSONEncoder.hpp"
#include "Platform/Foundation/JSONSerialization.hpp"
#include "TovelRuntimeCore/AppModel/TovelProjectLayout.hpp"

namespace tovel {

namespace {

constexpr const char* manifestFileName = "package.json";

}  // namespace

TovelPackageManifest TovelPackageManifest::read(const std::filesystem::path& file) {
  const auto contents = platform::FileManager::contentsOfFile(file);
  // The platform's reader takes only an object or an array at the top level,
  // so a bare string or number fails here as a syntax error; an array gets
  // through and fails the decoding as a type mismatch.
  const auto json = platform::JSONSerialization::jsonObject(contents);
  return platform::JSONDecoder().decode<TovelPackageManifest>(json);
}

TovelPackageManifest TovelPackageManifest::readFromTovelDir(const std::filesystem::path& directory) {
  return read(directory / manifestFileName);
}

std::string TovelPackageManifest::encodedJSON() const {
  return std::string(platform::JSONEncoder().encode(*this).asStringView());
}

std::shared_ptr<TovelManifestCache> TovelManifestCache::shared() {
  static const auto instance = std::make_shared<TovelManifestCache>();
  return instance;
}

// Each lookup reads and stores without suspending, so a miss is complete
// before the next call on the cache runs and one key is read once.

platform::Async<TovelPackageManifest> TovelManifestCache::getManifest(std::string path) {
  if (const auto found = runtimeCache_.find(path); found != runtimeCache_.end()) co_return found->second;
  const auto runtime = TovelProjectLayout::runtimeDirectory(std::filesystem::path(path));
  auto manifest = TovelPackageManifest::readFromTovelDir(runtime);
  runtimeCache_.insert_or_assign(path, manifest);
  co_return manifest;
}

platform::Async<TovelPackageManifest> TovelManifestCache::getManifestFromDirectPath(std::filesystem::path directory) {
  const auto key = directory.string();
  if (const auto found = directCache_.find(key); found != directCache_.end()) co_return found->second;
  auto manifest = TovelPackageManifest::readFromTovelDir(directory);
  directCache_.insert_or_assign(key, manifest);
  co_return manifest;
}

platform::Async<void> TovelManifestCache::invalidate(std::string path) {
  runtimeCache_.erase(path);
  directCache_.erase(path);
  co_return;
}

platform::Async<void> TovelManifestCache::clearAll() {
  runtimeCache_.clear();
  directCache_.clear();
  co_return;
}

}  // namespace tovel
