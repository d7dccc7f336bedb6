#include "Platform/WindowServer/WindowList.hpp"

#include <utility>

#include "Platform/Fatal.hpp"
#include "Platform/InstalledBackend.hpp"

namespace platform {

std::shared_ptr<WindowServer> WindowServer::current() {
  return InstalledBackend<WindowServer, HeadlessWindowServer>::current();
}

void WindowServer::install(std::shared_ptr<WindowServer> server) {
  InstalledBackend<WindowServer, HeadlessWindowServer>::install(std::move(server));
}

CFArrayRef CGWindowListCopyWindowInfo(CGWindowListOption options, CGWindowID relativeToWindow) {
  precondition(relativeToWindow == kCGNullWindowID, "listing relative to a window is not offered");
  auto entries = WindowServer::current()->windowList(options);
  if (!entries) return nullptr;
  return CFArray::create(std::move(*entries));
}

CFDictionaryRef CGRectCreateDictionaryRepresentation(CGRect rect) {
  return CFDictionary::create({{"X", CFNumber::create(rect.origin.x)},
                               {"Y", CFNumber::create(rect.origin.y)},
                               {"Width", CFNumber::create(rect.size.width)},
                               {"Height", CFNumber::create(rect.size.height)}});
}

bool CGRectMakeWithDictionaryRepresentation(const CFDictionaryRef& dictionary, CGRect* rect) {
  if (!dictionary || rect == nullptr) return false;
  auto x = cfCast<CFNumber>(dictionary->get("X"));
  auto y = cfCast<CFNumber>(dictionary->get("Y"));
  auto width = cfCast<CFNumber>(dictionary->get("Width"));
  auto height = cfCast<CFNumber>(dictionary->get("Height"));
  if (!x || !y || !width || !height) return false;
  *rect = CGRect(x->doubleValue(), y->doubleValue(), width->doubleValue(), height->doubleValue());
  return true;
}

void HeadlessWindowServer::setWindows(std::vector<CFTypeRef> entries) {
  std::lock_guard lock(mutex_);
  entries_ = std::move(entries);
}

void HeadlessWindowServer::endSession() {
  std::lock_guard lock(mutex_);
  entries_.reset();
}

std::optional<std::vector<CFTypeRef>> HeadlessWindowServer::windowList(CGWindowListOption options) {
  std::lock_guard lock(mutex_);
  if (!entries_) return std::nullopt;
  if ((options & kCGWindowListOptionOnScreenOnly) == 0) return entries_;
  std::vector<CFTypeRef> onScreen;
  for (const auto& entry : *entries_) {
    auto dictionary = cfCast<CFDictionary>(entry);
    if (!dictionary) continue;
    auto flag = cfCast<CFBoolean>(dictionary->get(kCGWindowIsOnscreen));
    if (flag && flag->value()) onScreen.push_back(entry);
  }
  return onScreen;
}

}  // namespace platform
