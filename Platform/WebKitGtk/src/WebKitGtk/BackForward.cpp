// The session history of a WebKitGTK view: WebKit's own back-forward list,
// seen through the engine-neutral one. WebKitGTK offers no way to remove
// items, so the list answers none of the private removal messages.
#include "WebKitGtk/GtkWebView.hpp"

#include <map>
#include <utility>

#include "Platform/Fatal.hpp"
#include "Platform/WebKit/HeadlessWebKit.hpp"

namespace platform::webkitgtk {
namespace {

// Holds its own GObject reference on the WebKit item, so the item outlives its removal from
// WebKit's list and its address cannot be reused while the wrapper lives. Comparing raw pointers
// in nativeItem and keying wrappers_ by pointer both depend on this.
class GtkHistoryItem final : public BackForwardListItem {
 public:
  explicit GtkHistoryItem(WebKitBackForwardListItem* item) : item_(WEBKIT_BACK_FORWARD_LIST_ITEM(g_object_ref(item))) {}
  ~GtkHistoryItem() override { g_object_unref(item_); }
  GtkHistoryItem(const GtkHistoryItem&) = delete;
  GtkHistoryItem& operator=(const GtkHistoryItem&) = delete;

  URL url() const override { return urlOf(webkit_back_forward_list_item_get_uri(item_)); }
  URL initialURL() const override { return urlOf(webkit_back_forward_list_item_get_original_uri(item_)); }
  std::optional<std::string> title() const override {
    const char* title = webkit_back_forward_list_item_get_title(item_);
    if (title == nullptr) return std::nullopt;
    return std::string(title);
  }
  WebKitBackForwardListItem* native() const { return item_; }

 private:
  // WebKit's items always carry a URL; "about:blank" stands in for one it
  // could not give.
  static URL urlOf(const char* text) {
    // Null becomes an empty string here, so a missing URL and an unparsable one are handled by the
    // same check.
    if (auto url = URL::fromString(text != nullptr ? text : "")) return *url;
    return *URL::fromString("about:blank");
  }

  WebKitBackForwardListItem* item_;
};

// Keeps no copy of the history: each query asks WebKit again, and only the wrappers are
// remembered, to give an item a stable identity.
class GtkHistoryList final : public BackForwardList {
 public:
  GtkHistoryList(std::shared_ptr<RuntimeClass> type, WebKitBackForwardList* list)
      : BackForwardList(std::move(type)), list_(list) {}

  bool respondsToSelector(std::string_view) const override { return false; }
  // Ends in a fatal error for every selector, so callers have to ask respondsToSelector first.
  std::any perform(std::string_view selector, std::vector<std::any>) override {
    fatalError("unrecognized selector sent to a back-forward list: " + std::string(selector));
  }

  std::shared_ptr<BackForwardListItem> currentItem() const override {
    return wrap(webkit_back_forward_list_get_current_item(list_));
  }
  std::shared_ptr<BackForwardListItem> itemAtIndex(std::int64_t offset) const override {
    // Checked before the narrowing cast: an offset of 4294967297 would otherwise wrap to 1 and
    // return the next page instead of nothing.
    if (offset < G_MININT || offset > G_MAXINT) return nullptr;
    return wrap(webkit_back_forward_list_get_nth_item(list_, static_cast<gint>(offset)));
  }
  Items backList() const override {
    // WebKitGTK lists the back items nearest first.
    Items items = wrapAll(webkit_back_forward_list_get_back_list(list_));
    // Reversed to oldest first: after visiting A, B, C and then D, WebKit gives C, B, A and the
    // caller gets A, B, C.
    return Items(items.rbegin(), items.rend());
  }
  Items forwardList() const override { return wrapAll(webkit_back_forward_list_get_forward_list(list_)); }

  /// The WebKit item behind `item` when it is one of this list's.
  WebKitBackForwardListItem* nativeItem(const std::shared_ptr<BackForwardListItem>& item) const {
    // A null item and an item of another engine both give null here.
    const auto* ours = dynamic_cast<const GtkHistoryItem*>(item.get());
    if (ours == nullptr) return nullptr;
    WebKitBackForwardListItem* wanted = ours->native();
    if (webkit_back_forward_list_get_current_item(list_) == wanted) return wanted;
    bool found = false;
    // A wrapper can outlive its item's place in the history, for instance when a new load drops
    // the forward items, so membership is looked up afresh. The scan has no early exit because
    // both list containers belong to us and must be freed.
    for (GList* lists : {webkit_back_forward_list_get_back_list(list_), webkit_back_forward_list_get_forward_list(list_)}) {
      for (GList* entry = lists; entry != nullptr; entry = entry->next) found = found || entry->data == wanted;
      g_list_free(lists);
    }
    return found ? wanted : nullptr;
  }

 private:
  // One wrapper per WebKit item while any caller holds it, so an item read
  // twice is the same object.
  std::shared_ptr<BackForwardListItem> wrap(WebKitBackForwardListItem* item) const {
    if (item == nullptr) return nullptr;
    // A new key starts with an empty weak pointer. An expired entry fails lock() in the same way
    // and is overwritten, even if WebKit has reused the address for another item.
    auto& known = wrappers_[item];
    if (auto existing = known.lock()) return existing;
    auto made = std::make_shared<GtkHistoryItem>(item);
    known = made;
    return made;
  }
  Items wrapAll(GList* list) const {
    Items items;
    for (GList* entry = list; entry != nullptr; entry = entry->next) {
      items.push_back(wrap(WEBKIT_BACK_FORWARD_LIST_ITEM(entry->data)));
    }
    g_list_free(list);
    // Sweeps out entries whose wrappers are gone. Those just wrapped survive because `items` still
    // holds them.
    for (auto known = wrappers_.begin(); known != wrappers_.end();) {
      known = known->second.expired() ? wrappers_.erase(known) : std::next(known);
    }
    return items;
  }

  // Borrowed from the web view without a reference, so it must not be used once the view's list is
  // gone.
  WebKitBackForwardList* list_;
  // Mutable because const queries fill it, and weak so that the cache itself keeps no item alive.
  mutable std::map<WebKitBackForwardListItem*, std::weak_ptr<GtkHistoryItem>> wrappers_;
};

}  // namespace

std::shared_ptr<BackForwardList> GtkWebView::backForwardList() const {
  if (!backForwardList_) {
    static const auto listClass =
        std::make_shared<HeadlessWebKitClass>("WKBackForwardList", std::set<std::string, std::less<>>{});
    // Created on first use and then kept, so repeated calls share one wrapper cache.
    backForwardList_ = std::make_shared<GtkHistoryList>(listClass, webkit_web_view_get_back_forward_list(view_));
  }
  return backForwardList_;
}

std::shared_ptr<Navigation> GtkWebView::goToBackForwardListItem(const std::shared_ptr<BackForwardListItem>& item) {
  // The cast holds because backForwardList() stores nothing but a GtkHistoryList. An item no
  // longer in the history returns null and starts no navigation.
  auto* native = static_cast<GtkHistoryList&>(*backForwardList()).nativeItem(item);
  if (native == nullptr) return nullptr;
  // The handle is passed to expect() before WebKit is told to move, so it is in place when the
  // load begins.
  auto navigation = expect(std::make_shared<Navigation>(URLRequest(item->url())));
  webkit_web_view_go_to_back_forward_list_item(view_, native);
  return navigation;
}

}  // namespace platform::webkitgtk
