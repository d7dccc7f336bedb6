#pragma once
// The sharing picker: a menu of the sharing services (SharingService.hpp)
// that take a list of items, shown pointing at a rectangle of a view. The
// desktop has no picker of its own, with or without a display: the shown
// picker is held in memory with what it was shown with, and tests act as
// the user (`choose`, `dismiss`).
//
//   auto picker = std::make_shared<platform::SharingServicePicker>(std::vector<platform::SharingItem>{text});
//   picker->showRelativeToRect(rect, webView, platform::RectEdge::maxY);
//   ...
//   platform::SharingServicePicker::shown()->positioningRect();
//
// A shown picker keeps itself alive until it closes, as the system's menu
// does: whoever showed it may let go at once. One picker is shown at a
// time; showing another closes the one shown.
//
// Make it with `std::make_shared`; used on the main thread.

#include <memory>
#include <utility>
#include <vector>

#include "Platform/Geometry/Geometry.hpp"
#include "Platform/Geometry/RectEdge.hpp"
#include "Platform/Menus/SharingService.hpp"

namespace platform {

class View;

class SharingServicePicker : public std::enable_shared_from_this<SharingServicePicker> {
 public:
  explicit SharingServicePicker(std::vector<SharingItem> items) : items_(std::move(items)) {}

  /// What the picker shares, in the order given.
  const std::vector<SharingItem>& items() const { return items_; }
  /// The services its menu lists: the installed provider's for the items.
  std::vector<std::shared_ptr<SharingService>> sharingServices() const;

  /// Shows the picker pointing at `rect` (in `view`'s coordinates) of
  /// `view`, on the `preferredEdge` side where it fits; a shown picker moves
  /// to the new anchor. Closes any other shown picker. Without a view
  /// nothing is shown.
  void showRelativeToRect(CGRect rect, const std::shared_ptr<View>& view, RectEdge preferredEdge);

  bool isShown() const { return shown_; }
  /// While shown: the view it points at (null once that view is gone), the
  /// rectangle in that view's coordinates and the preferred edge; afterwards
  /// where it was last shown.
  std::shared_ptr<View> positioningView() const { return positioningView_.lock(); }
  CGRect positioningRect() const { return positioningRect_; }
  RectEdge preferredEdge() const { return preferredEdge_; }

  // The user's side.
  /// The picker shown now; null when none is.
  static std::shared_ptr<SharingServicePicker> shown();
  /// The user chose `service`: the picker closes, then the service gets
  /// the items. Nothing happens when the picker is not shown.
  void choose(const std::shared_ptr<SharingService>& service);
  /// The user closed the picker without choosing; a closed one stays closed.
  void dismiss();

 private:
  std::vector<SharingItem> items_;
  bool shown_ = false;
  std::weak_ptr<View> positioningView_;
  CGRect positioningRect_;
  RectEdge preferredEdge_ = RectEdge::minX;
};

}  // namespace platform
