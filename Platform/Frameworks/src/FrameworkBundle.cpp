/*
 * Finds bundles by path and answers the questions about classes that need no framework code.
 * Installed bundles live in one map shared by the process and guarded by its mutex; lookups try
 * that map first and the disk second. Each class guards its protocols with a mutex of its own, as
 * they can grow while other threads ask.
 */
#include "Platform/Frameworks/FrameworkBundle.hpp"

#include <algorithm>
#include <map>
#include <system_error>

namespace platform {
namespace {

/// A folder that holds a framework this system cannot load.
class UnloadableBundle final : public FrameworkBundle {
 public:
  bool load() override { return false; }
  std::shared_ptr<RuntimeClass> classNamed(std::string_view) const override { return nullptr; }
};

struct Installed {
  std::mutex mutex;
  std::map<std::filesystem::path, std::shared_ptr<FrameworkBundle>> bundles;
};

Installed& installed() {
  static Installed* shared = new Installed;  // alive for the whole process
  return *shared;
}

std::filesystem::path normalized(const std::filesystem::path& path) {
  auto result = path.lexically_normal();
  // A trailing slash leaves an empty file name, so "/a/X.framework/" is cut to "/a/X.framework"
  // and both spellings share one key.
  if (!result.has_filename() && result.has_parent_path()) result = result.parent_path();
  return result;
}

}  // namespace

std::shared_ptr<RuntimeObject> RuntimeObject::cast(const std::any& answer) {
  // The pointer form gives null on a mismatch instead of throwing. The held type must match
  // exactly: a shared pointer to a derived class is not found.
  if (const auto* object = std::any_cast<std::shared_ptr<RuntimeObject>>(&answer)) return *object;
  return nullptr;
}

RuntimeClass::RuntimeClass(std::string name, std::vector<std::string> ancestors,
                           std::set<std::string, std::less<>> protocols)
    : name_(std::move(name)), ancestors_(std::move(ancestors)), protocols_(std::move(protocols)) {}

bool RuntimeClass::isSubclassOf(std::string_view className) const {
  return name_ == className || std::find(ancestors_.begin(), ancestors_.end(), className) != ancestors_.end();
}

void RuntimeClass::addProtocol(std::string_view protocol) {
  std::lock_guard lock(mutex_);
  protocols_.emplace(protocol);
}

bool RuntimeClass::conformsToProtocol(std::string_view protocol) const {
  std::lock_guard lock(mutex_);
  return protocols_.find(protocol) != protocols_.end();
}

std::shared_ptr<FrameworkBundle> FrameworkBundle::withPath(const std::filesystem::path& path) {
  {
    Installed& shared = installed();
    std::lock_guard lock(shared.mutex);
    if (auto found = shared.bundles.find(normalized(path)); found != shared.bundles.end()) return found->second;
  }
  // With an error code, a failed check counts as "no folder" and does not throw. The lock is
  // already released during this disk access.
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return std::make_shared<UnloadableBundle>();
  return nullptr;
}

void FrameworkBundle::install(const std::filesystem::path& path, std::shared_ptr<FrameworkBundle> bundle) {
  Installed& shared = installed();
  std::lock_guard lock(shared.mutex);
  if (bundle) {
    shared.bundles[normalized(path)] = std::move(bundle);
  } else {
    shared.bundles.erase(normalized(path));
  }
}

}  // namespace platform
