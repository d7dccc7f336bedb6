// A WebKitGTK view's own facilities in a real web process under the private
// X server: an element's full screen, snapshots, find, editing actions, the
// context menu and the private features, none of them showing WebKitGTK's
// own UI or changing the toplevel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Gtk/GtkWindows.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Frameworks/RuntimeObjectValue.hpp"
#include "Platform/Menus/Menu.hpp"
#include "Platform/WebKit/HeadlessWebKit.hpp"
#include "Platform/WebKit/WebViewEventOverrides.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelTesting/GtkTesting.hpp"
#include "TovelTesting/PDFTesting.hpp"
#include "WebKitGtk/GtkWebView.hpp"
#include "WebKitGtk/WebKitGtkEngine.hpp"

namespace TOVEL_UNITY_ID {

using namespace platform;
using platform::testing::turnUntil;

constexpr auto webLimit = std::chrono::seconds(60);

struct FinishDelegate final : NavigationDelegate {
  int finished = 0;
  void didFinishNavigation(WebView&, const std::shared_ptr<Navigation>&) override { ++finished; }
};

/// A view (300 x 200 unless asked) filling a shown borderless window.
struct ShownView {
  explicit ShownView(const std::function<void(WebViewConfiguration&)>& configure = {}, WebViewBehavior behavior = {},
                     double width = 300, double height = 200)
      : engine(TOVEL_WEB_EXTENSIONS_DIR) {
    GList* all = gtk_window_list_toplevels();
    for (GList* link = all; link != nullptr; link = link->next) {
      auto* widget = GTK_WIDGET(link->data);
      if (gtk_widget_get_visible(widget)) shownBefore.push_back(GTK_WIDGET(g_object_ref(widget)));
    }
    g_list_free(all);
    auto configuration = engine.makeWebViewConfiguration();
    if (configure) configure(*configuration);
    view = std::dynamic_pointer_cast<webkitgtk::GtkWebView>(
        engine.makeWebView(CGRect(0, 0, width, height), configuration, behavior));
    view->setNavigationDelegate(delegate);
    window = std::make_shared<platform::Window>(CGRect(50, 50, width, height), WindowStyleMask::borderless);
    auto content = std::make_shared<View>(CGRect(0, 0, width, height));
    window->setContentView(content);
    content->addSubview(view);
    window->orderFront();
  }
  ~ShownView() {
    close();
    for (auto* widget : shownBefore) g_object_unref(widget);
  }
  ShownView(const ShownView&) = delete;
  ShownView& operator=(const ShownView&) = delete;
  void close() {
    if (window) window->close();
    window.reset();
  }

  void load(const std::string& html) {
    const int before = delegate->finished;
    view->loadData(Data::fromString(html), "text/html", "utf-8", *URL::fromString("http://localhost/"));
    EXPECT_TRUE(turnUntil([&] { return delegate->finished > before; }, webLimit));
  }

  /// The script's value as text ("" for none or an error).
  std::string evaluate(const std::string& script) {
    bool done = false;
    std::string text;
    view->evaluateJavaScript(script, [&](CFTypeRef result, std::optional<Error> error) {
      if (auto string = cfCast<CFString>(result)) text = string->string();
      if (error) text = "error: " + error->localizedDescription();
      done = true;
    });
    EXPECT_TRUE(turnUntil([&] { return done; }, webLimit)) << script;
    return text;
  }

  GtkWidget* toplevel() const {
    return gtk_widget_get_toplevel(static_cast<GtkWidget*>(view->nativeWidget().pointer));
  }

  /// The toplevels shown since the view was made, but the view's own
  /// window: what the view's facilities showed. Those shown before are not
  /// the test's: GTK keeps the 1 x 1 windows it took for a drag mapped off
  /// the screen for the next drag, whichever test dragged.
  std::vector<GtkWidget*> otherShownToplevels() const {
    std::vector<GtkWidget*> shown;
    GList* all = gtk_window_list_toplevels();
    for (GList* link = all; link != nullptr; link = link->next) {
      auto* widget = GTK_WIDGET(link->data);
      if (widget == toplevel() || !gtk_widget_get_visible(widget)) continue;
      if (std::find(shownBefore.begin(), shownBefore.end(), widget) == shownBefore.end()) shown.push_back(widget);
    }
    g_list_free(all);
    return shown;
  }

  /// The toplevels shown when the view was made (held, so that none of
  /// them passes for a later one made at its address).
  std::vector<GtkWidget*> shownBefore;
  webkitgtk::WebKitGtkRuntime engine;
  std::shared_ptr<FinishDelegate> delegate = std::make_shared<FinishDelegate>();
  std::shared_ptr<webkitgtk::GtkWebView> view;
  std::shared_ptr<platform::Window> window;
};

/// The views whose pages went full screen, each kept (its window closed)
/// until the program ends, a repeated test's as well: when such a view goes
/// with its window and its engine, the next shown view's load crashes inside
/// WebKit (not mended yet).
std::vector<std::unique_ptr<ShownView>>& keptFullscreenViews() {
  static std::vector<std::unique_ptr<ShownView>> kept;
  return kept;
}

TEST(GtkViewFullscreen, AnElementFillsTheViewTheToplevelStaysAndTheStatesFollowThePage) {
  keptFullscreenViews().push_back(
      std::make_unique<ShownView>([](WebViewConfiguration& c) { c.preferences()->setElementFullscreenEnabled(true); }));
  ShownView& f = *keptFullscreenViews().back();
  std::vector<FullscreenState> states;
  auto observation = f.view->observe("fullscreenState", NSKeyValueObservingOptionNew,
                                     [&](KeyValueObject&, const KeyValueChange&) {
                                       states.push_back(f.view->fullscreenState());
                                     });
  f.load("<body style='margin:0'><div id=box style='width:50px;height:40px;background:#f00'></div>");
  GtkAllocation before;
  gtk_widget_get_allocation(f.toplevel(), &before);

  using S = FullscreenState;
  f.evaluate("document.getElementById('box').requestFullscreen(); ''");
  ASSERT_TRUE(turnUntil([&] { return states.size() >= 2; }, webLimit));
  EXPECT_EQ(states, (std::vector<S>{S::enteringFullscreen, S::inFullscreen}));
  // The element fills the view; the window is as it was.
  EXPECT_TRUE(turnUntil([&] { return f.evaluate("String(document.fullscreenElement && document.fullscreenElement.id)") == "box"; }, webLimit));
  EXPECT_EQ(f.evaluate("String(document.getElementById('box').getBoundingClientRect().width)"), "300");
  GtkAllocation during;
  gtk_widget_get_allocation(f.toplevel(), &during);
  EXPECT_EQ(during.width, before.width);
  EXPECT_EQ(during.height, before.height);
  EXPECT_FALSE(gdk_window_get_state(gtk_widget_get_window(f.toplevel())) & GDK_WINDOW_STATE_FULLSCREEN);

  f.evaluate("document.exitFullscreen(); ''");
  ASSERT_TRUE(turnUntil([&] { return states.size() >= 4; }, webLimit));
  EXPECT_EQ(states, (std::vector<S>{S::enteringFullscreen, S::inFullscreen, S::exitingFullscreen, S::notInFullscreen}));

  // A page going in and out in a loop, faster than WebKit finishes each
  // step (it refuses some requests): each of its signals is one step in
  // order, and the view ends in the page's state.
  states.clear();
  f.evaluate(
      "(async () => { const box = document.getElementById('box'); let refused = 0;"
      "  for (let i = 0; i < 5; ++i) {"
      "    try { await box.requestFullscreen(); await document.exitFullscreen(); } catch (e) { ++refused; } }"
      "  window.loopDone = 'refused ' + refused; })(); ''");
  ASSERT_TRUE(turnUntil([&] { return !f.evaluate("window.loopDone || ''").empty(); }, webLimit));
  ASSERT_TRUE(turnUntil(
      [&] {
        return f.view->fullscreenState() == S::notInFullscreen &&
               f.evaluate("String(document.fullscreenElement)") == "null";
      },
      webLimit));
  const std::vector<S> cycle{S::enteringFullscreen, S::inFullscreen, S::exitingFullscreen, S::notInFullscreen};
  EXPECT_EQ(states.size() % 4, 0u);
  for (std::size_t i = 0; i < states.size(); ++i) EXPECT_EQ(states[i], cycle[i % 4]) << i;
  EXPECT_FALSE(gdk_window_get_state(gtk_widget_get_window(f.toplevel())) & GDK_WINDOW_STATE_FULLSCREEN);
  EXPECT_TRUE(f.otherShownToplevels().empty());
  f.close();
}

TEST(GtkViewSnapshots, ThePagesPixelsCroppedToTheRectangle) {
  ShownView f;
  f.load(
      "<body style='margin:0;background:#fff'>"
      "<div style='position:absolute;left:20px;top:10px;width:60px;height:30px;background:#00f'></div>");

  struct Taken {
    std::optional<Image> image;
    std::optional<Error> error;
  };
  const auto take = [&](std::optional<CGRect> rect) {
    std::optional<Taken> taken;
    f.view->takeSnapshot(SnapshotConfiguration{rect}, [&](std::optional<Image> image, std::optional<Error> error) {
      taken = Taken{std::move(image), std::move(error)};
    });
    EXPECT_TRUE(turnUntil([&] { return taken.has_value(); }, webLimit));
    return taken.value_or(Taken{});
  };
  const auto rgb = [](const CGImage& bitmap, std::size_t x, std::size_t y) {
    const auto* p = &bitmap.rgba()[(y * bitmap.width() + x) * 4];
    return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
  };

  // The box's corner: blue from (20, 10), white left and above.
  auto crop = take(CGRect(10, 5, 40, 20));
  ASSERT_TRUE(crop.image) << (crop.error ? crop.error->localizedDescription() : "");
  auto bitmap = crop.image->cgImage();
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->width(), 40u);
  EXPECT_EQ(bitmap->height(), 20u);
  EXPECT_EQ(rgb(*bitmap, 0, 0), 0xffffffu);
  EXPECT_EQ(rgb(*bitmap, 9, 15), 0xffffffu);
  EXPECT_EQ(rgb(*bitmap, 10, 5), 0x0000ffu);
  EXPECT_EQ(rgb(*bitmap, 39, 19), 0x0000ffu);

  auto whole = take(std::nullopt);
  ASSERT_TRUE(whole.image);
  EXPECT_EQ(whole.image->cgImage()->width(), 300u);
  EXPECT_EQ(rgb(*whole.image->cgImage(), 50, 25), 0x0000ffu);

  // A rectangle beside the view, or an empty one: an error, no image.
  for (const auto rect : {CGRect(400, 0, 10, 10), CGRect(0, 0, 0, 10)}) {
    auto none = take(rect);
    EXPECT_FALSE(none.image);
    ASSERT_TRUE(none.error);
    EXPECT_EQ(none.error->domain(), WKErrorDomain);
  }

  // The window's own pixels, as the X server shows them.
  ASSERT_TRUE(f.view->respondsToSelector("_windowSnapshotInRect:withOptions:"));
  std::shared_ptr<Image> shot;
  EXPECT_TRUE(turnUntil(
      [&] {
        auto answer = f.view->perform("_windowSnapshotInRect:withOptions:", {std::any(CGRect(10, 5, 40, 20)), std::any(std::uint32_t{0})});
        auto* image = std::any_cast<std::shared_ptr<Image>>(&answer);
        shot = image ? *image : nullptr;
        return shot && rgb(*shot->cgImage(), 10, 5) == 0x0000ffu;
      },
      webLimit));
  ASSERT_TRUE(shot);
  EXPECT_EQ(rgb(*shot->cgImage(), 0, 0), 0xffffffu);
  EXPECT_TRUE(f.otherShownToplevels().empty());
}

TEST(GtkViewEditing, FindEditingActionsAndFeaturesSwitchedAfterTheViewWasMade) {
  ShownView f;
  // A feature the runtime switches on the view's preferences after making
  // the view reaches the next page.
  auto* preferences = dynamic_cast<HeadlessWebPreferences*>(f.view->configuration()->preferences().get());
  ASSERT_NE(preferences, nullptr);
  preferences->setFeatureEnabled("RequestIdleCallbackEnabled", false);
  f.view->configuration()->preferences()->setTabFocusesLinks(true);
  EXPECT_TRUE(webkit_settings_get_enable_tabs_to_links(webkit_web_view_get_settings(f.view->webKitView())));
  f.load("<p>A haystack with one Needle in it.</p><input id=a value=hello><input id=b>");
  EXPECT_EQ(f.evaluate("typeof window.requestIdleCallback"), "undefined");

  struct Case {
    std::string text;
    FindConfiguration configuration;
    bool found;
  };
  const Case cases[] = {
      {"needle", {}, true},
      {"needle", {.caseSensitive = true}, false},
      {"Needle", {.backwards = true, .caseSensitive = true}, true},
      {"absent", {}, false},
      {"", {}, false},
  };
  for (const auto& c : cases) {
    std::optional<bool> found;
    f.view->findString(c.text, c.configuration, [&](FindResult result) { found = result.matchFound; });
    ASSERT_TRUE(turnUntil([&] { return found.has_value(); }, webLimit)) << c.text;
    EXPECT_EQ(*found, c.found) << c.text;
  }

  // Cut from one field, paste into the other, undo the paste.
  f.evaluate("document.getElementById('a').focus(); ''");
  ASSERT_TRUE(f.view->respondsToAction("selectAll:"));
  f.view->performAction("selectAll:", {});
  f.view->performAction("cut:", {});
  EXPECT_TRUE(turnUntil([&] { return f.evaluate("document.getElementById('a').value") == ""; }, webLimit));
  f.evaluate("document.getElementById('b').focus(); ''");
  f.view->performAction("paste:", {});
  EXPECT_TRUE(turnUntil([&] { return f.evaluate("document.getElementById('b').value") == "hello"; }, webLimit));
  f.view->performAction("undo:", {});
  EXPECT_TRUE(turnUntil([&] { return f.evaluate("document.getElementById('b').value") == ""; }, webLimit));
  EXPECT_TRUE(f.otherShownToplevels().empty());
}

TEST(GtkViewEditing, PasteAsPlainTextDropsTheMarkupAndDeleteRemovesTheSelection) {
  ShownView f;
  f.load("<div id=source><b>bold</b> words</div><div id=target contenteditable></div><input id=field value=gone>");
  for (const auto* action : {"pasteAsPlainText:", "delete:", "redo:"}) EXPECT_TRUE(f.view->respondsToAction(action));
  EXPECT_FALSE(f.view->respondsToAction("centerSelectionInVisibleArea:"));
  EXPECT_FALSE(f.view->respondsToAction("showDefinitionForSelection:"));

  // Copy marked-up text, paste it as plain text: no bold element arrives.
  f.evaluate("getSelection().selectAllChildren(document.getElementById('source')); ''");
  f.view->performAction("copy:", {});
  f.evaluate("document.getElementById('target').focus(); ''");
  f.view->performAction("pasteAsPlainText:", {});
  EXPECT_TRUE(turnUntil([&] { return f.evaluate("document.getElementById('target').textContent") == "bold words"; },
                        webLimit));
  EXPECT_EQ(f.evaluate("String(document.querySelectorAll('#target b').length)"), "0");

  // Delete removes the field's selected text; undo and redo follow it.
  f.evaluate("document.getElementById('field').focus(); document.getElementById('field').select(); ''");
  f.view->performAction("delete:", {});
  EXPECT_TRUE(turnUntil([&] { return f.evaluate("document.getElementById('field').value") == ""; }, webLimit));
  f.view->performAction("undo:", {});
  EXPECT_TRUE(turnUntil([&] { return f.evaluate("document.getElementById('field').value") == "gone"; }, webLimit));
  f.view->performAction("redo:", {});
  EXPECT_TRUE(turnUntil([&] { return f.evaluate("document.getElementById('field').value") == ""; }, webLimit));
}

/// The runtime's side of the context menu: records what it was offered,
/// takes the reload item out and adds an item of its own.
struct MenuOverrides final : WebViewEventOverrides {
  std::vector<std::string> offered;
  int runtimeActions = 0;
  void willOpenMenu(WebView& view, Menu& menu, const Event&, const std::function<void()>&) override {
    for (const auto& item : menu.items()) {
      if (!item->isSeparatorItem()) offered.push_back(item->identifier().empty() ? item->title() : item->identifier());
    }
    for (const auto& item : menu.items()) {
      if (item->identifier() == WKMenuItemIdentifierReload) {
        menu.removeItem(item);
        break;
      }
    }
    auto own = std::make_shared<MenuItem>("Runtime Item", "runtimeAction:");
    own->setTarget(view.Responder::shared_from_this());
    menu.addItem(own);
  }
  bool respondsToAction(std::string_view action) const override { return action == "runtimeAction:"; }
  void performAction(WebView&, std::string_view, const std::any&) override { ++runtimeActions; }
};

/// The labels of the items of the menu shown in `popup`, if it shows one.
std::vector<std::string> shownMenuLabels(GtkWidget* popup, GtkWidget** runtimeItem) {
  std::vector<std::string> labels;
  GtkWidget* menu = GTK_IS_BIN(popup) ? gtk_bin_get_child(GTK_BIN(popup)) : nullptr;
  if (menu == nullptr || !GTK_IS_MENU(menu)) return labels;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* link = children; link != nullptr; link = link->next) {
    if (!GTK_IS_MENU_ITEM(link->data) || GTK_IS_SEPARATOR_MENU_ITEM(link->data)) continue;
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(link->data));
    labels.emplace_back(label != nullptr ? label : "");
    if (labels.back() == "Runtime Item") *runtimeItem = GTK_WIDGET(link->data);
  }
  g_list_free(children);
  return labels;
}

TEST(GtkViewContextMenu, WebKitsItemsPassThroughWillOpenMenuAndOnlyWhatRemainsShows) {
  auto overrides = std::make_shared<MenuOverrides>();
  WebViewBehavior behavior;
  behavior.eventOverrides = overrides;
  ShownView f([](WebViewConfiguration& c) { c.preferences()->setDeveloperExtrasEnabled(true); }, behavior);
  f.load("<p>Some text</p>");

  // A right click on the page, as GDK hands it to the widget.
  auto* widget = static_cast<GtkWidget*>(f.view->nativeWidget().pointer);
  for (const GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* click = gdk_event_new(type);
    click->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    click->button.button = 3;
    click->button.x = 40;
    click->button.y = 30;
    click->button.time = GDK_CURRENT_TIME;
    gdk_event_set_device(click, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_main_do_event(click);
    gdk_event_free(click);
  }
  std::vector<std::string> labels;
  GtkWidget* runtimeItem = nullptr;
  ASSERT_TRUE(turnUntil(
      [&] {
        for (auto* shown : f.otherShownToplevels()) {
          labels = shownMenuLabels(shown, &runtimeItem);
          if (!labels.empty()) return true;
        }
        return false;
      },
      webLimit));

  // The engine's items came with their identifiers; reload was taken out,
  // the runtime's item shows, and nothing of WebKit's own shows beside it.
  EXPECT_NE(std::find(overrides->offered.begin(), overrides->offered.end(), WKMenuItemIdentifierReload),
            overrides->offered.end());
  EXPECT_NE(std::find(overrides->offered.begin(), overrides->offered.end(), WKMenuItemIdentifierInspectElement),
            overrides->offered.end());
  EXPECT_EQ(labels.size(), overrides->offered.size());  // one out, one in
  EXPECT_EQ(labels.back(), "Runtime Item");
  EXPECT_EQ(f.otherShownToplevels().size(), 1u);

  ASSERT_NE(runtimeItem, nullptr);
  gtk_menu_item_activate(GTK_MENU_ITEM(runtimeItem));
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(gtk_widget_get_parent(runtimeItem)));
  EXPECT_TRUE(turnUntil([&] { return overrides->runtimeActions == 1; }, webLimit));
  EXPECT_TRUE(turnUntil([&] { return f.otherShownToplevels().empty(); }, webLimit));
}

}  // namespace TOVEL_UNITY_ID

namespace TOVEL_UNITY_ID {

TEST(GtkViewInspector, ThePrivateInspectorShowsAndClosesWebKitsOwnInspector) {
  // Tall enough that WebKit lets its inspector attach into the view's window.
  ShownView f({}, {}, 800, 600);
  f.load("<p>Inspected</p>");
  ASSERT_TRUE(f.view->respondsToSelector("_inspector"));
  auto read = bridgedValue<std::shared_ptr<RuntimeObject>>(f.view->valueForKey("inspector"));
  ASSERT_TRUE(read && *read);
  auto inspector = *read;
  EXPECT_EQ(std::any_cast<std::shared_ptr<RuntimeObject>>(f.view->perform("_inspector")), inspector);
  for (const char* message : {"attach", "detach", "show", "close"}) EXPECT_TRUE(inspector->respondsToSelector(message));

  auto* settings = webkit_web_view_get_settings(f.view->webKitView());
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  auto* own = webkit_web_view_get_inspector(f.view->webKitView());
  inspector->perform("show");
  // A title asked for before WebKit opened its window is that window's.
  inspector->perform("_setWindowTitle:", {std::any(std::string("Inspecting early"))});
  EXPECT_TRUE(webkit_settings_get_enable_developer_extras(settings));
  ASSERT_TRUE(turnUntil([&] { return webkit_web_inspector_get_web_view(own) != nullptr; }, webLimit));
  // What shows is WebKit's own: its inspector in a window of WebKit's
  // (WebKit first tries to attach it into a view this tall; that is
  // declined), nothing of ours.
  ASSERT_TRUE(turnUntil([&] { return !f.otherShownToplevels().empty(); }, webLimit));
  ASSERT_EQ(f.otherShownToplevels().size(), 1u);
  EXPECT_STREQ(G_OBJECT_TYPE_NAME(f.otherShownToplevels().front()), "WebKitInspectorWindow");
  EXPECT_FALSE(webkit_web_inspector_is_attached(own));
  // What it reads is that window's.
  auto* shownWindow = GTK_WINDOW(f.otherShownToplevels().front());
  EXPECT_TRUE(turnUntil([&] { return std::string_view(gtk_window_get_title(shownWindow)) == "Inspecting early"; },
                        webLimit));
  EXPECT_TRUE(turnUntil([&] { return std::any_cast<bool>(inspector->perform("isVisible")); }, webLimit));
  inspector->perform("_setWindowTitle:", {std::any(std::string("Inspecting"))});
  EXPECT_STREQ(gtk_window_get_title(shownWindow), "Inspecting");
  EXPECT_EQ(std::any_cast<std::string>(inspector->perform("_windowTitle")), "Inspecting");
  gtk_window_present(shownWindow);
  EXPECT_TRUE(turnUntil([&] { return std::any_cast<bool>(inspector->perform("isFront")); }, webLimit));
  // Asked to attach into the view's window, it stays in WebKit's: the
  // refusal detaches it again, and only then is it checked.
  int detaches = 0;
  const gulong detachWatch = g_signal_connect(own, "detach", G_CALLBACK(+[](WebKitWebInspector*, gpointer count) {
                                                *static_cast<int*>(count) += 1;
                                                return FALSE;
                                              }),
                                              &detaches);
  inspector->perform("attach");
  EXPECT_TRUE(turnUntil([&] { return detaches > 0; }, webLimit));
  g_signal_handler_disconnect(own, detachWatch);
  EXPECT_EQ(f.otherShownToplevels().size(), 1u);
  EXPECT_FALSE(webkit_web_inspector_is_attached(own));
  EXPECT_TRUE(turnUntil([&] { return std::any_cast<bool>(inspector->perform("isVisible")); }, webLimit));
  inspector->perform("close");
  EXPECT_TRUE(turnUntil([&] { return webkit_web_inspector_get_web_view(own) == nullptr; }, webLimit));
  EXPECT_TRUE(turnUntil([&] { return f.otherShownToplevels().empty(); }, webLimit));
  EXPECT_FALSE(std::any_cast<bool>(inspector->perform("isVisible")));
  EXPECT_FALSE(std::any_cast<bool>(inspector->perform("isFront")));
  EXPECT_EQ(std::any_cast<std::string>(inspector->perform("_windowTitle")), "");
  // Closed, the view's developer extras are off again, as its preferences ask.
  EXPECT_TRUE(turnUntil([&] { return !webkit_settings_get_enable_developer_extras(settings); }, webLimit));
  EXPECT_FALSE(f.view->isInspectable());
}

// A page loading before any window holds its view lays out at the view's
// size, and a view resized before its window shows tells the page so.
TEST(GtkViewSizing, APageLaidOutBeforeItsWindowShowsHasTheViewsSize) {
  webkitgtk::WebKitGtkRuntime engine(TOVEL_WEB_EXTENSIONS_DIR);
  auto view = std::dynamic_pointer_cast<webkitgtk::GtkWebView>(
      engine.makeWebView(CGRect(0, 0, 640, 480), engine.makeWebViewConfiguration(), {}));
  ASSERT_NE(view, nullptr);
  view->loadData(Data::fromString("<script>document.addEventListener('DOMContentLoaded', () => {"
                                  "document.title = innerWidth + 'x' + innerHeight; });</script><p>Sized"),
                 "text/html", "utf-8", *URL::fromString("http://localhost/"));
  EXPECT_TRUE(turnUntil([&] { return view->title().value_or("") != ""; }, webLimit));
  EXPECT_EQ(view->title().value_or(""), "640x480");

  view->setFrameSize(CGSize(500, 300));
  // The page hears of the new size on its own time: asked again until it has.
  auto state = std::make_shared<std::pair<bool, std::string>>(true, "");
  EXPECT_TRUE(turnUntil([&] {
    if (state->first) {
      if (state->second == "500x300") return true;
      state->first = false;
      view->evaluateJavaScript("innerWidth + 'x' + innerHeight", [state](CFTypeRef result, std::optional<Error>) {
        if (auto string = cfCast<CFString>(result)) state->second = string->string();
        state->first = true;
      });
    }
    return false;
  }, webLimit)) << state->second;
}

TEST(GtkViewSnapshots, RectanglesOfAnySizeStayInsideTheViewAndAClosingWindowStillGetsItsAnswer) {
  ShownView f;
  f.load("<body style='margin:0;background:#0f0'>");
  struct Taken {
    std::optional<Image> image;
    std::optional<Error> error;
    int answers = 0;
  };
  const auto take = [&](CGRect rect) {
    auto taken = std::make_shared<Taken>();
    f.view->takeSnapshot(SnapshotConfiguration{rect}, [taken](std::optional<Image> image, std::optional<Error> error) {
      taken->image = std::move(image);
      taken->error = std::move(error);
      ++taken->answers;
    });
    return taken;
  };
  const double inf = HUGE_VAL;
  const double nan = std::nan("");
  struct Case {
    CGRect rect;
    /// The picture's size in pixels; none: an error.
    std::optional<CGSize> size;
  };
  const std::vector<Case> cases = {
      {CGRect(0, 0, 1e308, 1e308), CGSize{300, 200}},
      {CGRect(-1e308, 150, inf, 1e308), CGSize{300, 50}},
      {CGRect(-inf, -inf, inf, inf), CGSize{300, 200}},
      {CGRect(nan, 0, 10, 10), std::nullopt},
      {CGRect(0, 0, nan, 10), std::nullopt},
      {CGRect(1e308, 0, 10, 10), std::nullopt},
      {CGRect(-1e308, 0, 1e308, 10), std::nullopt},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(::testing::Message() << row.rect.origin.x << " " << row.rect.origin.y << " "
                                      << row.rect.size.width << " " << row.rect.size.height);
    auto taken = take(row.rect);
    ASSERT_TRUE(turnUntil([&] { return taken->answers > 0; }, webLimit));
    if (!row.size) {
      EXPECT_FALSE(taken->image);
      EXPECT_TRUE(taken->error);
      continue;
    }
    ASSERT_TRUE(taken->image) << (taken->error ? taken->error->localizedDescription() : "");
    ASSERT_TRUE(taken->image->cgImage());
    EXPECT_EQ(taken->image->cgImage()->width(), static_cast<std::size_t>(row.size->width));
    EXPECT_EQ(taken->image->cgImage()->height(), static_cast<std::size_t>(row.size->height));
  }

  // The window closes while the picture is on its way: one answer comes.
  auto view = f.view;  // held past its window's end, as a capture holds it
  auto late = take(CGRect(0, 0, 100, 100));
  f.close();
  ASSERT_TRUE(turnUntil([&] { return late->answers > 0; }, webLimit));
  EXPECT_EQ(late->answers, 1);
  EXPECT_NE(late->image.has_value(), late->error.has_value());
}

}  // namespace TOVEL_UNITY_ID

namespace TOVEL_UNITY_ID {

TEST(GtkViewPDF, APartOfTheDocumentPastTheViewOnAPageOfItsSize) {
  // The box is a background, which a PDF has only when backgrounds print.
  ShownView f([](WebViewConfiguration& configuration) { configuration.preferences()->setShouldPrintBackgrounds(true); });
  // A blue box far below what the view shows.
  f.load(
      "<body style='margin:0;background:#fff;height:2000px'>"
      "<div style='position:absolute;left:20px;top:1000px;width:60px;height:30px;background:#00f'></div>");
  struct Created {
    std::optional<Data> pdf;
    std::optional<Error> error;
  };
  const auto create = [&](CGRect rect) {
    std::optional<Created> created;
    f.view->createPDF(PDFConfiguration{rect, false}, [&](std::optional<Data> pdf, std::optional<Error> error) {
      created = Created{std::move(pdf), std::move(error)};
    });
    EXPECT_TRUE(turnUntil([&] { return created.has_value(); }, webLimit));
    return created.value_or(Created{});
  };

  const auto part = create(CGRect(0, 990, 100, 50));
  ASSERT_TRUE(part.pdf) << (part.error ? part.error->localizedDescription() : "");
  const std::string_view bytes(reinterpret_cast<const char*>(part.pdf->data()), part.pdf->size());
  const auto pages = platform::testing::pdfTextPages(bytes);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NEAR(pages[0].width, 100, 0.01);
  EXPECT_NEAR(pages[0].height, 50, 0.01);
  // The box: x 20 to 80, y 10 to 40 of the page (from its top).
  const auto pixels = platform::testing::pdfPagePixels(bytes, 1);
  const platform::testing::RGB blue{0, 0, 255};
  const platform::testing::RGB white{255, 255, 255};
  EXPECT_EQ(pixels.at(50, 25), blue);
  EXPECT_EQ(pixels.at(25, 12), blue);
  EXPECT_EQ(pixels.at(50, 5), white);
  EXPECT_EQ(pixels.at(10, 25), white);
  EXPECT_EQ(pixels.at(90, 45), white);

  const auto empty = create(CGRect(0, 0, 0, 10));
  EXPECT_FALSE(empty.pdf);
  ASSERT_TRUE(empty.error);
  EXPECT_EQ(empty.error->domain(), WKErrorDomain);
}

TEST(GtkViewPDF, BackgroundPrintingFollowsThePreference) {
  ShownView f;
  auto* settings = webkit_web_view_get_settings(f.view->webKitView());
  EXPECT_FALSE(webkit_settings_get_print_backgrounds(settings));
  f.view->configuration()->preferences()->setShouldPrintBackgrounds(true);
  EXPECT_TRUE(webkit_settings_get_print_backgrounds(settings));
  f.view->configuration()->preferences()->setShouldPrintBackgrounds(false);
  EXPECT_FALSE(webkit_settings_get_print_backgrounds(settings));
}

}  // namespace TOVEL_UNITY_ID
