/*
 * Keeps native methods in a map keyed by the name each one reports, and builds errors whose
 * description is a prefix for the kind followed by the given text.
 */
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"

#include <utility>

#include "Platform/Values/UserInfo.hpp"

namespace tovel {

namespace {

std::string_view prefixOf(NativeMethodError::Kind kind) {
  switch (kind) {
    case NativeMethodError::Kind::unknownMethod:
      return "Unknown native method: ";
    case NativeMethodError::Kind::invalidParams:
      return "Invalid parameters: ";
    case NativeMethodError::Kind::executionFailed:
      return "Execution failed: ";
  }
  // Reached only when the kind holds a value outside the enumerators.
  return "Execution failed: ";
}

}  // namespace

NativeMethodError::NativeMethodError(Kind kind, std::string text)
    : kind_(kind), text_(std::move(text)), description_(std::string(prefixOf(kind)) + text_) {}

platform::UserInfo NativeMethodError::errorUserInfo() const {
  platform::UserInfo info;
  info.set(std::string(platform::NSLocalizedDescriptionKey), description_);
  return info;
}

NativeMethodRegistry& NativeMethodRegistry::shared() {
  // Never deleted, so references stay valid even while other statics are destroyed at exit.
  static NativeMethodRegistry* registry = new NativeMethodRegistry();
  return *registry;
}

void NativeMethodRegistry::registerMethod(std::shared_ptr<NativeMethod> method) {
  // The name is copied before the pointer is moved away; a later method with the same name
  // replaces the earlier one.
  std::string name(method->name());
  methods[std::move(name)] = std::move(method);
}

}  // namespace tovel
