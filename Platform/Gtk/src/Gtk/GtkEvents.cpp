#include "Gtk/GtkEvents.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "Gtk/GtkApplication.hpp"
#include "Gtk/GtkDrops.hpp"
#include "Gtk/GtkKeys.hpp"
#include "Gtk/GtkViews.hpp"
#include "Gtk/GtkWindows.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Concurrency/MainLoop.hpp"
#include "Platform/Events/EventQueue.hpp"
#include "Platform/Objects/Exception.hpp"
#include "Platform/Views/NativeWidgetView.hpp"
#include "Platform/Windowing/Window.hpp"

namespace platform::gtk {
namespace {

/// Points one step of a smooth scroll by a touchpad stands for.
constexpr double eventsPointsPerScrollStep = 10;

/// The model event a GDK event is being dispatched as, and whether a
/// native widget's own event method took it (and which widget).
struct EventsDispatch {
  EventType type;
  bool taken = false;
  GtkWidget* widget = nullptr;
};

EventsDispatch* eventsCurrentDispatch = nullptr;
std::uint64_t eventsTranslated = 0;

/// What the handler keeps between events.
struct EventsState {
  std::int64_t eventNumber = 0;
  /// Per GDK button: the click count of its last press.
  std::int64_t clickCounts[16] = {};
  /// Whether the last press went on to GTK (its double and triple clicks follow it).
  bool lastPressPassed = true;
  /// Keys held down (X key codes), to tell repeats.
  std::set<guint16> keysDown;
  /// The pointer's last position of a motion (root coordinates).
  std::optional<std::pair<double, double>> lastMotion;
  /// A touchpad scroll sequence is going on.
  bool scrolling = false;
  /// A pinch's scale so far.
  double pinchScale = 1;
};

EventsState& eventsState() {
  static EventsState state;
  return state;
}

class GtkEventQueue;
GtkEventQueue* eventsQueue = nullptr;

/// Turns the point (`x`, `y`) of GdkWindow `window` into the model window's
/// base coordinates and the screen's.
void eventsPlace(Event& event, GdkWindow* window, GdkWindow* toplevel, double x, double y, double xRoot, double yRoot) {
  for (GdkWindow* at = window; at != nullptr && at != toplevel; at = gdk_window_get_parent(at)) {
    gdk_window_coords_to_parent(at, x, y, &x, &y);
  }
  const int height = gdk_window_get_height(toplevel);
  event.locationInWindow = CGPoint{static_cast<CGFloat>(x), static_cast<CGFloat>(height - y)};
  const GdkRectangle primary = primaryMonitorArea();
  event.locationOnScreen = CGPoint{static_cast<CGFloat>(xRoot - primary.x),
                                   static_cast<CGFloat>(primary.y + primary.height - yRoot)};
}

std::int64_t eventsButtonNumber(guint button) {
  switch (button) {
    case 1: return 0;
    case 3: return 1;
    case 2: return 2;
    default: return button >= 8 ? static_cast<std::int64_t>(button) - 5 : static_cast<std::int64_t>(button);
  }
}

EventType eventsButtonType(guint button, bool down) {
  if (button == 1) return down ? EventType::leftMouseDown : EventType::leftMouseUp;
  if (button == 3) return down ? EventType::rightMouseDown : EventType::rightMouseUp;
  return down ? EventType::otherMouseDown : EventType::otherMouseUp;
}

/// The click count of the press `event`: GDK queues its double or triple
/// click right behind it.
std::int64_t eventsClickCount(const GdkEventButton& event) {
  GdkEvent* next = gdk_event_peek();
  std::int64_t count = 1;
  if (next != nullptr) {
    if (next->any.window == event.window && next->button.button == event.button) {
      if (next->type == GDK_2BUTTON_PRESS) count = 2;
      if (next->type == GDK_3BUTTON_PRESS) count = 3;
    }
    gdk_event_free(next);
  }
  return count;
}

/// The model event for the GDK input event `gdkEvent` of model window
/// `window` (whose GtkWindow is `toplevel`), or none.
std::optional<Event> eventsTranslate(const GdkEvent* gdkEvent, const Window& window, GtkWidget* toplevel) {
  auto& state = eventsState();
  GdkWindow* top = gtk_widget_get_window(toplevel);
  Event event;
  event.windowNumber = window.windowNumber();
  event.timestamp = gdk_event_get_time(gdkEvent) / 1000.0;
  switch (gdkEvent->type) {
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE: {
      const GdkEventButton& button = gdkEvent->button;
      const bool down = gdkEvent->type == GDK_BUTTON_PRESS;
      event.type = eventsButtonType(button.button, down);
      event.buttonNumber = eventsButtonNumber(button.button);
      event.modifierFlags = modifierFlagsForState(button.state);
      const std::size_t slot = std::min<std::size_t>(button.button, 15);
      if (down) {
        ++state.eventNumber;
        state.clickCounts[slot] = eventsClickCount(button);
      }
      event.clickCount = state.clickCounts[slot];
      event.eventNumber = state.eventNumber;
      event.pressure = down ? 1.0F : 0.0F;
      eventsPlace(event, button.window, top, button.x, button.y, button.x_root, button.y_root);
      state.lastMotion = std::make_pair(button.x_root, button.y_root);
      return event;
    }
    case GDK_MOTION_NOTIFY: {
      const GdkEventMotion& motion = gdkEvent->motion;
      if ((motion.state & GDK_BUTTON1_MASK) != 0) {
        event.type = EventType::leftMouseDragged;
      } else if ((motion.state & GDK_BUTTON3_MASK) != 0) {
        event.type = EventType::rightMouseDragged;
        event.buttonNumber = 1;
      } else if ((motion.state & (GDK_BUTTON2_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK)) != 0) {
        event.type = EventType::otherMouseDragged;
        event.buttonNumber = 2;
      } else {
        event.type = EventType::mouseMoved;
      }
      if (event.type != EventType::mouseMoved) event.eventNumber = state.eventNumber;
      event.modifierFlags = modifierFlagsForState(motion.state);
      eventsPlace(event, motion.window, top, motion.x, motion.y, motion.x_root, motion.y_root);
      if (state.lastMotion) {
        event.deltaX = static_cast<CGFloat>(motion.x_root - state.lastMotion->first);
        event.deltaY = static_cast<CGFloat>(motion.y_root - state.lastMotion->second);
      }
      state.lastMotion = std::make_pair(motion.x_root, motion.y_root);
      return event;
    }
    case GDK_ENTER_NOTIFY:
    case GDK_LEAVE_NOTIFY: {
      const GdkEventCrossing& crossing = gdkEvent->crossing;
      if (crossing.mode != GDK_CROSSING_NORMAL) return std::nullopt;
      // The pointer enters or leaves the window as a whole, not one of the
      // GdkWindows inside it.
      constexpr const char* insideKey = "tovel-pointer-inside";
      const bool wasInside = g_object_get_data(G_OBJECT(toplevel), insideKey) != nullptr;
      bool inside = wasInside;
      if (gdkEvent->type == GDK_ENTER_NOTIFY) {
        inside = true;
      } else if (crossing.detail != GDK_NOTIFY_INFERIOR) {
        int originX = 0;
        int originY = 0;
        gdk_window_get_origin(top, &originX, &originY);
        const double x = crossing.x_root - originX;
        const double y = crossing.y_root - originY;
        inside = x >= 0 && y >= 0 && x < gdk_window_get_width(top) && y < gdk_window_get_height(top);
      }
      if (inside == wasInside) return std::nullopt;
      g_object_set_data(G_OBJECT(toplevel), insideKey, inside ? GINT_TO_POINTER(1) : nullptr);
      event.type = inside ? EventType::mouseEntered : EventType::mouseExited;
      event.modifierFlags = modifierFlagsForState(crossing.state);
      eventsPlace(event, crossing.window, top, crossing.x, crossing.y, crossing.x_root, crossing.y_root);
      return event;
    }
    case GDK_SCROLL: {
      const GdkEventScroll& scroll = gdkEvent->scroll;
      event.type = EventType::scrollWheel;
      event.modifierFlags = modifierFlagsForState(scroll.state);
      eventsPlace(event, scroll.window, top, scroll.x, scroll.y, scroll.x_root, scroll.y_root);
      double dx = 0;
      double dy = 0;
      switch (scroll.direction) {
        case GDK_SCROLL_UP: dy = -1; break;
        case GDK_SCROLL_DOWN: dy = 1; break;
        case GDK_SCROLL_LEFT: dx = -1; break;
        case GDK_SCROLL_RIGHT: dx = 1; break;
        case GDK_SCROLL_SMOOTH: gdk_event_get_scroll_deltas(gdkEvent, &dx, &dy); break;
      }
      GdkDevice* source = gdk_event_get_source_device(gdkEvent);
      const bool precise = scroll.direction == GDK_SCROLL_SMOOTH && source != nullptr &&
                           (gdk_device_get_source(source) == GDK_SOURCE_TOUCHPAD ||
                            gdk_device_get_source(source) == GDK_SOURCE_TRACKPOINT);
      // The model's deltas are how far the content moves: down and right
      // are positive, the opposite of GDK's.
      const double scale = precise ? eventsPointsPerScrollStep : 1;
      event.scrollingDeltaX = static_cast<CGFloat>(-dx * scale);
      event.scrollingDeltaY = static_cast<CGFloat>(-dy * scale);
      event.deltaX = static_cast<CGFloat>(-dx);
      event.deltaY = static_cast<CGFloat>(-dy);
      event.hasPreciseScrollingDeltas = precise;
      if (precise) {
        if (gdk_event_is_scroll_stop_event(gdkEvent) != FALSE) {
          event.phase = EventPhase::ended;
          state.scrolling = false;
        } else {
          event.phase = state.scrolling ? EventPhase::changed : EventPhase::began;
          state.scrolling = true;
        }
      }
      return event;
    }
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE: {
      const GdkEventKey& key = gdkEvent->key;
      const bool down = gdkEvent->type == GDK_KEY_PRESS;
      event.keyCode = keyCodeForKey(key.hardware_keycode, key.keyval);
      ModifierFlags flags = modifierFlagsForState(key.state);
      if (const auto modifier = modifierOfKeyval(key.keyval)) {
        // The flags after the change: the key's own flag comes or goes.
        event.type = EventType::flagsChanged;
        if (*modifier == ModifierFlags::capsLock) {
          if (down) flags = contains(flags, ModifierFlags::capsLock) ? flags & ~ModifierFlags::capsLock
                                                                      : flags | ModifierFlags::capsLock;
        } else {
          flags = down ? flags | *modifier : flags & ~*modifier;
        }
        event.modifierFlags = flags;
        if (down) {
          state.keysDown.insert(key.hardware_keycode);
        } else {
          state.keysDown.erase(key.hardware_keycode);
        }
        return event;
      }
      event.type = down ? EventType::keyDown : EventType::keyUp;
      event.modifierFlags = flags | keyFlagsForKey(key.hardware_keycode, key.keyval);
      event.characters = charactersForKeyval(key.keyval);
      // Without modifiers but Shift and Caps Lock, in the event's layout.
      guint plain = key.keyval;
      GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(key.window));
      gdk_keymap_translate_keyboard_state(keymap, key.hardware_keycode,
                                          static_cast<GdkModifierType>(key.state & (GDK_SHIFT_MASK | GDK_LOCK_MASK)),
                                          key.group, &plain, nullptr, nullptr, nullptr);
      event.charactersIgnoringModifiers = charactersForKeyval(plain);
      if (down) {
        event.isARepeat = !state.keysDown.insert(key.hardware_keycode).second;
      } else {
        state.keysDown.erase(key.hardware_keycode);
      }
      return event;
    }
    case GDK_TOUCHPAD_PINCH: {
      const GdkEventTouchpadPinch& pinch = gdkEvent->touchpad_pinch;
      event.type = EventType::magnify;
      event.modifierFlags = modifierFlagsForState(pinch.state);
      eventsPlace(event, pinch.window, top, pinch.x, pinch.y, pinch.x_root, pinch.y_root);
      switch (pinch.phase) {
        case GDK_TOUCHPAD_GESTURE_PHASE_BEGIN:
          event.phase = EventPhase::began;
          state.pinchScale = 1;
          break;
        case GDK_TOUCHPAD_GESTURE_PHASE_UPDATE: event.phase = EventPhase::changed; break;
        case GDK_TOUCHPAD_GESTURE_PHASE_END: event.phase = EventPhase::ended; break;
        case GDK_TOUCHPAD_GESTURE_PHASE_CANCEL: event.phase = EventPhase::cancelled; break;
      }
      if (pinch.phase == GDK_TOUCHPAD_GESTURE_PHASE_UPDATE || pinch.phase == GDK_TOUCHPAD_GESTURE_PHASE_END) {
        // GDK tells the scale since the pinch began; the model the change.
        event.magnification = static_cast<CGFloat>(pinch.scale - state.pinchScale);
        state.pinchScale = pinch.scale;
      }
      return event;
    }
    default:
      return std::nullopt;
  }
}

/// Sends `event` through the application, telling whether a native
/// widget's own event method took it.
EventsDispatch eventsSend(const Event& event) {
  EventsDispatch dispatch{event.type};
  EventsDispatch* outer = std::exchange(eventsCurrentDispatch, &dispatch);
  struct Restore {
    EventsDispatch* outer;
    ~Restore() { eventsCurrentDispatch = outer; }
  } restore{outer};
  Application::shared()->sendEvent(event);
  return dispatch;
}

/// The buttons and modifier keys the pointer's seat holds now (0 without a
/// display).
guint eventsPointerState() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || displayLost()) return 0;
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  GdkWindow* root = gdk_get_default_root_window();
  if (pointer == nullptr || root == nullptr) return 0;
  GdkModifierType state{};
  gdk_device_get_state(pointer, root, nullptr, &state);
  return static_cast<guint>(state);
}

/// The queue: GTK's input waits here while a tracking loop runs.
class GtkEventQueue final : public EventQueue {
 public:
  GtkEventQueue() : gtkThread_(std::this_thread::get_id()) { eventsQueue = this; }
  ~GtkEventQueue() override {
    if (eventsQueue == this) eventsQueue = nullptr;
  }

  std::optional<Event> nextEvent(EventMask mask, Date until, std::string_view mode, bool dequeue) override {
    if (mode.empty()) {
      Exception::raise(std::string(NSInvalidArgumentException), "An event is waited for in a run-loop mode");
    }
    if (auto found = take(mask, dequeue)) return found;
    if (!MainActor::isMainThread()) return std::nullopt;
    ++tracking_;
    struct Leave {
      GtkEventQueue& queue;
      ~Leave() {
        if (--queue.tracking_ == 0) queue.scheduleDelivery();
      }
    } leave{*this};
    // Waits at least one turn of the context, so that a loop polling with a
    // time gone by still sees the input that is ready.
    bool turned = false;
    const auto seconds = std::clamp(until.timeIntervalSinceReferenceDate() - Date::now().timeIntervalSinceReferenceDate(),
                                    0.0, 86400.0 * 365);
    const auto limit = std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000) + 1);
    MainLoop::current().runUntil(
        [&] {
          if (matches(mask)) return true;
          if (!turned) {
            turned = true;
            return false;
          }
          return Date::now() >= until;
        },
        limit);
    return take(mask, dequeue);
  }

  void postEvent(const Event& event, bool atStart) override {
    {
      std::lock_guard lock(mutex_);
      if (atStart) {
        queue_.push_front(event);
      } else {
        queue_.push_back(event);
      }
    }
    scheduleDelivery();
  }

  CGPoint mouseLocation() const override {
    return pointerScreenLocation();
  }

  std::uint64_t pressedMouseButtons() const override {
    const guint state = eventsPointerState();
    std::uint64_t mask = 0;
    if ((state & GDK_BUTTON1_MASK) != 0) mask |= 1U << 0;
    if ((state & GDK_BUTTON3_MASK) != 0) mask |= 1U << 1;
    if ((state & GDK_BUTTON2_MASK) != 0) mask |= 1U << 2;
    if ((state & GDK_BUTTON4_MASK) != 0) mask |= 1U << 3;
    if ((state & GDK_BUTTON5_MASK) != 0) mask |= 1U << 4;
    return mask;
  }

  ModifierFlags modifierFlags() const override { return modifierFlagsForState(eventsPointerState()); }
  // The desktop's setting, in milliseconds; read on the thread GTK lives on,
  // the one that made the queue (anywhere else the default half second).
  double doubleClickInterval() const override {
    GtkSettings* settings = std::this_thread::get_id() == gtkThread_ ? gtk_settings_get_default() : nullptr;
    if (settings == nullptr) return EventQueue::doubleClickInterval();
    gint milliseconds = 0;
    g_object_get(settings, "gtk-double-click-time", &milliseconds, nullptr);
    return milliseconds > 0 ? milliseconds / 1000.0 : EventQueue::doubleClickInterval();
  }

  bool tracking() const { return tracking_ > 0; }

  /// Queues input that arrived while a tracking loop waits.
  void queue(const Event& event) {
    std::lock_guard lock(mutex_);
    queue_.push_back(event);
  }

  /// Dispatches what is queued, oldest first, while no loop waits.
  void deliver() {
    while (tracking_ == 0) {
      std::optional<Event> next;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return;
        next = std::move(queue_.front());
        queue_.pop_front();
      }
      eventsSend(*next);
    }
  }

 private:
  std::thread::id gtkThread_;
  bool matches(EventMask mask) const {
    std::lock_guard lock(mutex_);
    return std::ranges::any_of(queue_, [mask](const Event& event) { return contains(mask, event.type); });
  }

  std::optional<Event> take(EventMask mask, bool dequeue) {
    std::lock_guard lock(mutex_);
    auto found = std::ranges::find_if(queue_, [mask](const Event& event) { return contains(mask, event.type); });
    if (found == queue_.end()) return std::nullopt;
    Event event = *found;
    if (dequeue) queue_.erase(found);
    return event;
  }

  void scheduleDelivery() {
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty() || deliveryScheduled_) return;
      deliveryScheduled_ = true;
    }
    DispatchQueue::main().async([] {
      if (eventsQueue == nullptr) return;
      {
        std::lock_guard lock(eventsQueue->mutex_);
        eventsQueue->deliveryScheduled_ = false;
      }
      eventsQueue->deliver();
    });
  }

  mutable std::mutex mutex_;
  std::deque<Event> queue_;
  bool deliveryScheduled_ = false;
  int tracking_ = 0;
};

bool eventsIsInput(GdkEventType type) {
  switch (type) {
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_MOTION_NOTIFY:
    case GDK_ENTER_NOTIFY:
    case GDK_LEAVE_NOTIFY:
    case GDK_SCROLL:
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
    case GDK_TOUCHPAD_PINCH: return true;
    default: return false;
  }
}

/// Whether GTK gets `gdkEvent` (see the header): the model sees our
/// windows' input first.
bool eventsPassOn(GdkEvent* gdkEvent) {
  if (!eventsIsInput(gdkEvent->type) || gdkEvent->any.window == nullptr || displayLost()) return true;
  GdkWindow* toplevel = gdk_window_get_toplevel(gdkEvent->any.window);
  gpointer topData = nullptr;
  gdk_window_get_user_data(toplevel, &topData);
  if (topData == nullptr || !GTK_IS_WINDOW(topData)) return true;
  GtkWidget* top = GTK_WIDGET(topData);
  auto window = modelWindowFor(GTK_WINDOW(top));
  if (!window) return true;
  const bool key = gdkEvent->type == GDK_KEY_PRESS || gdkEvent->type == GDK_KEY_RELEASE;
  const bool crossing = gdkEvent->type == GDK_ENTER_NOTIFY || gdkEvent->type == GDK_LEAVE_NOTIFY;
  GtkWidget* target = nullptr;
  if (crossing) {
    // Told for the window as a whole, whichever of its GdkWindows it names.
  } else if (key) {
    target = gtk_window_get_focus(GTK_WINDOW(top));
  } else {
    gpointer targetData = nullptr;
    gdk_window_get_user_data(gdkEvent->any.window, &targetData);
    target = static_cast<GtkWidget*>(targetData);
    // GTK's own parts of the window (a menu bar, say) are GTK's alone; the
    // rest is the views' (the window itself gets what no view's GdkWindow
    // asks for).
    if (target == nullptr || (target != top && !inViewContainer(target))) return true;
  }
  auto& state = eventsState();
  if (gdkEvent->type == GDK_2BUTTON_PRESS || gdkEvent->type == GDK_3BUTTON_PRESS) return state.lastPressPassed;
  std::optional<Event> event = eventsTranslate(gdkEvent, *window, top);
  if (!event) return true;
  ++eventsTranslated;
  if (eventsQueue != nullptr && eventsQueue->tracking()) {
    // A tracking loop takes the input from the queue.
    eventsQueue->queue(*event);
    return crossing;
  }
  if (eventsQueue != nullptr) eventsQueue->deliver();  // what waited goes first
  const EventsDispatch dispatch = eventsSend(*event);
  if (crossing) return true;
  GtkWidget* native = target != nullptr ? nativeWidgetContaining(target) : nullptr;
  bool pass = true;
  if (key) {
    if (dispatch.taken) {
      // The view the model gave the key to shows the widget: it gets GTK's focus.
      if (gtk_window_get_focus(GTK_WINDOW(top)) != dispatch.widget && gtk_widget_get_can_focus(dispatch.widget)) {
        gtk_widget_grab_focus(dispatch.widget);
      }
      GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(top));
      pass = focus != nullptr && (focus == dispatch.widget || gtk_widget_is_ancestor(focus, dispatch.widget) != FALSE);
    } else {
      pass = native == nullptr;
    }
  } else if (native != nullptr) {
    pass = dispatch.taken && dispatch.widget == native;
  }
  if (gdkEvent->type == GDK_BUTTON_PRESS) state.lastPressPassed = pass;
  return pass;
}

void eventsHandle(GdkEvent* event, gpointer) {
  if (eventsPassOn(event)) gtk_main_do_event(event);
}

}  // namespace

void installGtkEvents() {
  EventQueue::install(std::make_shared<GtkEventQueue>());
  gdk_event_handler_set(eventsHandle, nullptr, nullptr);
}

void attachGtkEvents(GtkWidget* window, GtkWidget* content) {
  constexpr int wanted = GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                         GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK |
                         GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK | GDK_TOUCHPAD_GESTURE_MASK;
  gtk_widget_add_events(window, wanted);
  if (content != nullptr && GTK_IS_BIN(content)) {
    // The container's main child (the layout holding the widgets) is where
    // the pointer is over the views.
    if (GtkWidget* layout = gtk_bin_get_child(GTK_BIN(content))) gtk_widget_add_events(layout, wanted);
  }
  attachGtkDrops(window);
}

bool eventReachedNativeWidget(NativeWidgetView& view, const Event& event) {
  EventsDispatch* dispatch = eventsCurrentDispatch;
  if (dispatch == nullptr || dispatch->taken || dispatch->type != event.type) return false;
  auto* widget = static_cast<GtkWidget*>(view.nativeWidget().pointer);
  if (widget == nullptr) return false;
  dispatch->taken = true;
  dispatch->widget = widget;
  return true;
}

std::uint64_t translatedEventCount() { return eventsTranslated; }

}  // namespace platform::gtk
