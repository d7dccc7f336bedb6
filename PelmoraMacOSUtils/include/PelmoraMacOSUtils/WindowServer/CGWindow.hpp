#pragma once
// One entry of the window server's window list: the window number and the
// facts the window server reports for it, read through typed getters.
//
//   for (const CGWindow& window : CGWindow::onScreenWindows()) { ... window.bounds() ... }
//
// The sequences are lazy: entries become records while the caller
// iterates, and entries that make no record (not a dictionary, empty, no
// number) are skipped. Both throw a `CommonError` of the library's domain
// when no window server runs. The owner, bounds, backing store, layer,
// sharing state, alpha and memory getters log a warning when their fact is
// missing or of another kind; the names and on-screen flags stay silent.

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>

#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Geometry/Geometry.hpp"
#include "Platform/WindowServer/WindowList.hpp"

namespace pelmora {

class CGWindowSequence;

struct CGWindow {
  std::uint32_t id;

  /// A record from one list element; nothing when it makes none.
  static std::optional<CGWindow> fromListElement(const platform::CFTypeRef& element);

  /// Every window but the desktop elements. Throws `CommonError`.
  static CGWindowSequence allWindows();
  /// As `allWindows`, on-screen windows only.
  static CGWindowSequence onScreenWindows();

  std::optional<std::int32_t> processIdentifier() const;
  std::optional<platform::CGRect> bounds() const;
  std::optional<platform::CGWindowBackingType> backingStore() const;
  std::optional<std::int32_t> layer() const;
  std::optional<platform::CGWindowSharingType> sharingType() const;
  std::optional<platform::CGFloat> alpha() const;
  std::optional<std::int64_t> memoryUsage() const;
  std::optional<std::string> applicationName() const;
  std::optional<std::string> name() const;
  std::optional<bool> isOnScreen() const;
  std::optional<bool> isOnVideoMemory() const;

 private:
  CGWindow(std::uint32_t id, platform::CFDictionaryRef info) : id(id), info_(std::move(info)) {}
  platform::CFDictionaryRef info_;
};

/// The window list, turned into records one by one while iterated.
class CGWindowSequence {
 public:
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = CGWindow;
    using difference_type = std::ptrdiff_t;
    using pointer = const CGWindow*;
    using reference = const CGWindow&;

    Iterator() = default;
    const CGWindow& operator*() const { return *current_; }
    const CGWindow* operator->() const { return &*current_; }
    Iterator& operator++() {
      ++index_;
      settle();
      return *this;
    }
    void operator++(int) { ++*this; }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.index_ == b.index_; }

   private:
    friend class CGWindowSequence;
    Iterator(const platform::CFArray* list, std::size_t index) : list_(list), index_(index) { settle(); }
    void settle();

    const platform::CFArray* list_ = nullptr;
    std::size_t index_ = 0;
    std::optional<CGWindow> current_;
  };

  explicit CGWindowSequence(platform::CFArrayRef list) : list_(std::move(list)) {}
  Iterator begin() const { return Iterator(list_.get(), 0); }
  Iterator end() const { return Iterator(list_.get(), list_->count()); }

 private:
  platform::CFArrayRef list_;
};

}  // namespace pelmora
