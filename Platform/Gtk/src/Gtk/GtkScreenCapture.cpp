#include "Gtk/GtkScreenCapture.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Gtk/GtkWindows.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Permissions/PermissionProvider.hpp"
#include "Platform/ScreenCapture/ScreenCapture.hpp"
#include "Platform/Windowing/Window.hpp"

// Xlib's macros come after our headers, which use some of their names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <gdk/gdkx.h>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace platform::gtk {

namespace {

/// Runs `body` on the main thread: at once when called there.
void onMainThread(std::function<void()> body) {
  if (MainActor::isMainThread()) {
    body();
  } else {
    DispatchQueue::main().async(std::move(body));
  }
}

/// GDK's X11 display, or null when GTK runs elsewhere or the display went.
GdkDisplay* x11Display() {
  GdkDisplay* display = gdk_display_get_default();
  return display != nullptr && GDK_IS_X11_DISPLAY(display) && !gdk_display_is_closed(display) ? display : nullptr;
}

/// How many X pixels one logical pixel of GDK's is.
int rootScale(GdkDisplay* display) {
  GdkScreen* screen = gdk_display_get_default_screen(display);
  GdkWindow* root = screen != nullptr ? gdk_screen_get_root_window(screen) : nullptr;
  return root != nullptr ? std::max(gdk_window_get_scale_factor(root), 1) : 1;
}

/// One colour channel of `pixel` under `mask`, as 8 bits.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  const unsigned long value = (pixel & mask) >> shift;
  const unsigned long largest = (1ul << bits) - 1;
  return static_cast<std::uint8_t>(value * 255 / largest);
}

/// `image`'s pixels as an opaque RGBA bitmap.
std::shared_ptr<const CGImage> bitmapOfImage(XImage* image, const Visual* visual) {
  const auto width = static_cast<std::size_t>(image->width);
  const auto height = static_cast<std::size_t>(image->height);
  std::vector<std::uint8_t> rgba(width * height * 4);
  const unsigned long red = visual->red_mask;
  const unsigned long green = visual->green_mask;
  const unsigned long blue = visual->blue_mask;
  if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst && red == 0xff0000 && green == 0xff00 &&
      blue == 0xff) {
    // The common layout: each pixel B, G, R, X in memory.
    for (std::size_t y = 0; y < height; ++y) {
      const auto* from = reinterpret_cast<const std::uint8_t*>(image->data) + y * image->bytes_per_line;
      std::uint8_t* to = rgba.data() + y * width * 4;
      for (std::size_t x = 0; x < width; ++x, from += 4, to += 4) {
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
        to[3] = 255;
      }
    }
  } else {
    for (std::size_t y = 0; y < height; ++y) {
      for (std::size_t x = 0; x < width; ++x) {
        const unsigned long pixel = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
        std::uint8_t* to = &rgba[(y * width + x) * 4];
        to[0] = channel(pixel, red);
        to[1] = channel(pixel, green);
        to[2] = channel(pixel, blue);
        to[3] = 255;
      }
    }
  }
  return std::make_shared<const CGImage>(width, height, std::move(rgba));
}

/// The pixels of `rect` of `drawable` through a shared-memory image; null
/// when the server cannot share memory with us or the read fails.
std::shared_ptr<const CGImage> sharedMemoryPixels(GdkDisplay* gdkDisplay, ::Window drawable, Visual* visual, int depth,
                                                  const XRect& rect) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdkDisplay);
  if (!XShmQueryExtension(display)) return nullptr;
  XShmSegmentInfo segment{};
  XImage* image = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &segment,
                                  static_cast<unsigned>(rect.width), static_cast<unsigned>(rect.height));
  if (image == nullptr) return nullptr;
  const auto release = [&](bool attached) {
    if (attached) {
      XShmDetach(display, &segment);
      XSync(display, False);
    }
    if (segment.shmaddr != nullptr && segment.shmaddr != reinterpret_cast<char*>(-1)) shmdt(segment.shmaddr);
    image->data = nullptr;
    XDestroyImage(image);
  };
  segment.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * image->height,
                         IPC_CREAT | 0600);
  if (segment.shmid < 0) {
    release(false);
    return nullptr;
  }
  segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
  segment.readOnly = False;
  if (segment.shmaddr == reinterpret_cast<char*>(-1)) {
    shmctl(segment.shmid, IPC_RMID, nullptr);
    release(false);
    return nullptr;
  }
  // A server on another machine or in another IPC namespace refuses the
  // segment: that is an X error here, and the plain read follows.
  gdk_x11_display_error_trap_push(gdkDisplay);
  XShmAttach(display, &segment);
  XSync(display, False);
  const bool attached = gdk_x11_display_error_trap_pop(gdkDisplay) == 0;
  // Gone once both sides let go of it, whatever happens next.
  shmctl(segment.shmid, IPC_RMID, nullptr);
  if (!attached) {
    release(false);
    return nullptr;
  }
  gdk_x11_display_error_trap_push(gdkDisplay);
  const Bool read = XShmGetImage(display, drawable, image, rect.x, rect.y, AllPlanes);
  XSync(display, False);
  const bool readWell = gdk_x11_display_error_trap_pop(gdkDisplay) == 0 && read;
  std::shared_ptr<const CGImage> bitmap = readWell ? bitmapOfImage(image, visual) : nullptr;
  release(true);
  return bitmap;
}

/// The pixels of `rect` of `drawable` (a window on screen, or the root);
/// null when it cannot be read (gone, unmapped, partly off the screen).
std::shared_ptr<const CGImage> drawablePixels(GdkDisplay* gdkDisplay, ::Window drawable, const XRect& rect) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdkDisplay);
  gdk_x11_display_error_trap_push(gdkDisplay);
  XWindowAttributes attributes{};
  const Status known = XGetWindowAttributes(display, drawable, &attributes);
  const bool failed = gdk_x11_display_error_trap_pop(gdkDisplay) != 0;
  if (failed || known == 0 || attributes.map_state != IsViewable || attributes.visual == nullptr) return nullptr;
  if (auto bitmap = sharedMemoryPixels(gdkDisplay, drawable, attributes.visual, attributes.depth, rect)) return bitmap;
  gdk_x11_display_error_trap_push(gdkDisplay);
  XImage* image = XGetImage(display, drawable, rect.x, rect.y, static_cast<unsigned>(rect.width),
                            static_cast<unsigned>(rect.height), AllPlanes, ZPixmap);
  gdk_x11_display_error_trap_pop_ignored(gdkDisplay);
  if (image == nullptr) return nullptr;
  auto bitmap = bitmapOfImage(image, attributes.visual);
  XDestroyImage(image);
  return bitmap;
}

/// The whole of X window `window` as it shows now; null when it cannot be read.
std::shared_ptr<const CGImage> windowPixels(GdkDisplay* gdkDisplay, ::Window window) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdkDisplay);
  gdk_x11_display_error_trap_push(gdkDisplay);
  XWindowAttributes attributes{};
  const Status known = XGetWindowAttributes(display, window, &attributes);
  const bool failed = gdk_x11_display_error_trap_pop(gdkDisplay) != 0;
  if (failed || known == 0) return nullptr;
  return drawablePixels(gdkDisplay, window, XRect{0, 0, attributes.width, attributes.height});
}

/// Property `name` of `window` as a list of 32-bit items of `type`.
std::vector<unsigned long> cardinalProperty(Display* display, ::Window window, const char* name, Atom type) {
  const Atom property = XInternAtom(display, name, True);
  if (property == None) return {};
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, window, property, 0, 65536, False, type, &actual, &format, &count,
                                        &remaining, &data);
  const std::unique_ptr<unsigned char, int (*)(void*)> held(data, XFree);
  if (status != Success || data == nullptr || format != 32 || actual != type) return {};
  const auto* items = reinterpret_cast<const unsigned long*>(data);  // Xlib's 32-bit items are longs
  return std::vector<unsigned long>(items, items + count);
}

std::optional<std::string> windowTitle(Display* display, ::Window window) {
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const Atom property = XInternAtom(display, "_NET_WM_NAME", True);
  if (property != None) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, window, property, 0, 4096, False, utf8, &actual, &format, &count,
                                          &remaining, &data);
    const std::unique_ptr<unsigned char, int (*)(void*)> held(data, XFree);
    if (status == Success && data != nullptr && format == 8 && actual == utf8) {
      return std::string(reinterpret_cast<const char*>(data), count);
    }
  }
  char* name = nullptr;
  if (XFetchName(display, window, &name) != 0 && name != nullptr) {
    std::string title(name);
    XFree(name);
    return title;
  }
  return std::nullopt;
}

/// Whether X window `window` is one of this process's own. GDK also knows
/// other clients' windows it met (a drag's target, say) as foreign ones, and
/// keeps them after their client has gone, when a new client may be given
/// the same ids: those are never ours.
bool ownXWindow(GdkDisplay* gdkDisplay, ::Window window) {
  GdkWindow* known = gdk_x11_window_lookup_for_display(gdkDisplay, window);
  return known != nullptr && gdk_window_get_window_type(known) != GDK_WINDOW_FOREIGN;
}

/// The viewable top-level windows of the other X clients.
std::vector<SCWindow> otherClientWindows() {
  std::vector<SCWindow> windows;
  GdkDisplay* gdkDisplay = x11Display();
  if (gdkDisplay == nullptr) return windows;
  Display* display = GDK_DISPLAY_XDISPLAY(gdkDisplay);
  const ::Window root = DefaultRootWindow(display);
  const int scale = rootScale(gdkDisplay);
  const GdkRectangle primary = primaryMonitorArea();
  gdk_x11_display_error_trap_push(gdkDisplay);
  std::vector<unsigned long> candidates = cardinalProperty(display, root, "_NET_CLIENT_LIST", XA_WINDOW);
  const bool managed = !candidates.empty();
  if (!managed) {
    ::Window rootReturn = None;
    ::Window parent = None;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, root, &rootReturn, &parent, &children, &count) != 0 && children != nullptr) {
      candidates.assign(children, children + count);
      XFree(children);
    }
  }
  for (const unsigned long candidate : candidates) {
    const auto window = static_cast<::Window>(candidate);
    if (window > 0xFFFFFFFFul || ownXWindow(gdkDisplay, window)) continue;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable ||
        attributes.c_class != InputOutput || (!managed && attributes.override_redirect)) {
      continue;
    }
    int x = 0;
    int y = 0;
    ::Window child = None;
    if (!XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child)) continue;
    SCWindow entry;
    entry.windowID = static_cast<std::uint32_t>(window);
    entry.frame = frameForXRect(XRect{x / scale, y / scale, attributes.width / scale, attributes.height / scale},
                                primary);
    entry.title = windowTitle(display, window);
    const auto pid = cardinalProperty(display, window, "_NET_WM_PID", XA_CARDINAL);
    if (!pid.empty() && pid.front() <= 0x7FFFFFFFul) entry.owningProcessID = static_cast<std::int32_t>(pid.front());
    entry.onScreen = true;
    windows.push_back(std::move(entry));
  }
  gdk_x11_display_error_trap_pop_ignored(gdkDisplay);
  return windows;
}

Error noSourceError(const char* text) { return screenCaptureError(SCStreamErrorNoCaptureSource, text); }

/// `bitmap` (X pixels) as the picture the configuration asks for, its
/// source size in logical pixels.
void answerPicture(std::shared_ptr<const CGImage> bitmap, int scale, const SCStreamConfiguration& configuration,
                   const ScreenCaptureImageHandler& completion) {
  const auto size = screenCaptureOutputSize(configuration, static_cast<double>(bitmap->width()) / scale,
                                            static_cast<double>(bitmap->height()) / scale);
  if (!size) {
    completion(std::nullopt, noSourceError("The picture would be larger than a bitmap may be"));
    return;
  }
  completion(screenCapturePicture(std::move(bitmap), configuration, *size), std::nullopt);
}

class GtkScreenCapture final : public ScreenCapture {
 public:
  void getShareableContent(
      std::function<void(std::optional<SCShareableContent> content, std::optional<Error> error)> completion) override {
    // The headless capture lists this process's windows and the screens
    // (and refuses without consent); the other clients' windows follow.
    headless_->getShareableContent([completion = std::move(completion)](std::optional<SCShareableContent> content,
                                                                        std::optional<Error> error) mutable {
      if (!content) {
        completion(std::nullopt, std::move(error));
        return;
      }
      onMainThread([content = std::move(*content), completion = std::move(completion)]() mutable {
        for (auto& window : otherClientWindows()) content.windows.push_back(std::move(window));
        completion(std::move(content), std::nullopt);
      });
    });
  }

  void captureImage(const SCContentFilter& filter, const SCStreamConfiguration& configuration,
                    ScreenCaptureImageHandler completion) override {
    // Without consent, or without a source, the headless capture refuses
    // as it always does.
    if (!PermissionProvider::shared()->preflightScreenCaptureAccess() || (!filter.display() && !filter.window())) {
      headless_->captureImage(filter, configuration, std::move(completion));
      return;
    }
    onMainThread([headless = headless_, filter, configuration, completion = std::move(completion)] {
      GdkDisplay* gdkDisplay = x11Display();
      if (gdkDisplay == nullptr) {
        headless->captureImage(filter, configuration, completion);
        return;
      }
      const int scale = rootScale(gdkDisplay);
      Display* display = GDK_DISPLAY_XDISPLAY(gdkDisplay);
      if (filter.display()) {
        const SCDisplay& shown = *filter.display();
        const XRect area = xRectForFrame(shown.frame, primaryMonitorArea());
        // The screen's part of the root, in X pixels, cut to the root.
        const int rootWidth = DisplayWidth(display, DefaultScreen(display));
        const int rootHeight = DisplayHeight(display, DefaultScreen(display));
        const int left = std::clamp(area.x * scale, 0, rootWidth);
        const int top = std::clamp(area.y * scale, 0, rootHeight);
        const int right = std::clamp((area.x + area.width) * scale, 0, rootWidth);
        const int bottom = std::clamp((area.y + area.height) * scale, 0, rootHeight);
        auto bitmap = right > left && bottom > top
                          ? drawablePixels(gdkDisplay, DefaultRootWindow(display),
                                           XRect{left, top, right - left, bottom - top})
                          : nullptr;
        if (!bitmap) {
          completion(std::nullopt, noSourceError("The display cannot be captured"));
          return;
        }
        const auto size = screenCaptureOutputSize(configuration, static_cast<double>(shown.width),
                                                  static_cast<double>(shown.height));
        if (!size) {
          completion(std::nullopt, noSourceError("The picture would be larger than a bitmap may be"));
          return;
        }
        completion(screenCapturePicture(std::move(bitmap), configuration, *size), std::nullopt);
        return;
      }
      const SCWindow& wanted = *filter.window();
      if (const auto own = WindowSystem::shared().windowWithNumber(wanted.windowID)) {
        const unsigned long xid = xWindowFor(*own);
        auto bitmap = xid != 0 ? windowPixels(gdkDisplay, xid) : nullptr;
        if (!bitmap) {
          // Not on screen: its web view's snapshot, as headless.
          headless->captureImage(filter, configuration, completion);
          return;
        }
        answerPicture(std::move(bitmap), scale, configuration, completion);
        return;
      }
      auto bitmap = !ownXWindow(gdkDisplay, wanted.windowID) ? windowPixels(gdkDisplay, wanted.windowID) : nullptr;
      if (!bitmap) {
        completion(std::nullopt, noSourceError("The window cannot be captured"));
        return;
      }
      answerPicture(std::move(bitmap), scale, configuration, completion);
    });
  }

  std::optional<Error> streamWillStart(SCStream& stream) override { return headless_->streamWillStart(stream); }
  std::optional<Error> streamWillStop(SCStream& stream) override { return headless_->streamWillStop(stream); }

 private:
  std::shared_ptr<HeadlessScreenCapture> headless_ = std::make_shared<HeadlessScreenCapture>();
};

}  // namespace

void installGtkScreenCapture() {
  if (x11Display() == nullptr) return;
  ScreenCapture::install(std::make_shared<GtkScreenCapture>());
}

}  // namespace platform::gtk
