#pragma once
// Content worlds: separate script namespaces inside one page. The page world
// is the page's own; named worlds are isolated from it and from each other.
// There is one object per world in the process, so worlds compare by
// identity: `ContentWorld::world("x") == ContentWorld::world("x")`.
//
// Any thread may ask for a world.

#include <memory>
#include <optional>
#include <string>

namespace platform {

class ContentWorld final {
 public:
  /// The page's own world (no name).
  static std::shared_ptr<ContentWorld> page();
  /// The engine's default world for client scripts (no name, not the page's).
  static std::shared_ptr<ContentWorld> defaultClient();
  /// The world named `name`; the same object on every call with that name.
  static std::shared_ptr<ContentWorld> world(const std::string& name);

  /// The world's name; none for the page and default client worlds.
  const std::optional<std::string>& name() const { return name_; }
  bool isPage() const;

  /// Made only by the functions above.
  explicit ContentWorld(std::optional<std::string> name) : name_(std::move(name)) {}

 private:
  std::optional<std::string> name_;
};

}  // namespace platform
