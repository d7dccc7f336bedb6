#pragma once
// Toolbars: the row of items a window shows under (or in) its title bar.
//
// A toolbar gets its items from its delegate (held weakly). It builds them
// once, the first time it needs them while a delegate is set: when its window
// attaches it (the window calls `loadItemsIfNeeded()`), or when `items()`,
// `visibleItems()`, `validateVisibleItems()`, `insertItem` or `removeItem` is
// called first. Building asks the delegate, in this order, for the default
// item identifiers, for the allowed item identifiers (what the toolbar offers
// for customisation, `allowedItemIdentifiers()`), and then, for each default
// identifier in turn, for its item with `willBeInsertedIntoToolbar` true; an
// identifier the delegate makes no item for is left out. A toolbar without a
// delegate has no items and builds nothing (so a delegate set after the
// window attached the toolbar still supplies them); once built, a toolbar
// does not ask again, whatever delegate it gets later. An error thrown by
// the delegate reaches the caller and leaves the toolbar unbuilt (the next
// need asks again). An item the delegate gives that is already in a toolbar
// is left out (with a warning through the platform diagnostics): an item is
// in one toolbar at a time.
//
// The toolbar knows nothing of its window: the window holds it and reads its
// visibility and display settings; the window's `WindowToolbarStyle` says
// where it shows the toolbar. Toolbars are used on the main thread.
//
// Errors: an index past the items raises the platform exception
// `NSRangeException` (`platform::Exception`, Platform/Objects/Exception.hpp);
// nothing changes then.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class View;
class Toolbar;

using ToolbarIdentifier = std::string;
using ToolbarItemIdentifier = std::string;

/// Where a window shows its toolbar relative to its title (the platform's
/// raw values).
enum class WindowToolbarStyle : std::int64_t {
  /// The system decides from the window's configuration.
  automatic = 0,
  /// Below the title, in a row of its own.
  expanded = 1,
  /// As `expanded`, with the items centred (preference windows).
  preference = 2,
  /// In one row with the title bar.
  unified = 3,
  /// In one row with the title bar, with smaller margins.
  unifiedCompact = 4,
};

/// What toolbar items show (the platform's raw values).
enum class ToolbarDisplayMode : std::int64_t { defaultMode = 0, iconAndLabel = 1, iconOnly = 2, labelOnly = 3 };

/// One item of a toolbar.
class ToolbarItem {
 public:
  explicit ToolbarItem(ToolbarItemIdentifier identifier) : identifier_(std::move(identifier)) {}
  ToolbarItem(const ToolbarItem&) = delete;
  ToolbarItem& operator=(const ToolbarItem&) = delete;
  virtual ~ToolbarItem() = default;

  const ToolbarItemIdentifier& itemIdentifier() const { return identifier_; }
  /// Shown under the item in the toolbar.
  const std::string& label() const { return label_; }
  void setLabel(std::string label) { label_ = std::move(label); }
  /// Shown under the item in the customisation palette.
  const std::string& paletteLabel() const { return paletteLabel_; }
  void setPaletteLabel(std::string label) { paletteLabel_ = std::move(label); }
  const std::optional<std::string>& toolTip() const { return toolTip_; }
  void setToolTip(std::optional<std::string> toolTip) { toolTip_ = std::move(toolTip); }
  /// The view the item shows in place of an image; none at first.
  const std::shared_ptr<View>& view() const { return view_; }
  void setView(std::shared_ptr<View> view) { view_ = std::move(view); }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }

  /// The toolbar the item is in; null when it is in none (or it is gone).
  std::shared_ptr<Toolbar> toolbar() const { return toolbar_.lock(); }

  /// Brings the item's state up to date; the toolbar calls it from
  /// `validateVisibleItems`. Nothing here.
  virtual void validate() {}

 private:
  friend class Toolbar;
  ToolbarItemIdentifier identifier_;
  std::string label_;
  std::string paletteLabel_;
  std::optional<std::string> toolTip_;
  std::shared_ptr<View> view_;
  bool enabled_ = true;
  std::weak_ptr<Toolbar> toolbar_;
};

/// Supplies a toolbar's items. Each method answers nothing unless overridden.
class ToolbarDelegate {
 public:
  virtual ~ToolbarDelegate() = default;

  /// The item for `identifier`: a new one for each call (an item is in one
  /// toolbar at a time); null makes none. `willBeInsertedIntoToolbar` is true
  /// when the item goes into the toolbar.
  virtual std::shared_ptr<ToolbarItem> itemForItemIdentifier(Toolbar& toolbar, const ToolbarItemIdentifier& identifier,
                                                            bool willBeInsertedIntoToolbar);
  /// The identifiers of the items the toolbar starts with, in order.
  virtual std::vector<ToolbarItemIdentifier> toolbarDefaultItemIdentifiers(Toolbar& toolbar);
  /// The identifiers of every item the toolbar may hold (offered for
  /// customisation).
  virtual std::vector<ToolbarItemIdentifier> toolbarAllowedItemIdentifiers(Toolbar& toolbar);
};

class Toolbar : public std::enable_shared_from_this<Toolbar> {
 public:
  /// A toolbar with the given identifier (empty for a toolbar of its own).
  explicit Toolbar(ToolbarIdentifier identifier = {}) : identifier_(std::move(identifier)) {}
  Toolbar(const Toolbar&) = delete;
  Toolbar& operator=(const Toolbar&) = delete;
  virtual ~Toolbar() = default;

  /// Toolbars with the same identifier share their configuration.
  const ToolbarIdentifier& identifier() const { return identifier_; }

  /// Held weakly: whoever sets it keeps it alive.
  std::shared_ptr<ToolbarDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<ToolbarDelegate>& delegate) { delegate_ = delegate; }

  /// Builds the items when they are not built yet and a delegate is set
  /// (see the top of the file). The window calls it when it attaches the
  /// toolbar.
  void loadItemsIfNeeded();
  /// Whether the items have been built.
  bool hasLoadedItems() const { return loaded_; }

  /// The items, in order.
  const std::vector<std::shared_ptr<ToolbarItem>>& items();
  /// The items the toolbar shows: all of them while it is visible, else none.
  std::vector<std::shared_ptr<ToolbarItem>> visibleItems();
  /// What the delegate allowed when the items were built; empty before.
  const std::vector<ToolbarItemIdentifier>& allowedItemIdentifiers() const { return allowed_; }

  /// Asks the delegate for the item of `identifier` (`willBeInsertedIntoToolbar`
  /// true) and puts it at `index` (0 ... the number of items); nothing is
  /// inserted when the delegate makes none. An index past the end raises
  /// `NSRangeException`.
  void insertItem(const ToolbarItemIdentifier& identifier, std::size_t index);
  /// Removes the item at `index`; past the last one raises `NSRangeException`.
  void removeItem(std::size_t index);
  /// Calls `validate()` on each visible item.
  void validateVisibleItems();

  bool isVisible() const { return visible_; }
  void setVisible(bool visible) { visible_ = visible; }
  ToolbarDisplayMode displayMode() const { return displayMode_; }
  void setDisplayMode(ToolbarDisplayMode mode) { displayMode_ = mode; }
  /// Whether a line separates the toolbar from the content (true at first).
  bool showsBaselineSeparator() const { return showsBaselineSeparator_; }
  void setShowsBaselineSeparator(bool flag) { showsBaselineSeparator_ = flag; }
  /// Whether the user may change the items (false at first).
  bool allowsUserCustomization() const { return allowsUserCustomization_; }
  void setAllowsUserCustomization(bool flag) { allowsUserCustomization_ = flag; }

 private:
  std::shared_ptr<ToolbarItem> makeItem(ToolbarDelegate& delegate, const ToolbarItemIdentifier& identifier);

  ToolbarIdentifier identifier_;
  std::weak_ptr<ToolbarDelegate> delegate_;
  std::vector<std::shared_ptr<ToolbarItem>> items_;
  std::vector<ToolbarItemIdentifier> allowed_;
  bool loaded_ = false;
  bool loading_ = false;
  bool visible_ = true;
  ToolbarDisplayMode displayMode_ = ToolbarDisplayMode::defaultMode;
  bool showsBaselineSeparator_ = true;
  bool allowsUserCustomization_ = false;
};

}  // namespace platform
