#pragma once
// The desktop suite's view of a running app, from outside its process:
// Xlib and XTest on the test's own connection to the private X server, a
// second X client for the clipboard, and the fixture app's control channel
// (testing/DesktopFixture: its page and its backend call the native methods
// a test names, and every event the runtime sends them comes back here).
//
// Every wait is for the effect, with a generous limit (CI machines are
// loaded), never for a fixed time.

// Boost.JSON before Xlib, whose macros (Bool, Status, None) would break it.
#include <boost/json.hpp>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TovelTesting/Polling.hpp"

namespace platform::testing::desktop {

using namespace std::chrono_literals;

/// The limit of one wait for an effect on the desktop.
inline constexpr std::chrono::milliseconds effectLimit = 60s;

// ---------------------------------------------------------------------------
// X: windows and their properties as the window manager and a pager see them.

/// A connection of its own to the display named by DISPLAY.
class XConnection {
 public:
  /// To the display `name` (":<number>"); the one DISPLAY names without it.
  explicit XConnection(const char* name = nullptr) : display_(XOpenDisplay(name)) {
    if (display_ == nullptr) throw std::runtime_error("no X display (DISPLAY is not set or not reachable)");
    // The app's windows come and go while we look at them: a request about
    // one that has just gone fails (BadWindow) and reads as nothing.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~XConnection() {
    if (clock_ != None) XDestroyWindow(display_, clock_);
    XCloseDisplay(display_);
  }
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  Display* get() const { return display_; }
  Window root() const { return DefaultRootWindow(display_); }
  Atom atom(const char* name) const { return XInternAtom(display_, name, False); }
  std::string atomName(Atom atom) const {
    char* name = XGetAtomName(display_, atom);
    std::string text = name != nullptr ? name : "";
    if (name != nullptr) XFree(name);
    return text;
  }

  /// The 32-bit items of property `name` of `window` (CARDINAL, WINDOW, ATOM).
  std::vector<unsigned long> longs(Window window, const char* name) const {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> items;
    const bool found = XGetWindowProperty(display_, window, atom(name), 0, 4096, False, AnyPropertyType, &type,
                                          &format, &count, &after, &data) == Success;
    if (found && data != nullptr && format == 32) {
      const auto* values = reinterpret_cast<const unsigned long*>(data);
      items.assign(values, values + count);
    }
    if (data != nullptr) XFree(data);
    return items;
  }

  /// The text of property `name` (UTF8_STRING or STRING); none when absent.
  std::optional<std::string> text(Window window, const char* name) const {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::string> value;
    const bool found = XGetWindowProperty(display_, window, atom(name), 0, 65536, False, AnyPropertyType, &type,
                                          &format, &count, &after, &data) == Success;
    if (found && data != nullptr && format == 8) value = std::string(reinterpret_cast<const char*>(data), count);
    if (data != nullptr) XFree(data);
    return value;
  }

  /// The names of the atoms in property `name` (e.g. _NET_WM_STATE).
  std::vector<std::string> atomNames(Window window, const char* name) const {
    std::vector<std::string> names;
    for (const unsigned long item : longs(window, name)) names.push_back(atomName(static_cast<Atom>(item)));
    return names;
  }

  bool hasAtom(Window window, const char* property, const char* wanted) const {
    for (const std::string& name : atomNames(window, property)) {
      if (name == wanted) return true;
    }
    return false;
  }

  /// The managed windows, oldest first (_NET_CLIENT_LIST of the root).
  std::vector<Window> clientList() const {
    std::vector<Window> windows;
    for (const unsigned long item : longs(root(), "_NET_CLIENT_LIST")) windows.push_back(static_cast<Window>(item));
    return windows;
  }

  std::optional<long> pidOf(Window window) const {
    const auto items = longs(window, "_NET_WM_PID");
    if (items.empty()) return std::nullopt;
    return static_cast<long>(items.front());
  }

  std::optional<Window> transientFor(Window window) const {
    Window owner = None;
    if (XGetTransientForHint(display_, window, &owner) == 0 || owner == None) return std::nullopt;
    return owner;
  }

  std::optional<Window> activeWindow() const {
    const auto items = longs(root(), "_NET_ACTIVE_WINDOW");
    if (items.empty() || items.front() == 0) return std::nullopt;
    return static_cast<Window>(items.front());
  }

  bool isViewable(Window window) const {
    XWindowAttributes attributes;
    const Status status = XGetWindowAttributes(display_, window, &attributes);
    return status != 0 && attributes.map_state == IsViewable;
  }

  struct Rectangle {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rectangle&) const = default;
  };

  /// The client area of `window` on the root, in pixels.
  Rectangle clientGeometry(Window window) const {
    Window rootWindow = None, child = None;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    XGetGeometry(display_, window, &rootWindow, &x, &y, &width, &height, &border, &depth);
    XTranslateCoordinates(display_, window, root(), 0, 0, &x, &y, &child);
    return {x, y, static_cast<int>(width), static_cast<int>(height)};
  }

  /// The window with the manager's frame around it (_NET_FRAME_EXTENTS:
  /// left, right, top, bottom).
  Rectangle frameGeometry(Window window) const {
    Rectangle client = clientGeometry(window);
    const auto extents = longs(window, "_NET_FRAME_EXTENTS");
    if (extents.size() != 4) return client;
    const int left = static_cast<int>(extents[0]), right = static_cast<int>(extents[1]);
    const int top = static_cast<int>(extents[2]), bottom = static_cast<int>(extents[3]);
    return {client.x - left, client.y - top, client.width + left + right, client.height + top + bottom};
  }

  /// The managed, viewable windows of process `pid`.
  std::vector<Window> windowsOf(long pid) const {
    std::vector<Window> found;
    for (const Window window : clientList()) {
      if (pidOf(window) == pid && isViewable(window)) found.push_back(window);
    }
    return found;
  }

  /// The managed window of process `pid` named `title` (_NET_WM_NAME), once it shows.
  std::optional<Window> waitForWindow(long pid, const std::string& title,
                                      std::chrono::milliseconds limit = effectLimit) const {
    std::optional<Window> found;
    eventually(
        [&] {
          for (const Window window : windowsOf(pid)) {
            if (text(window, "_NET_WM_NAME") == title) found = window;
          }
          return found.has_value();
        },
        limit);
    return found;
  }

  /// A viewable window of `pid` transient for `owner` (a dialog of it), once it shows.
  std::optional<Window> waitForTransient(long pid, Window owner, std::chrono::milliseconds limit = effectLimit) const {
    std::optional<Window> found;
    eventually(
        [&] {
          for (const Window window : windowsOf(pid)) {
            if (transientFor(window) == owner) found = window;
          }
          return found.has_value();
        },
        limit);
    return found;
  }

  /// The pop-up menus of process `pid` on the screen now (GTK's menus are
  /// override-redirect windows of type _NET_WM_WINDOW_TYPE_POPUP_MENU), in
  /// stacking order, the top one last.
  std::vector<Window> popupMenusOf(long pid) const {
    std::vector<Window> found;
    Window rootWindow = None, parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display_, root(), &rootWindow, &parent, &children, &count) == 0) return found;
    for (unsigned index = 0; index < count; ++index) {
      const Window window = children[index];
      if (pidOf(window) == pid && isViewable(window) &&
          hasAtom(window, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_POPUP_MENU")) {
        found.push_back(window);
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  /// The viewable windows of process `pid`, for a failure's message: the
  /// managed ones, then the override-redirect ones (menus, pop-ups), each
  /// with its id, _NET_WM_WINDOW_TYPE and _NET_WM_NAME.
  std::string describeWindowsOf(long pid) const {
    std::vector<Window> windows = clientList();
    Window rootWindow = None, parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display_, root(), &rootWindow, &parent, &children, &count) != 0) {
      for (unsigned index = 0; index < count; ++index) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display_, children[index], &attributes) != 0 && attributes.override_redirect) {
          windows.push_back(children[index]);
        }
      }
    }
    if (children != nullptr) XFree(children);
    std::string found;
    for (const Window window : windows) {
      if (pidOf(window) != pid || !isViewable(window)) continue;
      char id[32];
      std::snprintf(id, sizeof id, "0x%lx", window);
      found += std::string(found.empty() ? "" : "; ") + id;
      for (const std::string& type : atomNames(window, "_NET_WM_WINDOW_TYPE")) found += " " + type;
      if (const auto name = text(window, "_NET_WM_NAME")) found += " \"" + *name + "\"";
    }
    return found.empty() ? "(none)" : found;
  }

  /// Closes the pop-up menus of process `pid` that are open, one level at a
  /// time with Escape (the menus hold the keyboard), as a user would; whether
  /// none is left.
  bool closePopupMenusOf(long pid, std::chrono::milliseconds limit = effectLimit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (std::size_t open = popupMenusOf(pid).size(); open > 0; open = popupMenusOf(pid).size()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return false;
      pressChord("Escape");
      eventually([&] { return popupMenusOf(pid).size() < open; }, left);
    }
    return true;
  }

  /// The X server's clock now (the timestamp of a property change on a
  /// window of our own), in milliseconds; it wraps at 32 bits.
  Time serverTime() {
    if (clock_ == None) {
      XSetWindowAttributes attributes{};
      clock_ = XCreateWindow(display_, root(), 0, 0, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent, 0,
                             &attributes);
      XSelectInput(display_, clock_, PropertyChangeMask);
    }
    XChangeProperty(display_, clock_, atom("TOVEL_DESKTOP_CLOCK"), XA_STRING, 8, PropModeReplace, nullptr, 0);
    XEvent event;
    XWindowEvent(display_, clock_, PropertyChangeMask, &event);
    return event.xproperty.time;
  }

  /// Waits until the X server's clock is more than `milliseconds` past
  /// `since` (a `serverTime()`): the events we send after it carry later times.
  bool waitForServerTimePast(Time since, unsigned milliseconds, std::chrono::milliseconds limit = effectLimit) {
    return eventually([&] { return static_cast<std::uint32_t>(serverTime() - since) > milliseconds; }, limit);
  }

  /// Waits until the manager has given `window` the focus (_NET_ACTIVE_WINDOW).
  bool waitUntilActive(Window window, std::chrono::milliseconds limit = effectLimit) const {
    return eventually([&] { return activeWindow() == window; }, limit);
  }

  /// Asks the window manager to close `window`, as a pager or its close
  /// button would (_NET_CLOSE_WINDOW).
  void requestClose(Window window) const {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atom("_NET_CLOSE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2;  // a pager
    XSendEvent(display_, root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display_);
  }

  /// Asks the window manager to activate `window` (_NET_ACTIVE_WINDOW), as a pager would.
  void activate(Window window) const {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atom("_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display_);
  }

  // XTest: the user's keys and clicks.

  /// Presses and releases a chord such as "Control+Alt+k" or "Return"
  /// (X keysym names joined by "+", the modifiers first).
  void pressChord(const std::string& chord) const {
    std::vector<KeyCode> codes;
    std::size_t start = 0;
    while (start <= chord.size()) {
      const std::size_t end = chord.find('+', start);
      const std::string name = chord.substr(start, end == std::string::npos ? std::string::npos : end - start);
      std::string keysymName = name;
      if (name == "Control" || name == "Ctrl") keysymName = "Control_L";
      if (name == "Alt") keysymName = "Alt_L";
      if (name == "Shift") keysymName = "Shift_L";
      if (name == "Super") keysymName = "Super_L";
      const KeySym keysym = XStringToKeysym(keysymName.c_str());
      if (keysym == NoSymbol) throw std::runtime_error("no key named " + name);
      codes.push_back(XKeysymToKeycode(display_, keysym));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    for (const KeyCode code : codes) XTestFakeKeyEvent(display_, code, True, CurrentTime);
    for (auto code = codes.rbegin(); code != codes.rend(); ++code) XTestFakeKeyEvent(display_, *code, False, CurrentTime);
    XSync(display_, False);
  }

  /// Types `text` (letters, digits and the characters with keysyms of their
  /// own names, one key each; capitals with Shift).
  void type(const std::string& text) const {
    for (const char c : text) {
      std::string name(1, c);
      if (c == '/') name = "slash";
      if (c == '.') name = "period";
      if (c == '-') name = "minus";
      if (c == '_') name = "Shift+underscore";
      if (c == ' ') name = "space";
      if (c >= 'A' && c <= 'Z') name = "Shift+" + name;
      pressChord(name);
    }
  }

  void moveTo(int x, int y) const {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
  }

  /// A click of `button` at (x, y) on the root.
  void click(int x, int y, unsigned button = 1) const {
    moveTo(x, y);
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    XSync(display_, False);
  }

 private:
  Display* display_;
  /// A window of ours whose property changes read the server's clock.
  Window clock_ = None;
};

// ---------------------------------------------------------------------------
// The clipboard as another program sees it: a second X client.

/// Owns the CLIPBOARD selection on a connection of its own, offering each
/// target of `offers` (name -> bytes) until it is destroyed or another
/// client takes the selection.
class ClipboardOwner {
 public:
  explicit ClipboardOwner(std::map<std::string, std::string> offers) : offers_(std::move(offers)) {
    XSetWindowAttributes attributes{};
    window_ = XCreateWindow(x_.get(), x_.root(), 0, 0, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent, 0,
                            &attributes);
    XSelectInput(x_.get(), window_, PropertyChangeMask);
    // A timestamp for the ownership: a property change on our own window.
    XChangeProperty(x_.get(), window_, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>("clipboard"), 9);
    XEvent event;
    XWindowEvent(x_.get(), window_, PropertyChangeMask, &event);
    XSetSelectionOwner(x_.get(), x_.atom("CLIPBOARD"), window_, event.xproperty.time);
    if (XGetSelectionOwner(x_.get(), x_.atom("CLIPBOARD")) != window_) {
      throw std::runtime_error("could not own the clipboard");
    }
    XFlush(x_.get());
    serving_ = std::thread([this] { serve(); });
  }
  ~ClipboardOwner() {
    stopping_ = true;
    serving_.join();
    XDestroyWindow(x_.get(), window_);
  }
  ClipboardOwner(const ClipboardOwner&) = delete;
  ClipboardOwner& operator=(const ClipboardOwner&) = delete;

  /// Whether we still own it (another client took it once the app wrote).
  bool owns() const { return !lost_; }

 private:
  void serve() {
    const int descriptor = ConnectionNumber(x_.get());
    while (!stopping_) {
      while (XPending(x_.get()) > 0) {
        XEvent event;
        XNextEvent(x_.get(), &event);
        if (event.type == SelectionClear) lost_ = true;
        if (event.type == SelectionRequest) answer(event.xselectionrequest);
      }
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(descriptor, &readable);
      timeval wait{0, 20000};
      select(descriptor + 1, &readable, nullptr, nullptr, &wait);
    }
  }

  void answer(const XSelectionRequestEvent& request) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;
    const Atom property = request.property != None ? request.property : request.target;
    const std::string target = x_.atomName(request.target);
    if (target == "TARGETS") {
      std::vector<Atom> targets{x_.atom("TARGETS")};
      for (const auto& [name, bytes] : offers_) targets.push_back(x_.atom(name.c_str()));
      XChangeProperty(x_.get(), request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(targets.data()), static_cast<int>(targets.size()));
      reply.xselection.property = property;
    } else if (const auto offer = offers_.find(target); offer != offers_.end()) {
      XChangeProperty(x_.get(), request.requestor, property, request.target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offer->second.data()),
                      static_cast<int>(offer->second.size()));
      reply.xselection.property = property;
    }
    XSendEvent(x_.get(), request.requestor, False, 0, &reply);
    XFlush(x_.get());
  }

  XConnection x_;
  Window window_ = None;
  std::map<std::string, std::string> offers_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> lost_{false};
  std::thread serving_;
};

/// Reads the CLIPBOARD selection as `target` (e.g. "UTF8_STRING",
/// "text/html", "image/png", "TARGETS") on a connection of its own, as
/// another program would; none when nobody owns it or the owner refuses.
/// TARGETS comes back as the atom names joined by newlines.
inline std::optional<std::string> readClipboard(const std::string& target,
                                                std::chrono::milliseconds limit = 10s) {
  XConnection x;
  XSetWindowAttributes attributes{};
  const Window window =
      XCreateWindow(x.get(), x.root(), 0, 0, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent, 0, &attributes);
  const Atom property = x.atom("TOVEL_DESKTOP_CLIPBOARD");
  XConvertSelection(x.get(), x.atom("CLIPBOARD"), x.atom(target.c_str()), property, window, CurrentTime);
  XFlush(x.get());
  std::optional<std::string> value;
  bool answered = false;
  eventually(
      [&] {
        XEvent event;
        while (XCheckTypedWindowEvent(x.get(), window, SelectionNotify, &event)) {
          answered = true;
          if (event.xselection.property == None) return true;
          Atom type = None;
          int format = 0;
          unsigned long count = 0, after = 0;
          unsigned char* data = nullptr;
          XGetWindowProperty(x.get(), window, property, 0, 16 * 1024 * 1024, True, AnyPropertyType, &type, &format,
                             &count, &after, &data);
          if (data != nullptr) {
            if (format == 32 && type == XA_ATOM) {
              std::string names;
              const auto* atoms = reinterpret_cast<const unsigned long*>(data);
              for (unsigned long i = 0; i < count; ++i) names += x.atomName(static_cast<Atom>(atoms[i])) + "\n";
              value = names;
            } else if (format == 8) {
              value = std::string(reinterpret_cast<const char*>(data), count);
            }
            XFree(data);
          }
          return true;
        }
        return answered;
      },
      limit);
  XDestroyWindow(x.get(), window);
  return value;
}

// ---------------------------------------------------------------------------
// The fixture app and its control channel.

/// What a native call answered: its result, or the error text.
struct CallOutcome {
  std::optional<boost::json::value> result;
  std::optional<std::string> error;
  bool answered() const { return result.has_value() || error.has_value(); }
};

/// One event the runtime sent the backend (or the page reported).
struct FixtureEvent {
  std::string name;
  boost::json::value data;
};

/// The fixture app (testing/DesktopFixture), assembled from the build tree,
/// started on the GTK desktop with a private home and driven over its
/// control channel. Ends the app's process group when destroyed.
class FixtureApp {
 public:
  /// Assembles and starts the app; returns once its backend is connected
  /// and its page can be asked (check `ready()`). `extra` ("NAME=value")
  /// adds to the app's environment or replaces a variable of it (PATH).
  FixtureApp(const std::string& sourceDir, const std::string& buildDir, const std::vector<std::string>& extra = {}) {
    char folder[] = "/tmp/tovel-desktop.XXXXXX";
    if (mkdtemp(folder) == nullptr) throw std::runtime_error("no temporary folder");
    work_ = folder;
    home_ = work_ + "/home";
    const std::string app = lastLine(sourceDir + "/scripts/assemble-example '" + buildDir + "' '" + work_ +
                                     "/apps' '" + sourceDir + "/testing/DesktopFixture'");
    const std::vector<std::string> sandbox = lines(sourceDir + "/scripts/first-run-node '" + app +
                                                   "/Contents/Resources/TovelRuntime.bundle' '" + home_ + "'");
    listen(work_ + "/control");
    log_ = work_ + "/app.log";

    std::vector<std::string> environment{"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "TOVEL_DESKTOP_BACKEND=gtk",
                                         "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1",
                                         "TOVEL_AUTOTEST_DESKTOP_FIXTURE_SOCKET=" + work_ + "/control"};
    for (const std::string& line : sandbox) environment.push_back(line);
    for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS", "CUPS_SERVER",
                             "CUPS_SERVERROOT", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
    }
    for (const std::string& entry : extra) {
      const std::string name = entry.substr(0, entry.find('=') + 1);
      std::erase_if(environment, [&](const std::string& present) { return present.starts_with(name); });
      environment.push_back(entry);
    }
    const std::string executable = app + "/Contents/MacOS/DesktopFixture";
    spawn(executable, environment);
    accept();
    ready_ = waitForEvent("fixture:page-ready").has_value();
  }

  ~FixtureApp() {
    if (pid_ > 0) {
      // A logout's request first, then whatever is left of the group.
      ::kill(-pid_, SIGTERM);
      eventually([&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, 30s);
      ::kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, WNOHANG);
    }
    stopping_ = true;
    if (connection_ >= 0) ::shutdown(connection_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    if (connection_ >= 0) ::close(connection_);
    if (listener_ >= 0) ::close(listener_);
    std::error_code ignored;
    if (std::getenv("TOVEL_DESKTOP_KEEP_WORK") == nullptr) std::filesystem::remove_all(work_, ignored);
  }

  FixtureApp(const FixtureApp&) = delete;
  FixtureApp& operator=(const FixtureApp&) = delete;

  bool ready() const { return ready_; }
  long pid() const { return pid_; }
  const std::string& workFolder() const { return work_; }

  /// What the app wrote to its standard output and error, for a failure's message.
  std::string output() const {
    std::string text;
    if (FILE* file = std::fopen(log_.c_str(), "r")) {
      char buffer[4096];
      std::size_t read = 0;
      while ((read = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, read);
      std::fclose(file);
    }
    return text;
  }

  /// Sends a call without waiting; its number, for `outcome`.
  std::int64_t send(const std::string& from, const std::string& method, boost::json::value params = nullptr) {
    std::int64_t id = 0;
    {
      std::lock_guard lock(mutex_);
      id = nextId_++;
    }
    boost::json::object command{{"id", id}, {"from", from}, {"method", method}};
    if (!params.is_null()) command["params"] = std::move(params);
    const std::string line = boost::json::serialize(command) + "\n";
    std::size_t written = 0;
    while (written < line.size()) {
      const ssize_t count = ::write(connection_, line.data() + written, line.size() - written);
      if (count <= 0) throw std::runtime_error("the control channel is closed");
      written += static_cast<std::size_t>(count);
    }
    return id;
  }

  /// The answer to call `id`, once it comes (none within `limit`).
  CallOutcome outcome(std::int64_t id, std::chrono::milliseconds limit = effectLimit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return outcomes_.contains(id) || closed_; });
    const auto found = outcomes_.find(id);
    if (found == outcomes_.end()) return {};
    CallOutcome outcome = std::move(found->second);
    outcomes_.erase(found);
    return outcome;
  }

  /// Calls `method` from the page ("page") or the backend ("backend") and waits for its answer.
  CallOutcome call(const std::string& from, const std::string& method, boost::json::value params = nullptr,
                   std::chrono::milliseconds limit = effectLimit) {
    return outcome(send(from, method, std::move(params)), limit);
  }

  /// The first event named `name` (and accepted by `matches`) that has not
  /// been taken yet, waiting for it; it is taken.
  std::optional<FixtureEvent> waitForEvent(const std::string& name,
                                           const std::function<bool(const boost::json::value&)>& matches = {},
                                           std::chrono::milliseconds limit = effectLimit) {
    std::unique_lock lock(mutex_);
    std::optional<FixtureEvent> taken;
    changed_.wait_for(lock, limit, [&] {
      for (auto event = events_.begin(); event != events_.end(); ++event) {
        if (event->name == name && (!matches || matches(event->data))) {
          taken = std::move(*event);
          events_.erase(event);
          return true;
        }
      }
      return closed_;
    });
    return taken;
  }

  /// Forgets the events heard so far.
  void clearEvents() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  static std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("could not run " + command);
    char buffer[4096];
    std::size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, read);
    if (pclose(pipe) != 0) throw std::runtime_error("failed: " + command);
    return output;
  }
  static std::vector<std::string> lines(const std::string& command) {
    std::vector<std::string> result;
    std::string output = run(command);
    std::size_t start = 0;
    while (start < output.size()) {
      std::size_t end = output.find('\n', start);
      if (end == std::string::npos) end = output.size();
      if (end > start) result.push_back(output.substr(start, end - start));
      start = end + 1;
    }
    return result;
  }
  static std::string lastLine(const std::string& command) {
    const auto all = lines(command);
    if (all.empty()) throw std::runtime_error("no output from " + command);
    return all.back();
  }

  void listen(const std::string& path) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + path);
    std::strcpy(address.sun_path, path.c_str());
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 1) != 0) {
      throw std::runtime_error("could not listen at " + path);
    }
  }

  void spawn(const std::string& executable, const std::vector<std::string>& environment) {
    std::vector<char*> envp;
    for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    std::vector<char*> argv{const_cast<char*>(executable.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A process group of its own (the backend and the web processes join
    // it), so that nothing of it outlives the suite.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    const int failure = posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failure != 0) throw std::runtime_error("could not start " + executable);
    pid_ = pid;
  }

  void accept() {
    const bool connected = eventually(
        [&] {
          pollfd wanted{listener_, POLLIN, 0};
          if (::poll(&wanted, 1, 0) > 0) return true;
          return waitpid(pid_, nullptr, WNOHANG) == pid_;
        },
        effectLimit);
    if (!connected) throw std::runtime_error("the fixture's backend never connected");
    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection_ < 0) throw std::runtime_error("the fixture app ended before its backend connected");
    reader_ = std::thread([this] { read(); });
  }

  void read() {
    std::string pending;
    char buffer[65536];
    while (!stopping_) {
      const ssize_t count = ::recv(connection_, buffer, sizeof buffer, 0);
      if (count <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(count));
      std::size_t end = 0;
      while ((end = pending.find('\n')) != std::string::npos) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        take(line);
      }
    }
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  void take(const std::string& line) {
    boost::system::error_code failure;
    boost::json::value message = boost::json::parse(line, failure);
    if (failure || !message.is_object()) return;
    const boost::json::object& object = message.get_object();
    std::lock_guard lock(mutex_);
    if (const auto* event = object.if_contains("event"); event != nullptr && event->is_string()) {
      const auto* data = object.if_contains("data");
      events_.push_back({std::string(event->get_string()), data != nullptr ? *data : boost::json::value()});
    } else if (const auto* id = object.if_contains("id"); id != nullptr && id->is_int64()) {
      CallOutcome outcome;
      if (const auto* error = object.if_contains("error")) {
        outcome.error = error->is_string() ? std::string(error->get_string()) : boost::json::serialize(*error);
      } else if (const auto* result = object.if_contains("result")) {
        outcome.result = *result;
      }
      outcomes_[id->get_int64()] = std::move(outcome);
    }
    changed_.notify_all();
  }

  std::string work_;
  std::string home_;
  std::string log_;
  pid_t pid_ = -1;
  int listener_ = -1;
  int connection_ = -1;
  bool ready_ = false;
  std::atomic<bool> stopping_{false};
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::int64_t nextId_ = 1;
  std::map<std::int64_t, CallOutcome> outcomes_;
  std::deque<FixtureEvent> events_;
  bool closed_ = false;
};

}  // namespace platform::testing::desktop
