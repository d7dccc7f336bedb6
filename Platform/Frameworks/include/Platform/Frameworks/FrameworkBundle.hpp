#pragma once
// Frameworks reached by path at run time (the private ones that have no
// headers), and their classes and objects, which answer messages by
// selector name:
//
//   auto bundle = FrameworkBundle::withPath("/System/Library/PrivateFrameworks/X.framework");
//   if (!bundle || !bundle->load()) return;          // missing framework
//   auto type = bundle->classNamed("XSession");      // null when missing
//   if (!type || !type->respondsToSelector("alloc")) return;
//   auto object = RuntimeObject::cast(type->perform("alloc"));
//
// A bundle is found at a path when one is installed there (by a desktop
// backend that provides the framework, or by a test); a folder at the path
// with nothing installed is a bundle whose loading fails, since this system
// cannot load such code; otherwise there is none.
//
// Message arguments and answers are `std::any`: objects as
// `std::shared_ptr<RuntimeObject>`, texts as `std::string`, numbers as
// `CFTypeRef`, predicates as `Predicate`, callbacks as `std::function`.
// An empty answer is "no object".

#include <any>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// A filter written as a format with "%@" placeholders for its arguments,
/// evaluated by the framework it is handed to.
struct Predicate {
  std::string format;
  std::vector<std::string> arguments;

  friend bool operator==(const Predicate&, const Predicate&) = default;
};

/// An object of a framework. Implementations are safe to use from any thread.
class RuntimeObject {
 public:
  virtual ~RuntimeObject() = default;

  virtual bool respondsToSelector(std::string_view selector) const = 0;
  /// Sends `selector`; only call it for a selector the object responds to.
  virtual std::any perform(std::string_view selector, std::vector<std::any> arguments = {}) = 0;
  /// Whether the object's class adopts `protocol` (also one added at run
  /// time to its class).
  virtual bool conformsToProtocol(std::string_view protocol) const = 0;

  /// The object an answer holds, or null.
  static std::shared_ptr<RuntimeObject> cast(const std::any& answer);
};

/// A class: an object itself (it answers class messages such as "alloc"),
/// with a name, its ancestors, and the protocols its instances adopt.
class RuntimeClass : public RuntimeObject {
 public:
  /// `ancestors`: the names of its superclasses, nearest first.
  RuntimeClass(std::string name, std::vector<std::string> ancestors, std::set<std::string, std::less<>> protocols = {});

  const std::string& name() const { return name_; }
  /// Whether it is the class `className` or inherits from it.
  bool isSubclassOf(std::string_view className) const;
  /// Makes its instances adopt `protocol` from now on.
  void addProtocol(std::string_view protocol);
  bool conformsToProtocol(std::string_view protocol) const override;

 private:
  std::string name_;
  std::vector<std::string> ancestors_;
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> protocols_;
};

/// An instance that adopts what its class adopts.
class RuntimeInstance : public RuntimeObject {
 public:
  explicit RuntimeInstance(std::shared_ptr<RuntimeClass> type) : class_(std::move(type)) {}
  bool conformsToProtocol(std::string_view protocol) const override { return class_->conformsToProtocol(protocol); }
  const std::shared_ptr<RuntimeClass>& runtimeClass() const { return class_; }

 private:
  std::shared_ptr<RuntimeClass> class_;
};

class FrameworkBundle {
 public:
  virtual ~FrameworkBundle() = default;

  /// The bundle at `path` (see the top of this file), or null.
  static std::shared_ptr<FrameworkBundle> withPath(const std::filesystem::path& path);
  /// Installs `bundle` at `path`; null removes the one installed there.
  static void install(const std::filesystem::path& path, std::shared_ptr<FrameworkBundle> bundle);

  /// Loads the framework's code; false when it cannot be loaded.
  virtual bool load() = 0;
  /// After loading: the framework's class named `name`, or null.
  virtual std::shared_ptr<RuntimeClass> classNamed(std::string_view name) const = 0;
};

}  // namespace platform
