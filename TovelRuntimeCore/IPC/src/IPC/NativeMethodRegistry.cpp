#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"

#include <utility>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Values/UserInfo.hpp"
#include "TovelRuntimeCore/Runtime/InstalledImplementation.hpp"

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
  return "Execution failed: ";
}

/// Read with `current()`: without a catalog the shared registry stays empty.
constinit InstalledImplementation<NativeMethodCatalog> installedCatalog{
    "The native-method registry has no catalog: the runtime was not assembled"};

}  // namespace

NativeMethodError::NativeMethodError(Kind kind, std::string text)
    : kind_(kind), text_(std::move(text)), description_(std::string(prefixOf(kind)) + text_) {}

platform::UserInfo NativeMethodError::errorUserInfo() const {
  platform::UserInfo info;
  info.set(std::string(platform::NSLocalizedDescriptionKey), description_);
  return info;
}

NativeMethodRegistry& NativeMethodRegistry::shared() {
  // Building it runs the catalog, whose methods and observers belong to the
  // main actor; the table is read and changed there only.
  platform::MainActor::assertIsolated();
  // Built once, at the first request, and kept for the whole process.
  static NativeMethodRegistry* const registry = [] {
    auto* built = new NativeMethodRegistry();
    if (auto* catalog = installedCatalog.current()) catalog->populate(*built);
    return built;
  }();
  return *registry;
}

void NativeMethodRegistry::installCatalog(NativeMethodCatalog* catalog) {
  installedCatalog.install(catalog);
}

void NativeMethodRegistry::registerMethod(std::shared_ptr<NativeMethod> method) {
  std::string name(method->name());
  methods.insert_or_assign(std::move(name), std::move(method));
}

platform::Async<boost::json::value> NativeMethodRegistry::execute(std::string method,
                                                                  const boost::json::object* params,
                                                                  platform::Window* window) const {
  platform::MainActor::assertIsolated();
  const auto found = methods.find(method);
  if (found == methods.end()) throw NativeMethodError::unknownMethod(std::move(method));
  // The call keeps its own reference, whatever happens to the table while
  // the method is suspended.
  const std::shared_ptr<NativeMethod> running = found->second;
  boost::json::value result = co_await running->execute(params, window);
  co_return result;
}

}  // namespace tovel
