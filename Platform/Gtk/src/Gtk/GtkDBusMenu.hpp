#pragma once
// A menu of the model published on the session bus as a
// `com.canonical.dbusmenu` object, for a tray host to show in its own way.
//
// The root (id 0) holds the menu's items; each item keeps its id while it
// stays in the menu (ids are never reused in one exporter), so a host that
// read the layout can still name it. A change of the menu's structure
// (items added, removed, moved, a submenu given or taken) raises the
// revision and sends `LayoutUpdated`; a change of an item's own properties
// (label, enabled, visible, toggle) sends `ItemsPropertiesUpdated`. The model
// is read again when the menu is set and when the host sends `AboutToShow`,
// whose answer says whether the host must read the layout again.
//
// Item properties: "type" ("separator"), "label" (underscores doubled: the
// host takes a single one as a mnemonic), "enabled" and "visible" (written
// only when false), "toggle-type" "checkmark" with "toggle-state" (1 on,
// 0 off, -1 mixed) for an item whose state is not off, and
// "children-display" "submenu" for an item with a submenu and for the root.
// Section headers show as disabled items.
//
// A host about to show the menu itself sends `AboutToShow` on the root, or
// `AboutToShowGroup` with ids among which is the root's. The owner may take
// either as the host's right click (`onRootAboutToShow`) and have the answer
// wait until it set the menu (`answerShowRequests`): the answer then says
// the layout changed (for a group: every id it named that is in the menu),
// and the host reads it again. A host shows one menu of ours at a time, so
// a request for the root while a popup of the menu tracks, shown by the
// host, first dismisses that popup: a host that never sends "closed" ends
// its showing so. A layout read (`GetLayout`) ends nothing: hosts read it
// within one showing too, after `AboutToShow` and on `LayoutUpdated`.
//
// The host's "clicked" event on an item does what a click on it would: it
// chooses the item from the popup that shows its menu now, else performs
// the item's action from a main-queue job of its own. Its "opened" and
// "closed" events on the root tell the menu's delegate, unless a popup
// tracks the menu (the popup tells it then); "closed" dismisses a popup
// of the menu that the host itself shows (GtkMenuTracking.hpp).
//
// Main thread only.

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class Menu;
class MenuItem;
}  // namespace platform

namespace platform::gtk {

class GtkDBusMenu {
 public:
  /// Publishes an empty menu at `path` on `connection` (kept).
  GtkDBusMenu(GDBusConnection* connection, std::string path);
  ~GtkDBusMenu();
  GtkDBusMenu(const GtkDBusMenu&) = delete;
  GtkDBusMenu& operator=(const GtkDBusMenu&) = delete;

  /// Whether the object is on the bus.
  bool isPublished() const { return registration_ != 0; }
  const std::string& path() const { return path_; }

  /// Shows `menu` (null for an empty one) from now on.
  void setMenu(std::shared_ptr<Menu> menu);
  const std::shared_ptr<Menu>& menu() const { return menu_; }
  /// Reads the model again and tells the host what changed; true when the
  /// layout changed.
  bool refresh();

  std::uint32_t revision() const { return revision_; }

  /// Told of the host's `AboutToShow` on the root; true to hold the answer
  /// until `answerShowRequests`. None: answered at once.
  std::function<bool()> onRootAboutToShow;
  /// Reads the model again and answers the held `AboutToShow` requests:
  /// whether the layout changed since each came.
  void answerShowRequests();
  /// Whether `AboutToShow` requests wait for their answer.
  bool hasShowRequests() const { return !showRequests_.empty(); }

 private:
  struct Node {
    std::int32_t id = 0;
    std::weak_ptr<MenuItem> item;
    /// The menu holding the item (for its action) and its index there.
    std::weak_ptr<Menu> holder;
    std::size_t index = 0;
    std::vector<std::int32_t> children;
    /// The properties as last published.
    std::map<std::string, std::string> shown;
  };

  /// A host's `AboutToShow` (no group) or `AboutToShowGroup` (the ids it
  /// named), with the revision it came at.
  struct ShowRequest {
    GDBusMethodInvocation* invocation = nullptr;
    std::uint32_t revision = 0;
    std::optional<std::vector<std::int32_t>> group;
  };

  /// What the bus's callbacks reach: the exporter, while it lives.
  struct Reach {
    std::weak_ptr<bool> alive;
    GtkDBusMenu* menu;
  };
  static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data);
  static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                            gpointer data);

  /// Builds the node tree of the model; fills `nodes` and answers the
  /// root's children.
  std::vector<std::int32_t> collect(const std::shared_ptr<Menu>& menu, std::map<std::int32_t, Node>& nodes);
  std::int32_t idFor(const std::shared_ptr<MenuItem>& item);
  GVariant* layout(std::int32_t id, std::int32_t depth, const std::vector<std::string>& names) const;
  GVariant* properties(std::int32_t id, const std::vector<std::string>& names) const;
  void clicked(std::int32_t id);
  /// Answers `request`: whether the host must read the layout again (for a
  /// group: the named ids it must read again, and the ids not in the menu).
  void answer(const ShowRequest& request, bool changed) const;
  /// A request that names the root: held, ending the popup the host's last
  /// showing tracks, and taken by `takeRootRequest`.
  void rootAboutToShow(ShowRequest request);
  /// Tells the owner of the held request `invocation`, and answers it unless
  /// the owner holds it.
  void takeRootRequest(GDBusMethodInvocation* invocation);
  void rootEvent(bool opened);

  GDBusConnection* connection_ = nullptr;
  std::string path_;
  guint registration_ = 0;
  std::shared_ptr<Menu> menu_;
  std::map<std::int32_t, Node> nodes_;
  std::vector<std::int32_t> rootChildren_;
  /// Ids of the items seen, by item; dropped with the item.
  std::vector<std::pair<std::weak_ptr<MenuItem>, std::int32_t>> ids_;
  std::int32_t nextId_ = 1;
  std::uint32_t revision_ = 1;
  /// Held `AboutToShow` and `AboutToShowGroup` requests.
  std::vector<ShowRequest> showRequests_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace platform::gtk
