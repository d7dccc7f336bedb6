#pragma once
// The app's trays: status items it creates under identifiers of its own,
// their clicks, pointer tracking and drops reported to the backend as
// "notify:tray:event", and clicks on their menus as "notify:tray:menuClick".
//
// A tray's status button holds a transparent interaction view that takes
// the mouse buttons and drops; a tracking area over the button reports the
// pointer entering, leaving and moving. A click shows the tray's context
// menu from the status item and reports the click once the menu closed;
// while that menu is open it takes the mouse, so the tray hears no other
// click until then.
//
// Each event leaves from a main-actor task of its own, in the order the
// events happened; nothing here waits for the backend.
//
// A tray made with a guid gives its status item that autosave name, so the
// bar remembers its place; the guid's position observer writes that place
// back when the bar drops it with the item, so a tray made again with the
// same guid takes the same place. Observers live for the process.
//
// Main actor only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/fwd.hpp>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Events/Event.hpp"
#include "Platform/Events/Responder.hpp"
#include "Platform/Menus/Menu.hpp"
#include "Platform/Objects/KeyValueObject.hpp"
#include "Platform/Views/View.hpp"
#include "Platform/Windowing/StatusBar.hpp"
#include "TovelRuntimeCore/Methods/Tray/TrayImages.hpp"

namespace platform {
class Encoder;
class UserDefaults;
}  // namespace platform

namespace tovel {

/// Keeps the remembered menu-bar place of one guid: when the defaults
/// entry is removed (the bar drops it with its status item), writes the
/// old value back.
class TrayStatusItemPositionObserver final : public platform::KeyValueObserver {
 public:
  TrayStatusItemPositionObserver(std::shared_ptr<platform::UserDefaults> defaults, std::string key);
  ~TrayStatusItemPositionObserver() override;

  void observeValue(const std::string& keyPath, platform::KeyValueObject& object,
                    const platform::KeyValueChange& change, void* context) override;

  std::shared_ptr<platform::UserDefaults> defaults;
  std::string key;
  /// Whether it is registered with `defaults` (set by the manager).
  bool registered = false;
};

class TrayManager {
 public:
  /// Modifier keys held during an event.
  struct TrayClickEventData {
    bool altKey = false;
    bool shiftKey = false;
    bool ctrlKey = false;
    bool metaKey = false;
    void encode(platform::Encoder& encoder) const;
    friend bool operator==(const TrayClickEventData&, const TrayClickEventData&) = default;
  };
  /// Screen points, origin top left.
  struct TrayBoundsData {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    void encode(platform::Encoder& encoder) const;
    friend bool operator==(const TrayBoundsData&, const TrayBoundsData&) = default;
  };
  struct TrayPointData {
    std::int64_t x = 0;
    std::int64_t y = 0;
    void encode(platform::Encoder& encoder) const;
    friend bool operator==(const TrayPointData&, const TrayPointData&) = default;
  };
  /// The params of "notify:tray:event"; absent members are left out.
  struct TrayEventParams {
    std::string trayId;
    std::string eventName;
    std::optional<TrayClickEventData> event;
    std::optional<TrayBoundsData> bounds;
    std::optional<TrayPointData> position;
    std::optional<std::vector<std::string>> files;
    std::optional<std::string> text;
    void encode(platform::Encoder& encoder) const;
  };
  /// The params of "notify:tray:menuClick".
  struct TrayMenuClickParams {
    std::string trayId;
    std::int64_t commandId = 0;
    void encode(platform::Encoder& encoder) const;
  };

  class TrayItem;

  /// Covers the status button: takes its mouse buttons and the drops.
  class TrayInteractionView final : public platform::View {
   public:
    explicit TrayInteractionView(const std::shared_ptr<TrayItem>& item, platform::CGRect frame);

    std::weak_ptr<TrayItem> trayItem;

    void mouseDown(const platform::Event& event) override;
    void mouseUp(const platform::Event& event) override;
    void rightMouseDown(const platform::Event& event) override;
    void otherMouseDown(const platform::Event& event) override;
    void otherMouseUp(const platform::Event& event) override;

    platform::DragOperation draggingEntered(const platform::DraggingInfo& info) override;
    void draggingExited(const platform::DraggingInfo* info) override;
    bool prepareForDragOperation(const platform::DraggingInfo& info) override;
    bool performDragOperation(const platform::DraggingInfo& info) override;
    void draggingEnded(const platform::DraggingInfo& info) override;
  };

  /// One tray: the target of its button and menu items, the owner of its
  /// tracking area and the delegate of its menus.
  class TrayItem final : public platform::Responder, public platform::MenuDelegate {
   public:
    TrayItem(std::string id, std::shared_ptr<platform::StatusItem> statusItem,
             std::shared_ptr<TrayStatusItemPositionObserver> positionObserver);

    std::shared_ptr<TrayItem> shared() { return sharedSelf<TrayItem>(); }

    std::string id;
    std::shared_ptr<platform::StatusItem> statusItem;
    std::shared_ptr<TrayStatusItemPositionObserver> positionObserver;
    std::shared_ptr<platform::Menu> contextMenu;
    /// The menus "tray.popUpContextMenu" shows now, oldest first.
    std::vector<std::shared_ptr<platform::Menu>> openContextMenus;
    bool ignoreDoubleClickEvents = false;
    /// Seconds on the manager's clock of the last click handled.
    std::optional<double> lastClickTime;
    std::shared_ptr<platform::TrackingArea> trackingArea;
    std::shared_ptr<TrayInteractionView> interactionView;

    /// The click logic for one mouse event.
    void handleClick(const platform::Event& event);

    void mouseEntered(const platform::Event& event) override;
    void mouseExited(const platform::Event& event) override;
    void mouseMoved(const platform::Event& event) override;
    void menuWillOpen(platform::Menu& menu) override;
    void menuDidClose(platform::Menu& menu) override;

    TrayBoundsData trayBounds() const;
    /// {"x", "y", "width", "height"}.
    boost::json::object boundsDictionary() const;
    /// Fits the interaction view to the button and renews the tracking area.
    void refreshInteractionArea();
    /// Shows `menu` from the status item; completes once it closed.
    platform::Async<void> showMenu(std::shared_ptr<platform::Menu> menu);
    /// Whether a menu shown by a click is open now.
    bool isShowingClickMenu() const { return showingClickMenu_; }

    // Menus (TrayMenus.cpp).
    void setContextMenu(const std::optional<std::vector<boost::json::object>>& templates);
    /// True once the menu was shown and closed; false when there was none.
    platform::Async<bool> popUpContextMenu(std::optional<std::vector<boost::json::object>> templates,
                                           std::optional<platform::CGPoint> point);
    void closeContextMenus();

    /// Sends "notify:tray:event" with `params` from a task of its own.
    void sendEvent(TrayEventParams params) const;
    /// The params of `eventName` for this tray, with no other member.
    TrayEventParams namedEvent(std::string eventName) const;

   private:
    TrayClickEventData modifiers(const platform::Event& event) const;
    bool showingClickMenu_ = false;
  };

  static TrayManager& shared();

  std::map<std::string, std::shared_ptr<TrayItem>> trayItems;
  std::map<std::string, std::shared_ptr<TrayStatusItemPositionObserver>> positionObservers;
  /// Seconds of a steady clock; tests put a clock of their own here.
  std::function<double()> clock;

  /// Makes the tray `id` showing `image` (none: no image), replacing one of
  /// that identifier.
  void createTray(const std::string& id, const std::optional<platform::Image>& image,
                  const std::optional<std::string>& guid, const std::optional<std::string>& color);
  /// Removes the tray `id`; nothing for an unknown identifier.
  void destroyTray(const std::string& id);
  std::shared_ptr<TrayStatusItemPositionObserver> positionObserver(const std::string& guid);

  /// The image a source gives (a string, or a serialised native image). A
  /// string, which may name a file, is read off the main actor.
  static platform::Async<std::optional<platform::Image>> trayImage(TrayImageSource source);
  /// The top of the highest screen (bottom-left space); 0 without screens.
  static double topReference();
  /// The position of `event` in the top-left space of the reference screen.
  static TrayPointData eventPosition(const platform::Event& event);

 private:
  TrayManager();
};

/// The event names of "notify:tray:event" and the two event methods.
inline constexpr std::string_view trayEventMethod = "notify:tray:event";
inline constexpr std::string_view trayMenuClickMethod = "notify:tray:menuClick";

}  // namespace tovel
