/*
 * Builds the window list from the installed server's entries and narrows it to one window on
 * request. The headless server joins the entries it was given with those of a process-wide source,
 * then filters for the on-screen option. Its own mutex guards the given entries and a separate one
 * guards the source; neither is held while the source runs.
 */
#include "Platform/WindowServer/WindowList.hpp"

#include <mutex>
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

namespace {

std::mutex processWindowSourceMutex;
ProcessWindowSource processWindowSource;

/// Whether `entry` describes the window numbered `number`.
bool describesWindow(const CFTypeRef& entry, CGWindowID number) {
  // Entries can be of any type, so one that is no dictionary simply does not match.
  auto dictionary = cfCast<CFDictionary>(entry);
  if (!dictionary) return false;
  auto value = cfCast<CFNumber>(dictionary->get(kCGWindowNumber));
  // Compared in 64 bits so that nothing wraps: a stored 4294967297 is not window 1.
  return value && value->longLongValue() == static_cast<std::int64_t>(number);
}

}  // namespace

// Null means there is no session; an empty array means there is one but nothing matched. To find a
// single window the on-screen bit is cleared too: options 25 (16 + 8 + 1) reach the server as 16.
CFArrayRef CGWindowListCopyWindowInfo(CGWindowListOption options, CGWindowID relativeToWindow) {
  const bool includingWindow = (options & kCGWindowListOptionIncludingWindow) != 0;
  precondition(includingWindow || relativeToWindow == kCGNullWindowID,
               "listing relative to a window is not offered");
  precondition((options & (kCGWindowListOptionOnScreenAboveWindow | kCGWindowListOptionOnScreenBelowWindow)) == 0,
               "listing above or below a window is not offered");
  if (!includingWindow) {
    auto entries = WindowServer::current()->windowList(options);
    if (!entries) return nullptr;
    return CFArray::create(std::move(*entries));
  }
  // The one window, whether it is on screen or not.
  auto entries = WindowServer::current()->windowList(options & ~(kCGWindowListOptionIncludingWindow |
                                                                 kCGWindowListOptionOnScreenOnly));
  if (!entries) return nullptr;
  std::vector<CFTypeRef> found;
  // The null window matches nothing, even if an entry carries the number 0.
  if (relativeToWindow != kCGNullWindowID) {
    for (auto& entry : *entries) {
      if (describesWindow(entry, relativeToWindow)) {
        found.push_back(std::move(entry));
        break;
      }
    }
  }
  return CFArray::create(std::move(found));
}

void setProcessWindowSource(ProcessWindowSource source) {
  std::lock_guard lock(processWindowSourceMutex);
  processWindowSource = std::move(source);
}

// Copies the source under the lock and calls the copy after releasing it, so a source may itself
// call setProcessWindowSource without deadlock. A source replaced in the meantime can still run
// once more.
std::vector<CFTypeRef> processWindowEntries() {
  ProcessWindowSource source;
  {
    std::lock_guard lock(processWindowSourceMutex);
    source = processWindowSource;
  }
  if (!source) return {};
  return source();
}

CFDictionaryRef CGRectCreateDictionaryRepresentation(CGRect rect) {
  return CFDictionary::create({{"X", CFNumber::create(rect.origin.x)},
                               {"Y", CFNumber::create(rect.origin.y)},
                               {"Width", CFNumber::create(rect.size.width)},
                               {"Height", CFNumber::create(rect.size.height)}});
}

// All four numbers are read before the rectangle is written, so a missing one leaves it untouched.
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
  // Not the same as an empty list, which still counts as a session.
  entries_.reset();
}

std::optional<std::vector<CFTypeRef>> HeadlessWindowServer::windowList(CGWindowListOption options) {
  std::vector<CFTypeRef> entries;
  {
    std::lock_guard lock(mutex_);
    // Without a session the source is not asked at all.
    if (!entries_) return std::nullopt;
    entries = *entries_;
  }
  // Asked outside the lock: the source calls into the windowing layer.
  for (auto& own : processWindowEntries()) entries.push_back(std::move(own));
  if ((options & kCGWindowListOptionOnScreenOnly) == 0) return entries;
  std::vector<CFTypeRef> onScreen;
  // Keeps the order. A missing or non-boolean flag counts as off screen, and entries that are no
  // dictionaries are dropped, though the unfiltered list keeps them.
  for (const auto& entry : entries) {
    auto dictionary = cfCast<CFDictionary>(entry);
    if (!dictionary) continue;
    auto flag = cfCast<CFBoolean>(dictionary->get(kCGWindowIsOnscreen));
    if (flag && flag->value()) onScreen.push_back(entry);
  }
  return onScreen;
}

}  // namespace platform
