#pragma once
// Panels: windows that serve another window (inspectors, palettes, HUDs).
// A panel never becomes the main window; it becomes key when it has a title
// bar or a resize bar, or is non-activating. A floating panel sits at the
// floating level. Panels hide while the application is inactive unless told
// otherwise.
//
// Make it with `std::make_shared` (see Window.hpp).

#include "Platform/Windowing/Window.hpp"

namespace platform {

class Panel : public Window {
 public:
  Panel(CGRect contentRect, WindowStyleMask style, BackingStoreType backing = BackingStoreType::buffered,
        bool defer = false);

  bool isFloatingPanel() const override { return floatingPanel_; }
  /// A floating panel goes to the floating level, another to the normal one.
  void setFloatingPanel(bool floating);
  /// Whether the panel becomes key only when a view in it needs keys.
  bool becomesKeyOnlyIfNeeded() const { return becomesKeyOnlyIfNeeded_; }
  void setBecomesKeyOnlyIfNeeded(bool flag) { becomesKeyOnlyIfNeeded_ = flag; }
  /// Whether it works while a modal session runs.
  bool worksWhenModal() const { return worksWhenModal_; }
  void setWorksWhenModal(bool flag) { worksWhenModal_ = flag; }

  bool canBecomeKeyWindow() const override;
  bool canBecomeMainWindow() const override { return false; }

 private:
  bool floatingPanel_ = false;
  bool becomesKeyOnlyIfNeeded_ = false;
  bool worksWhenModal_ = false;
};

}  // namespace platform
