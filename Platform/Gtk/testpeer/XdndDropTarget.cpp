// Another X client taking drops (XDND version 5), for the tests of drags
// out of our windows:
//
//   XdndDropTarget <x> <y> <width> <height>
//
// maps a window of colour 0x2040a0 at (x, y) of the root, turns it
// 0x40a020 once a drag is over it (so a test sees from outside that the
// drag arrived), accepts the drag with a copy, and on the drop asks the
// source for "text/uri-list" and then "UTF8_STRING". It prints each answer
// as "<target> <byte count>\n<bytes>\n" and ends after the drop (or after
// 60 s). Exits with 1 when the display cannot be opened.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  alarm(60);
  const Window root = DefaultRootWindow(display);
  XSetWindowAttributes attributes{};
  attributes.background_pixel = 0x2040a0;
  attributes.event_mask = PropertyChangeMask;
  const Window window =
      XCreateWindow(display, root, std::atoi(argv[1]), std::atoi(argv[2]), static_cast<unsigned>(std::atoi(argv[3])),
                    static_cast<unsigned>(std::atoi(argv[4])), 0, CopyFromParent, InputOutput, CopyFromParent,
                    CWBackPixel | CWEventMask, &attributes);
  const auto atom = [&](const char* name) { return XInternAtom(display, name, False); };
  const Atom aware = atom("XdndAware");
  const Atom enter = atom("XdndEnter");
  const Atom position = atom("XdndPosition");
  const Atom status = atom("XdndStatus");
  const Atom drop = atom("XdndDrop");
  const Atom finished = atom("XdndFinished");
  const Atom selection = atom("XdndSelection");
  const Atom copy = atom("XdndActionCopy");
  const Atom property = atom("TOVEL_DROPPED");
  const Atom uriList = atom("text/uri-list");
  const Atom utf8 = atom("UTF8_STRING");
  const long version = 5;
  XChangeProperty(display, window, aware, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&version),
                  1);
  XStoreName(display, window, "Drop target");
  XMapWindow(display, window);
  XFlush(display);

  Window source = None;
  Time dropTime = CurrentTime;
  bool hovered = false;
  const auto send = [&](Atom type, long l1, long l2) {
    XEvent reply{};
    reply.xclient.type = ClientMessage;
    reply.xclient.display = display;
    reply.xclient.window = source;
    reply.xclient.message_type = type;
    reply.xclient.format = 32;
    reply.xclient.data.l[0] = static_cast<long>(window);
    reply.xclient.data.l[1] = l1;
    reply.xclient.data.l[4] = l2;
    if (type == finished) reply.xclient.data.l[2] = l2;
    XSendEvent(display, source, False, NoEventMask, &reply);
    XFlush(display);
  };
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == ClientMessage) {
      const Atom type = event.xclient.message_type;
      if (type == enter || type == position) {
        source = static_cast<Window>(event.xclient.data.l[0]);
        if (type == position) {
          send(status, 1, static_cast<long>(copy));  // accepted, with a copy
          if (!hovered) {
            hovered = true;
            XSetWindowBackground(display, window, 0x40a020);
            XClearWindow(display, window);
            XFlush(display);
          }
        }
      } else if (type == drop) {
        source = static_cast<Window>(event.xclient.data.l[0]);
        dropTime = static_cast<Time>(event.xclient.data.l[2]);
        XConvertSelection(display, selection, uriList, property, window, dropTime);
        XFlush(display);
      }
    } else if (event.type == SelectionNotify) {
      const Atom target = event.xselection.target;
      std::string bytes;
      if (event.xselection.property != None) {
        Atom actual = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &actual, &format, &count,
                               &remaining, &data) == Success &&
            data != nullptr) {
          bytes.assign(reinterpret_cast<const char*>(data), count);
        }
        if (data != nullptr) XFree(data);
      }
      char* name = XGetAtomName(display, target);
      std::printf("%s %zu\n%s\n", name, bytes.size(), bytes.c_str());
      std::fflush(stdout);
      XFree(name);
      if (target == uriList) {
        XConvertSelection(display, selection, utf8, property, window, dropTime);
        XFlush(display);
      } else {
        send(finished, 1, static_cast<long>(copy));
        break;
      }
    }
  }
  XCloseDisplay(display);
  return 0;
}
