#pragma once
// A web view's session history: the pages its main frame has shown, oldest
// first, with the one shown now as the current item.
//
// A main-frame load adds an item when it commits: the forward items go and
// the new item becomes current. A reload keeps the current item; a load
// started from an item (`WebView::goToBackForwardListItem`, `goBack`,
// `goForward`) makes that item current when it commits, keeping the
// others. The current item's title follows the page's.
//
// Offsets count from the current item: 0 is the current item, -1 the one
// before it, 1 the one after it.
//
// Used on the main thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Values/URL.hpp"
#include "Platform/WebKit/WebKit.hpp"

namespace platform {

class BackForwardListItem {
 public:
  virtual ~BackForwardListItem() = default;
  /// The page's URL when it was shown (after redirects).
  virtual URL url() const = 0;
  /// The URL its load asked for.
  virtual URL initialURL() const = 0;
  /// None when the page had no title.
  virtual std::optional<std::string> title() const = 0;
};

/// The history object itself; besides the public calls below an engine may
/// answer private messages on it (`respondsToSelector`).
class BackForwardList : public WebKitObject {
 public:
  using WebKitObject::WebKitObject;
  using Items = std::vector<std::shared_ptr<BackForwardListItem>>;

  /// None before the first page.
  virtual std::shared_ptr<BackForwardListItem> currentItem() const = 0;
  /// The item at `offset` from the current one; none outside the list.
  virtual std::shared_ptr<BackForwardListItem> itemAtIndex(std::int64_t offset) const = 0;
  /// The items before the current one, oldest first.
  virtual Items backList() const = 0;
  /// The items after the current one, nearest first.
  virtual Items forwardList() const = 0;

  std::shared_ptr<BackForwardListItem> backItem() const { return itemAtIndex(-1); }
  std::shared_ptr<BackForwardListItem> forwardItem() const { return itemAtIndex(1); }
};

}  // namespace platform
