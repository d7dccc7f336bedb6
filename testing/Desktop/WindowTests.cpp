// The window family on the desktop: what the page and the backend ask of
// a window, read back as the window manager and a pager see it.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "DesktopSuite.hpp"

namespace desktopsuite {
namespace TOVEL_UNITY_ID {

using platform::testing::eventually;
namespace json = boost::json;

// Writes go in through the app's calls and are read back from the X server, so a value that merely
// sits in the app's own model does not pass. The backend sets the bounds and the page reads them,
// then both set a title in turn.
TEST(Window, BoundsAndTitleAreTheWindowManagers) {
  resultOf(app().call("backend", "window.setBounds",
                      json::object{{"id", "main"}, {"x", 120}, {"y", 90}, {"width", 640}, {"height", 420}}),
           "window.setBounds");
  // The rectangle is the client area in root coordinates, without the manager's frame, so it can
  // equal the numbers passed to setBounds.
  const XConnection::Rectangle wanted{120, 90, 640, 420};
  // The manager applies a move and resize in its own time after the call has answered, so the
  // geometry is read afresh on each poll instead of once.
  EXPECT_TRUE(eventually([&] { return x().clientGeometry(mainWindow()) == wanted; }))
      << "the client area is at " << x().clientGeometry(mainWindow()).x << "," << x().clientGeometry(mainWindow()).y
      << " " << x().clientGeometry(mainWindow()).width << "x" << x().clientGeometry(mainWindow()).height;
  // The manager's frame lies around the client area.
  const auto frame = x().frameGeometry(mainWindow());
  // The left edge may coincide with the client's, since a frame can have no side border. The top
  // must be strictly higher, because a title bar takes up height there.
  EXPECT_LE(frame.x, 120);
  EXPECT_LT(frame.y, 90) << "no title bar above the client area";
  // The same distinction for the size: equal widths are allowed, but the title bar has to make the
  // frame taller than 420.
  EXPECT_GE(frame.width, 640);
  EXPECT_GT(frame.height, 420);

  const json::value bounds = resultOf(app().call("page", "window.getBounds", json::object{{"id", "main"}}),
                                      "window.getBounds");
  // Here the page asks for what the backend set, which shows that both see one model of the
  // window.
  EXPECT_EQ(bounds.at("width").to_number<int>(), 640) << json::serialize(bounds);
  EXPECT_EQ(bounds.at("height").to_number<int>(), 420) << json::serialize(bounds);

  // The bytes are UTF-8 written as escapes, a two-byte and a three-byte character, so the test
  // does not depend on the source file's encoding. The space after \x94 ends that escape; a hex
  // digit in its place would be read as part of it.
  const std::string title = "Fixture \xC3\xBC\xE2\x80\x94 window";  // "Fixture ü— window"
  resultOf(app().call("page", "window.setTitle", json::object{{"id", "main"}, {"title", title}}), "window.setTitle");
  // The property may be missing for a while; an empty optional simply compares unequal and the
  // poll goes on.
  EXPECT_TRUE(eventually([&] { return x().text(mainWindow(), "_NET_WM_NAME") == title; }))
      << "_NET_WM_NAME is " << x().text(mainWindow(), "_NET_WM_NAME").value_or("(none)");
  // The second title comes from the backend, so both callers are covered, and it replaces the
  // non-ASCII title on the main window, which the other tests use too.
  resultOf(app().call("backend", "window.setTitle", json::object{{"id", "main"}, {"title", "Desktop Fixture"}}),
           "window.setTitle");
  EXPECT_TRUE(eventually([&] { return x().text(mainWindow(), "_NET_WM_NAME") == "Desktop Fixture"; }));
}

// Each state as the page or the backend sets it and clears it, read from
// _NET_WM_STATE as the window manager keeps it.
TEST(Window, StatesAreTheWindowManagers) {
  // One row is a round trip: who calls, what sets the state and what clears it. The parameters
  // leave out the window's id, which the loop adds to both calls.
  struct Case {
    const char* from;
    const char* set;
    json::object setParams;
    const char* clear;
    json::object clearParams;
    // Atoms that must all be present after the set call and all be gone after the clear call.
    std::vector<const char*> states;
  };
  // A state need not be cleared by the method that set it: the first two rows repeat the method
  // with false, while minimize takes no parameters of its own and is undone by window.restore.
  const std::vector<Case> cases{
      {"backend", "window.setFullScreen", {{"fullscreen", true}}, "window.setFullScreen", {{"fullscreen", false}},
       {"_NET_WM_STATE_FULLSCREEN"}},
      {"page", "window.setAlwaysOnTop", {{"alwaysOnTop", true}}, "window.setAlwaysOnTop", {{"alwaysOnTop", false}},
       {"_NET_WM_STATE_ABOVE"}},
      {"backend", "window.minimize", {}, "window.restore", {}, {"_NET_WM_STATE_HIDDEN"}},
  };
  // This and hasNone are not opposites. With one of two states present both return false, so a
  // half-applied change satisfies neither wait.
  const auto hasAll = [&](const std::vector<const char*>& states) {
    for (const char* state : states) {
      if (!x().hasAtom(mainWindow(), "_NET_WM_STATE", state)) return false;
    }
    return true;
  };
  const auto hasNone = [&](const std::vector<const char*>& states) {
    for (const char* state : states) {
      if (x().hasAtom(mainWindow(), "_NET_WM_STATE", state)) return false;
    }
    return true;
  };
  // Called from the failure message, so it lists the states as they are once the wait has given
  // up.
  const auto stateText = [&] {
    std::string text;
    for (const auto& name : x().atomNames(mainWindow(), "_NET_WM_STATE")) text += name + " ";
    return text;
  };
  // The client area where the app has the window (the manager may still
  // be placing it after the case before).
  const auto placedAsTheAppHasIt = [&] {
    // The call has to come before the next declaration: from there on the local rectangle named
    // app hides the app() function.
    const json::value bounds = resultOf(app().call("page", "window.getBounds", json::object{{"id", "main"}}),
                                        "window.getBounds");
    const XConnection::Rectangle app{bounds.at("x").to_number<int>(), bounds.at("y").to_number<int>(),
                                     bounds.at("width").to_number<int>(), bounds.at("height").to_number<int>()};
    return x().clientGeometry(mainWindow()) == app;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " " + c.set);
    // Without this wait, the geometry saved next could be one the window is still moving away
    // from, and the comparison at the end of the case would fail for no fault of the state.
    EXPECT_TRUE(eventually(placedAsTheAppHasIt)) << "the window is not where the app has it";
    const auto before = x().clientGeometry(mainWindow());
    // The row is const, so its parameters are copied before the id goes in.
    json::object setParams = c.setParams;
    setParams["id"] = "main";
    resultOf(app().call(c.from, c.set, setParams), c.set);
    EXPECT_TRUE(eventually([&] { return hasAll(c.states); })) << "_NET_WM_STATE: " << stateText();
    json::object clearParams = c.clearParams;
    clearParams["id"] = "main";
    resultOf(app().call(c.from, c.clear, clearParams), c.clear);
    EXPECT_TRUE(eventually([&] { return hasNone(c.states); })) << "_NET_WM_STATE: " << stateText();
    // Back where it was, at its size before.
    EXPECT_TRUE(eventually([&] { return x().clientGeometry(mainWindow()) == before; }))
        << "the client area is " << x().clientGeometry(mainWindow()).width << "x"
        << x().clientGeometry(mainWindow()).height << " at " << x().clientGeometry(mainWindow()).x << ","
        << x().clientGeometry(mainWindow()).y << ", was " << before.width << "x" << before.height << " at "
        << before.x << "," << before.y;
  }
  // The last row minimised the window. Tests that follow work with it on the screen, so it has to
  // be mapped again by now.
  EXPECT_TRUE(eventually([&] { return x().isViewable(mainWindow()); }));
}

// "window.maximize" is the window manager's maximised state, and the
// model follows the manager's client area; unmaximising puts the window
// back where it was.
TEST(Window, MaximiseIsTheWindowManagers) {
  // From a frame of its own, smaller than the work area.
  resultOf(app().call("backend", "window.setBounds",
                      json::object{{"id", "main"}, {"x", 120}, {"y", 90}, {"width", 640}, {"height", 420}}),
           "window.setBounds");
  const XConnection::Rectangle placed{120, 90, 640, 420};
  // An assertion rather than an expectation, because the checks for growth and for the way back
  // both measure against this frame.
  ASSERT_TRUE(eventually([&] { return x().clientGeometry(mainWindow()) == placed; }));
  const auto before = x().clientGeometry(mainWindow());
  // Events of other windows arrive under the same names. The key is looked for before at() reads
  // it, since at() throws when it is missing.
  const auto mainEvent = [](const json::value& data) {
    return data.is_object() && data.as_object().contains("windowId") && data.at("windowId") == "main";
  };
  // Both atoms are needed: a window can be maximised in one direction alone, and that does not
  // count here.
  const auto maximised = [&] {
    return x().hasAtom(mainWindow(), "_NET_WM_STATE", "_NET_WM_STATE_MAXIMIZED_VERT") &&
           x().hasAtom(mainWindow(), "_NET_WM_STATE", "_NET_WM_STATE_MAXIMIZED_HORZ");
  };
  const auto isMaximized = [&] {
    const json::value state = resultOf(app().call("page", "window.getState", json::object{{"id", "main"}}),
                                       "window.getState");
    return state.at("isMaximized").as_bool();
  };
  // Compares the size only; the position is left out.
  const auto boundsAreTheClientArea = [&] {
    const json::value bounds = resultOf(app().call("page", "window.getBounds", json::object{{"id", "main"}}),
                                        "window.getBounds");
    const auto client = x().clientGeometry(mainWindow());
    return bounds.at("width").to_number<int>() == client.width && bounds.at("height").to_number<int>() == client.height;
  };
  // Drops what the placing above caused, so the checks for absent events further down concern this
  // maximise and unmaximise alone.
  app().clearEvents();

  resultOf(app().call("page", "window.maximize", json::object{{"id", "main"}}), "window.maximize");
  EXPECT_TRUE(eventually(maximised)) << "_NET_WM_STATE never had both _NET_WM_STATE_MAXIMIZED_*";
  // The state atoms and the new size need not arrive together, so the growth gets a wait of its
  // own, in both directions.
  EXPECT_TRUE(eventually([&] {
    const auto now = x().clientGeometry(mainWindow());
    return now.width > before.width && now.height > before.height;
  })) << "the client area stayed " << x().clientGeometry(mainWindow()).width << "x"
      << x().clientGeometry(mainWindow()).height;
  EXPECT_TRUE(app().waitForEvent("window:event:maximize", mainEvent)) << "the backend never heard maximize";
  EXPECT_TRUE(eventually(boundsAreTheClientArea)) << "the model's bounds are not the manager's client area";
  EXPECT_TRUE(isMaximized());
  // The model took the manager's area as it is: it neither unmaximised
  // the window nor heard a second change.
  EXPECT_TRUE(maximised());
  // A zero timeout looks at what has already come without waiting for more. It stands after the
  // bounds have settled, to give a stray unmaximize the time to show up.
  EXPECT_FALSE(app().waitForEvent("window:event:unmaximize", mainEvent, std::chrono::milliseconds(0)));

  resultOf(app().call("page", "window.unmaximize", json::object{{"id", "main"}}), "window.unmaximize");
  EXPECT_TRUE(eventually([&] { return !x().hasAtom(mainWindow(), "_NET_WM_STATE", "_NET_WM_STATE_MAXIMIZED_VERT"); }));
  // All four numbers are compared, so a window of the right size in the wrong place fails as well.
  EXPECT_TRUE(eventually([&] { return x().clientGeometry(mainWindow()) == before; }))
      << "the client area is " << x().clientGeometry(mainWindow()).width << "x"
      << x().clientGeometry(mainWindow()).height << " at " << x().clientGeometry(mainWindow()).x << ","
      << x().clientGeometry(mainWindow()).y << ", was " << before.width << "x" << before.height << " at " << before.x
      << "," << before.y;
  EXPECT_TRUE(app().waitForEvent("window:event:unmaximize", mainEvent)) << "the backend never heard unmaximize";
  EXPECT_FALSE(isMaximized());
  EXPECT_TRUE(boundsAreTheClientArea());
  // One maximize did arrive since clearEvents, so this holds only if waitForEvent took that one
  // out of the record when it returned it. What is ruled out is a second one.
  EXPECT_FALSE(app().waitForEvent("window:event:maximize", mainEvent, std::chrono::milliseconds(0)));
}

/// Asks the window manager to add (or remove) both maximised states of
/// `window`, as a pager or a double click on the title bar would.
void askManagerToMaximise(Window window, bool maximise) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  // The window to be changed is named here, although the message itself is sent to the root
  // window.
  event.xclient.window = window;
  event.xclient.message_type = x().atom("_NET_WM_STATE");
  // Format 32 makes Xlib read the data as longs, the l array filled in below.
  event.xclient.format = 32;
  event.xclient.data.l[0] = maximise ? 1 : 0;  // _NET_WM_STATE_ADD, _NET_WM_STATE_REMOVE
  // One message carries two atoms, so both directions change in a single request.
  event.xclient.data.l[1] = static_cast<long>(x().atom("_NET_WM_STATE_MAXIMIZED_VERT"));
  event.xclient.data.l[2] = static_cast<long>(x().atom("_NET_WM_STATE_MAXIMIZED_HORZ"));
  event.xclient.data.l[3] = 2;  // a pager
  // The window manager holds SubstructureRedirect on the root window, so an event sent there with
  // these masks reaches it.
  XSendEvent(x().get(), x().root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  // No reply is awaited, so without the flush the message could stay in this connection's buffer
  // while the test polls for its effect.
  XFlush(x().get());
}

// A maximise the window manager makes by itself (a pager's request here)
// is heard once the manager holds the window maximised, and unmaximising
// puts back the frame from before it, not the maximised area.
TEST(Window, AMaximiseOfTheManagersOwnKeepsTheFrameBefore) {
  resultOf(app().call("backend", "window.setBounds",
                      json::object{{"id", "main"}, {"x", 150}, {"y", 110}, {"width", 600}, {"height", 400}}),
           "window.setBounds");
  // These numbers differ from the 120, 90, 640 and 420 of the tests above, so a frame left over
  // from those cannot pass for this one.
  const XConnection::Rectangle before{150, 110, 600, 400};
  ASSERT_TRUE(eventually([&] { return x().clientGeometry(mainWindow()) == before; }));
  const auto mainEvent = [](const json::value& data) {
    return data.is_object() && data.as_object().contains("windowId") && data.at("windowId") == "main";
  };
  const auto maximised = [&] {
    return x().hasAtom(mainWindow(), "_NET_WM_STATE", "_NET_WM_STATE_MAXIMIZED_VERT") &&
           x().hasAtom(mainWindow(), "_NET_WM_STATE", "_NET_WM_STATE_MAXIMIZED_HORZ");
  };
  const auto geometryText = [&] {
    const auto now = x().clientGeometry(mainWindow());
    return std::to_string(now.width) + "x" + std::to_string(now.height) + " at " + std::to_string(now.x) + "," +
           std::to_string(now.y);
  };
  // Comes after the placing has settled, so that a resize event from setBounds cannot be mistaken
  // for one caused by the maximise.
  app().clearEvents();

  // The app has no part in this request and learns of it from the manager's change alone.
  askManagerToMaximise(mainWindow(), true);
  ASSERT_TRUE(eventually(maximised)) << "the manager never maximised the window";
  const auto maximize = app().waitForEvent("window:event:maximize", mainEvent);
  ASSERT_TRUE(maximize) << "the backend never heard maximize";
  // Checked once and not polled: the atoms must already be there when the event is heard, and a
  // poll would hide an event told too soon.
  EXPECT_TRUE(maximised()) << "maximize was told before the manager held the window maximised";
  const json::value state = resultOf(app().call("page", "window.getState", json::object{{"id", "main"}}),
                                     "window.getState");
  EXPECT_TRUE(state.at("isMaximized").as_bool());
  EXPECT_FALSE(app().waitForEvent("window:event:will-resize", mainEvent, std::chrono::milliseconds(0)))
      << "the manager's maximise was taken as the user's resize";

  resultOf(app().call("page", "window.unmaximize", json::object{{"id", "main"}}), "window.unmaximize");
  // Turns true as soon as either atom is gone; the geometry check after it establishes that the
  // window is really back.
  EXPECT_TRUE(eventually([&] { return !maximised(); }));
  EXPECT_TRUE(eventually([&] { return x().clientGeometry(mainWindow()) == before; }))
      << "the client area is " << geometryText() << ", was 600x400 at 150,110";
  EXPECT_TRUE(app().waitForEvent("window:event:unmaximize", mainEvent)) << "the backend never heard unmaximize";
  const json::value bounds = resultOf(app().call("page", "window.getBounds", json::object{{"id", "main"}}),
                                      "window.getBounds");
  // The model has to return to the old size too, not just the window on the screen.
  EXPECT_EQ(bounds.at("width").to_number<int>(), 600) << json::serialize(bounds);
  EXPECT_EQ(bounds.at("height").to_number<int>(), 400) << json::serialize(bounds);
}

// "maximize" and "unmaximize", asked by the backend, are told once the
// window manager holds the window so: while the manager cannot answer (the
// test holds the X server), neither is.
TEST(Window, MaximiseIsToldWhenTheManagerHoldsIt) {
  const auto mainEvent = [](const json::value& data) {
    return data.is_object() && data.as_object().contains("windowId") && data.at("windowId") == "main";
  };
  const auto maximised = [&] {
    return x().hasAtom(mainWindow(), "_NET_WM_STATE", "_NET_WM_STATE_MAXIMIZED_VERT") &&
           x().hasAtom(mainWindow(), "_NET_WM_STATE", "_NET_WM_STATE_MAXIMIZED_HORZ");
  };
  // The loop maximises first, which shows nothing unless the window starts out unmaximised. The
  // order of the two methods also leaves it unmaximised at the end.
  ASSERT_FALSE(maximised());
  app().clearEvents();
  for (const char* method : {"window.maximize", "window.unmaximize"}) {
    SCOPED_TRACE(method);
    // The std::string makes this compare the characters; two const char pointers would compare
    // addresses.
    const bool wanted = method == std::string("window.maximize");
    const std::string event = std::string("window:event:") + (wanted ? "maximize" : "unmaximize");
    // While this connection holds the grab, the server does not process requests from other
    // clients, the manager and the app included.
    XGrabServer(x().get());
    // Waits until the server has carried out the grab, so the request below cannot slip in ahead
    // of it.
    XSync(x().get(), False);
    // Sent without waiting for the outcome: the app may be unable to answer until the server is
    // released, and this thread is the one that releases it.
    const auto call = app().send("backend", method, json::object{{"id", "main"}});
    // The result is stored and judged after the release, so a failure here cannot leave the server
    // grabbed. When all is well this waits the full 1.5 seconds.
    const bool toldEarly = app().waitForEvent(event, mainEvent, std::chrono::milliseconds(1500)).has_value();
    XUngrabServer(x().get());
    // Pushes the release out at once; left in the buffer, it would keep the manager and the app
    // stalled during the wait for the outcome.
    XSync(x().get(), False);
    EXPECT_FALSE(toldEarly) << event << " was told before the manager could answer";
    resultOf(app().outcome(call), method);
    // An event that came early has been heard already, so waiting for it again would only add a
    // second, misleading failure.
    if (!toldEarly) {
      EXPECT_TRUE(app().waitForEvent(event, mainEvent)) << "never told";
    }
    EXPECT_TRUE(eventually([&] { return maximised() == wanted; }));
  }
}

// Uses a window of its own, for which no position is asked, so the place to return to is whatever
// was found on the screen before full screen.
TEST(Window, LeavingFullScreenPutsTheWindowBack) {
  resultOf(app().call("backend", "window.create",
                      json::object{{"id", "placed"}, {"title", "Placed"}, {"width", 360}, {"height", 240},
                                   {"show", true}}),
           "window.create");
  resultOf(app().call("backend", "window.loadURL", json::object{{"id", "placed"}, {"url", "about:blank"}}),
           "window.loadURL");
  const auto window = x().waitForWindow(app().pid(), "Placed");
  ASSERT_TRUE(window);
  const auto before = x().clientGeometry(*window);
  resultOf(app().call("backend", "window.setFullScreen", json::object{{"id", "placed"}, {"fullscreen", true}}),
           "window.setFullScreen");
  // The full-screen state must be seen first. Otherwise the geometry could match below simply
  // because nothing had happened yet.
  EXPECT_TRUE(eventually([&] { return x().hasAtom(*window, "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN"); }));
  resultOf(app().call("backend", "window.setFullScreen", json::object{{"id", "placed"}, {"fullscreen", false}}),
           "window.setFullScreen");
  EXPECT_TRUE(eventually([&] { return x().clientGeometry(*window) == before; }))
      << "the client area is " << x().clientGeometry(*window).width << "x" << x().clientGeometry(*window).height
      << " at " << x().clientGeometry(*window).x << "," << x().clientGeometry(*window).y << ", was " << before.width
      << "x" << before.height << " at " << before.x << "," << before.y;
  resultOf(app().call("backend", "window.destroy", json::object{{"id", "placed"}}), "window.destroy");
}

// Closing takes two steps: the manager's request only produces an event, and the window goes once
// the backend confirms. A second window is used so that the main one survives.
TEST(Window, TheManagersCloseAsksTheBackendFirst) {
  resultOf(app().call("backend", "window.create",
                      json::object{{"id", "closable"}, {"title", "Closable"}, {"width", 320}, {"height", 200},
                                   {"show", true}}),
           "window.create");
  // A new window shows once its page has loaded.
  resultOf(app().call("backend", "window.loadURL", json::object{{"id", "closable"}, {"url", "about:blank"}}),
           "window.loadURL");
  const auto window = x().waitForWindow(app().pid(), "Closable");
  ASSERT_TRUE(window) << "the new window never showed";

  // Asks as the manager's close button would, from outside the app.
  x().requestClose(*window);
  const auto requested = app().waitForEvent("window:event:close-requested", [](const json::value& data) {
    return data.is_object() && data.as_object().contains("windowId") && data.at("windowId") == "closable";
  });
  ASSERT_TRUE(requested) << "the backend never heard close-requested";
  // Read after the event has arrived and before confirmClose is sent, the span in which the window
  // has to stay up.
  EXPECT_TRUE(x().isViewable(*window)) << "the window closed before the backend confirmed";

  resultOf(app().call("backend", "window.confirmClose", json::object{{"id", "closable"}}), "window.confirmClose");
  EXPECT_TRUE(eventually([&] { return !x().isViewable(*window); })) << "the window stayed on the screen";
  // The closed event is awaited separately from the window's disappearance, since the two reach
  // the test by different routes, the app and the X server.
  EXPECT_TRUE(app().waitForEvent("window:event:closed", [](const json::value& data) {
    return data.is_object() && data.as_object().contains("windowId") && data.at("windowId") == "closable";
  })) << "the backend never heard closed";
  EXPECT_TRUE(x().isViewable(mainWindow())) << "the main window went with it";
}

}  // namespace TOVEL_UNITY_ID
}  // namespace desktopsuite
