// Drags out of our windows: a dragging session begun by a view while the
// user holds the mouse button is an XDND drag that another X client, moved
// over by the pointer (XTest), takes as a file URI list and as text.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Gtk/GtkWindows.hpp"
#include "Platform/Pasteboard/Pasteboard.hpp"
#include "Platform/Views/DraggingSession.hpp"
#include "Platform/Views/View.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelTesting/GtkTesting.hpp"

namespace TOVEL_UNITY_ID {

using namespace platform;
using platform::testing::turnUntil;

constexpr auto dragLimit = std::chrono::seconds(40);

Display* gdkXDisplay() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

/// The root's pixel at (x, y), 0xRRGGBB.
unsigned long rootPixel(int x, int y) {
  XImage* image = XGetImage(gdkXDisplay(), DefaultRootWindow(gdkXDisplay()), x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return ~0ul;
  const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
  XDestroyImage(image);
  return pixel;
}

void movePointer(int x, int y) {
  XTestFakeMotionEvent(gdkXDisplay(), -1, x, y, CurrentTime);
  XSync(gdkXDisplay(), False);
}

void leftButton(bool down) {
  XTestFakeButtonEvent(gdkXDisplay(), 1, down ? True : False, CurrentTime);
  XSync(gdkXDisplay(), False);
}

struct CopyingSource final : DraggingSource {
  DragOperation sourceOperationMaskForDraggingContext(DraggingSession&, DraggingContext) override {
    return DragOperation::copy;
  }
};

TEST(GtkDragSource, FilesDraggedFromAViewReachAnotherProgram) {
  // The target: another program's window at (700, 300) of the root.
  const gchar* argv[] = {TOVEL_XDND_DROP_TARGET, "700", "300", "200", "150", nullptr};
  GError* error = nullptr;
  GSubprocess* target = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
  ASSERT_NE(target, nullptr) << (error != nullptr ? error->message : "");
  ASSERT_TRUE(turnUntil([] { return rootPixel(800, 375) == 0x2040a0; }, dragLimit));

  // The source: our window at (100, 300) of the root.
  const GdkRectangle primary = platform::gtk::primaryMonitorArea();
  const double screenHeight = primary.y + primary.height;
  auto window = std::make_shared<platform::Window>(CGRect(100, screenHeight - 450, 200, 150),
                                                   WindowStyleMask::borderless);
  auto content = std::make_shared<View>(CGRect(0, 0, 200, 150));
  window->setContentView(content);
  window->setBackgroundColor(Color::sRGB(1, 0, 0, 1));
  window->orderFront();
  ASSERT_TRUE(turnUntil([] { return rootPixel(200, 375) == 0xff0000; }, dragLimit));

  // The user presses the button over it, and the view begins the drag.
  movePointer(200, 375);
  leftButton(true);
  const std::string uri = "file:///tmp/dragged%20file.txt";
  auto item = std::make_shared<PasteboardItem>();
  item->setData(Data::fromString(uri), pasteboardTypeFileURL);
  const Image icon(std::make_shared<CGImage>(16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 200)), CGSize{16, 16});
  auto session = content->beginDraggingSession({DraggingItem{item, CGRect(92, 67, 16, 16), icon}}, Event{},
                                               std::make_shared<CopyingSource>());

  // Over the target, which tells by its colour that the drag arrived.
  movePointer(300, 375);
  int jiggle = 0;
  EXPECT_TRUE(turnUntil(
      [&] {
        movePointer(800 + (jiggle++ % 2), 375);
        return rootPixel(760, 320) == 0x40a020;
      },
      dragLimit));
  leftButton(false);

  const auto output = platform::testing::subprocessOutput(target, dragLimit);
  g_object_unref(target);
  ASSERT_TRUE(output);
  EXPECT_EQ(*output, "text/uri-list " + std::to_string(uri.size() + 2) + "\n" + uri + "\r\n\n" + "UTF8_STRING " +
                         std::to_string(uri.size()) + "\n" + uri + "\n");
  EXPECT_TRUE(turnUntil([&] { return !session->isActive(); }, dragLimit));
  EXPECT_EQ(session->endedOperation(), DragOperation::copy);
  window->close();
}

}  // namespace TOVEL_UNITY_ID
