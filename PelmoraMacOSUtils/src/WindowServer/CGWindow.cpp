/*
 * Turns the window server's list of window dictionaries into a sequence of typed windows. A list
 * is copied once per call; the sequence's iterator then walks it and passes over entries that
 * `fromListElement` rejects. Each window keeps its dictionary, and the accessors look their key up
 * in it at every call, so values date from the moment the list was copied. A missing value comes
 * back empty, and for some keys it is logged as well.
 */
#include "PelmoraMacOSUtils/WindowServer/CGWindow.hpp"

#include <source_location>
#include <string_view>

#include "PelmoraLog/Error/PelmoraError.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "PelmoraMacOSUtils/Log/DesktopUtilsLogDomain.hpp"

namespace pelmora {
namespace {

constexpr std::string_view kFile = "PelmoraMacOSUtils/CGWindow";
constexpr std::string_view kNoWindowServer = "No GUI security session or no window server running";

// A null list means that there is no window server to ask and throws; a list with no entries is a
// valid answer and gives an empty sequence. `function` and `line` name the public caller in the
// error.
CGWindowSequence windowList(platform::CGWindowListOption options, std::string_view function,
                            std::uint_least32_t line) {
  platform::CFArrayRef list = platform::CGWindowListCopyWindowInfo(options, platform::kCGNullWindowID);
  if (!list) {
    throw CommonError(Log::Domains::desktopUtils, Log::Message(std::string(kNoWindowServer)), {},
                      Log::SourceCodeLocation(kFile, function, line, 0));
  }
  return CGWindowSequence(std::move(list));
}

/// Logs that `key` is missing or of another kind, in `function`'s name.
void logMissing(std::string_view key, std::string_view function, std::uint_least32_t line) {
  logger::warning(Log::Domains::desktopUtils, Log::Message("CGWindow info dictionary contains no " + std::string(key)),
                  {.submit = Log::Submission(false)}, Log::SourceCodeLocation(kFile, function, line, 0));
}

// Gives null both for an absent key and for a value of another kind, so accessors have one case to
// handle. `info` is dereferenced unchecked and must not be null, which `fromListElement` ensures
// for the windows it builds.
template <class Object>
std::shared_ptr<Object> lookUp(const platform::CFDictionaryRef& info, std::string_view key) {
  return platform::cfCast<Object>(info->get(key));
}

}  // namespace

// Accepts an element only if it is a dictionary with entries and a window number of zero or more;
// all else gives an empty result, which the iterator takes as a sign to move on.
std::optional<CGWindow> CGWindow::fromListElement(const platform::CFTypeRef& element) {
  auto info = platform::cfCast<platform::CFDictionary>(element);
  if (!info || info->empty()) return std::nullopt;
  auto number = lookUp<platform::CFNumber>(info, platform::kCGWindowNumber);
  if (!number) return std::nullopt;
  // Window numbers are never negative; an entry claiming one names no window.
  if (number->intValue() < 0) return std::nullopt;
  // The cast to unsigned relies on the check above: -1 would otherwise become 4294967295.
  return CGWindow(static_cast<std::uint32_t>(number->intValue()), std::move(info));
}

// Desktop elements are left out here too, so the result is not literally every window.
CGWindowSequence CGWindow::allWindows() {
  return windowList(platform::kCGWindowListExcludeDesktopElements, "allWindows", __LINE__);
}

CGWindowSequence CGWindow::onScreenWindows() {
  return windowList(platform::kCGWindowListExcludeDesktopElements | platform::kCGWindowListOptionOnScreenOnly,
                    "onScreenWindows", __LINE__);
}

// Moves `index_` to the first usable entry at or after its present position and loads it. With
// usable entries at 0 and 2 and a rejected one at 1, settling from 1 stops at 2. At the end of the
// list `current_` stays empty.
void CGWindowSequence::Iterator::settle() {
  current_.reset();
  if (list_ == nullptr) return;
  while (index_ < list_->count()) {
    current_ = CGWindow::fromListElement(list_->at(index_));
    if (current_) return;
    ++index_;
  }
}

std::optional<std::int32_t> CGWindow::processIdentifier() const {
  if (auto number = lookUp<platform::CFNumber>(info_, platform::kCGWindowOwnerPID)) return number->intValue();
  logMissing(platform::kCGWindowOwnerPID, "processIdentifier", __LINE__);
  return std::nullopt;
}

// A dictionary that cannot be converted to a rectangle is treated and logged like a missing one.
std::optional<platform::CGRect> CGWindow::bounds() const {
  platform::CGRect rect;
  if (auto dictionary = lookUp<platform::CFDictionary>(info_, platform::kCGWindowBounds);
      dictionary && platform::CGRectMakeWithDictionaryRepresentation(dictionary, &rect)) {
    return rect;
  }
  logMissing(platform::kCGWindowBounds, "bounds", __LINE__);
  return std::nullopt;
}

std::optional<platform::CGWindowBackingType> CGWindow::backingStore() const {
  if (auto number = lookUp<platform::CFNumber>(info_, platform::kCGWindowStoreType)) {
    // The stored number is cast as it stands, with no check against the named enumerators.
    return static_cast<platform::CGWindowBackingType>(number->unsignedIntValue());
  }
  logMissing(platform::kCGWindowStoreType, "backingStore", __LINE__);
  return std::nullopt;
}

std::optional<std::int32_t> CGWindow::layer() const {
  if (auto number = lookUp<platform::CFNumber>(info_, platform::kCGWindowLayer)) return number->intValue();
  logMissing(platform::kCGWindowLayer, "layer", __LINE__);
  return std::nullopt;
}

std::optional<platform::CGWindowSharingType> CGWindow::sharingType() const {
  if (auto number = lookUp<platform::CFNumber>(info_, platform::kCGWindowSharingState)) {
    return static_cast<platform::CGWindowSharingType>(number->unsignedIntValue());
  }
  logMissing(platform::kCGWindowSharingState, "sharingType", __LINE__);
  return std::nullopt;
}

std::optional<platform::CGFloat> CGWindow::alpha() const {
  if (auto number = lookUp<platform::CFNumber>(info_, platform::kCGWindowAlpha)) return number->doubleValue();
  logMissing(platform::kCGWindowAlpha, "alpha", __LINE__);
  return std::nullopt;
}

// Read as 64 bits, so a value above 2147483647 is kept whole, which `intValue` could not do.
std::optional<std::int64_t> CGWindow::memoryUsage() const {
  if (auto number = lookUp<platform::CFNumber>(info_, platform::kCGWindowMemoryUsage)) return number->longLongValue();
  logMissing(platform::kCGWindowMemoryUsage, "memoryUsage", __LINE__);
  return std::nullopt;
}

// This and the accessors below return empty without a log entry, because Core Graphics treats
// their keys as optional and their absence is ordinary.
std::optional<std::string> CGWindow::applicationName() const {
  if (auto text = lookUp<platform::CFString>(info_, platform::kCGWindowOwnerName)) return text->string();
  return std::nullopt;
}

std::optional<std::string> CGWindow::name() const {
  if (auto text = lookUp<platform::CFString>(info_, platform::kCGWindowName)) return text->string();
  return std::nullopt;
}

// An absent flag stays distinct from false, so callers must decide what empty means to them.
std::optional<bool> CGWindow::isOnScreen() const {
  if (auto flag = lookUp<platform::CFBoolean>(info_, platform::kCGWindowIsOnscreen)) return flag->value();
  return std::nullopt;
}

std::optional<bool> CGWindow::isOnVideoMemory() const {
  if (auto flag = lookUp<platform::CFBoolean>(info_, platform::kCGWindowBackingLocationVideoMemory)) {
    return flag->value();
  }
  return std::nullopt;
}

}  // namespace pelmora
