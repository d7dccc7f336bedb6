// A drag source of another X client for the tests: drags one URI list onto
// a window through the XDND protocol (version 5), as a file manager would,
// and prints "finished accepted" or "finished refused" with the target's
// answer (or "timeout"). With "leave" after the URI it drops nothing: it
// leaves once the target answered, and prints "left accepted" or "left
// refused" with that answer.
//
//   XdndDropSource <target window id> <root x> <root y> <uri> [leave]

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <poll.h>

namespace {

// The initializer in main fills these by position, and as each field is an Atom the compiler would
// not notice a swap. Change the order in both places together.
struct Atoms {
  Atom aware, enter, position, status, drop, finished, selection, actionCopy, uriList, leave;
};

// With an empty event mask the X server delivers the message to the client that created `target`,
// whatever events that client selected. In each call here l0 is the source window, which tells the
// target where to send its answers.
void sendMessage(Display* display, Window target, Atom type, long l0, long l1, long l2, long l3, long l4) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.display = display;
  event.xclient.window = target;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  event.xclient.data.l[0] = l0;
  event.xclient.data.l[1] = l1;
  event.xclient.data.l[2] = l2;
  event.xclient.data.l[3] = l3;
  event.xclient.data.l[4] = l4;
  XSendEvent(display, target, False, NoEventMask, &event);
  XFlush(display);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && !(argc == 6 && std::strcmp(argv[5], "leave") == 0)) {
    std::fprintf(stderr, "usage: %s <window> <x> <y> <uri> [leave]\n", argv[0]);
    return 2;
  }
  const bool leaves = argc == 6;
  // Base 0 takes the id as decimal or, with a 0x prefix, as hexadecimal.
  const Window target = std::strtoul(argv[1], nullptr, 0);
  const long x = std::strtol(argv[2], nullptr, 10);
  const long y = std::strtol(argv[3], nullptr, 10);
  const std::string list = std::string(argv[4]) + "\r\n";
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 3;
  Atoms atoms{XInternAtom(display, "XdndAware", False),     XInternAtom(display, "XdndEnter", False),
              XInternAtom(display, "XdndPosition", False),  XInternAtom(display, "XdndStatus", False),
              XInternAtom(display, "XdndDrop", False),      XInternAtom(display, "XdndFinished", False),
              XInternAtom(display, "XdndSelection", False), XInternAtom(display, "XdndActionCopy", False),
              XInternAtom(display, "text/uri-list", False),  XInternAtom(display, "XdndLeave", False)};
  // Never mapped: the window only gives the drag an identity, as owner of the selection and as the
  // address for the target's answers. X refuses a size of zero, hence 1 x 1.
  const Window source = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  // Taken before the enter message, so that a target asking for the data while the drag is still
  // moving already finds an owner.
  XSetSelectionOwner(display, atoms.selection, source, CurrentTime);
  // The top byte of l1 carries the protocol version, giving 0x05000000. Its lowest bit stays clear
  // because the types fit in l2 to l4; one is offered and the other two are zero.
  sendMessage(display, target, atoms.enter, static_cast<long>(source), 5L << 24, static_cast<long>(atoms.uriList), 0, 0);
  const auto sendPosition = [&] {
    // Both coordinates share one word: x 100 and y 50 give 0x640032. The mask keeps a negative y
    // from overwriting the x half.
    sendMessage(display, target, atoms.position, static_cast<long>(source), 0, (x << 16) | (y & 0xffff), CurrentTime,
                static_cast<long>(atoms.actionCopy));
  };
  sendPosition();
  bool dropped = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto nextPosition = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (std::chrono::steady_clock::now() < deadline) {
    // poll sees only the socket, not events Xlib has already read into its queue, so it may wait
    // only once XPending reports none. The 50 ms limit lets the deadline and the resending be
    // checked while the target is silent.
    if (XPending(display) == 0) {
      pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
      poll(&descriptor, 1, 50);
      // The target may answer before it has the data; ask again now and then.
      if (!dropped && std::chrono::steady_clock::now() >= nextPosition) {
        sendPosition();
        nextPosition = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
      }
      continue;
    }
    XEvent event{};
    XNextEvent(display, &event);
    // Requests are answered before and after the drop, as often as the target asks.
    if (event.type == SelectionRequest) {
      const XSelectionRequestEvent& request = event.xselectionrequest;
      XEvent reply{};
      reply.xselection.type = SelectionNotify;
      reply.xselection.display = display;
      reply.xselection.requestor = request.requestor;
      reply.xselection.selection = request.selection;
      reply.xselection.target = request.target;
      reply.xselection.time = request.time;
      // A property of None tells the requestor that the conversion was refused; it stands for
      // every target but the URI list.
      reply.xselection.property = None;
      if (request.target == atoms.uriList) {
        // A requestor that names no property gets the data under the target's own name, as ICCCM
        // asks for old clients.
        const Atom property = request.property != None ? request.property : request.target;
        XChangeProperty(display, request.requestor, property, atoms.uriList, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
        reply.xselection.property = property;
      }
      // Sent after the property is written, so the data is there when the requestor hears of it.
      XSendEvent(display, request.requestor, False, NoEventMask, &reply);
      XFlush(display);
    } else if (event.type == ClientMessage && event.xclient.message_type == atoms.status && !dropped) {
      const bool accepted = (event.xclient.data.l[1] & 1) != 0;
      if (leaves) {
        sendMessage(display, target, atoms.leave, static_cast<long>(source), 0, 0, 0, 0);
        std::printf("left %s\n", accepted ? "accepted" : "refused");
        std::fflush(stdout);
        XCloseDisplay(display);
        return 0;
      }
      // A refusal does not end the run: positions go on being sent until the target accepts or the
      // deadline passes.
      if (accepted) {
        // Stops further positions and makes later status messages ignored, so only one drop is
        // sent.
        dropped = true;
        sendMessage(display, target, atoms.drop, static_cast<long>(source), 0, CurrentTime, 0, 0);
      }
    } else if (event.type == ClientMessage && event.xclient.message_type == atoms.finished) {
      std::printf("finished %s\n", (event.xclient.data.l[1] & 1) != 0 ? "accepted" : "refused");
      std::fflush(stdout);
      XCloseDisplay(display);
      return 0;
    }
  }
  std::printf("timeout\n");
  XCloseDisplay(display);
  return 1;
}
