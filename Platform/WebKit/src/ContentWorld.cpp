#include "Platform/WebKit/ContentWorld.hpp"

#include <map>
#include <mutex>

namespace platform {

std::shared_ptr<ContentWorld> ContentWorld::page() {
  static const auto world = std::make_shared<ContentWorld>(std::nullopt);
  return world;
}

std::shared_ptr<ContentWorld> ContentWorld::defaultClient() {
  static const auto world = std::make_shared<ContentWorld>(std::nullopt);
  return world;
}

std::shared_ptr<ContentWorld> ContentWorld::world(const std::string& name) {
  // Worlds live as long as the process: a page's scripts in a named world
  // must find the same world again however often it is asked for.
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<ContentWorld>, std::less<>> worlds;
  std::lock_guard lock(mutex);
  auto& world = worlds[name];
  if (!world) world = std::make_shared<ContentWorld>(name);
  return world;
}

bool ContentWorld::isPage() const { return this == page().get(); }

}  // namespace platform
