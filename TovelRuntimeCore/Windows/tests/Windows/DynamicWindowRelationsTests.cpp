/*
 * Exercises how the window manager relates windows to each other: parents and children, sheets,
 * tabs, stacking order and the sheet that covers a disabled window. The tests address windows by
 * id through `manager`, then compare the state kept on each window, the manager's lookups and the
 * platform window's own links, which have to agree. Refusals are compared as text, through one
 * helper that turns a thrown error into a string. Recording a parent and attaching to it on screen
 * are separate steps: a hidden window can have the first without the second.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/WindowServer/WindowList.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "WebView/WebContentsTestSupport.hpp"
#include "Windows/WindowEventsBackend.hpp"
#include "Windows/ManagedTestWindows.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using platform::OSLogType;


/// The error `action` throws as "<kind> <text>", or "none".
std::string relationErrorOf(const std::function<void()>& action) {
  // Only NativeMethodError becomes text. Any other exception passes through and fails the running
  // test instead of being mistaken for "none".
  try {
    action();
  } catch (const NativeMethodError& error) {
    // The prefix carries its own trailing space, so an invalidParams error with the text "Invalid
    // media source id" becomes "invalidParams Invalid media source id".
    return (error.kind() == NativeMethodError::Kind::invalidParams ? "invalidParams " : "executionFailed ") + error.text();
  }
  return "none";
}

// Adds nothing to the base fixture, which supplies `manager`, `add`, `logs` and `made`; it gives
// these tests a suite name of their own.
class DynamicWindowRelationsTest : public testing::ManagedWindowsTest {};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

// Builds the chain a, b, c with c lowest, runs all refusals against it and looks at the links
// afterwards, so a call that changed something before throwing would show.
TEST_F(DynamicWindowRelationsTest, RefusedParentsThrowAndLeaveTheRelationsAsTheyWere) {
  auto a = add("a");
  auto b = add("b");
  auto c = add("c");
  manager.setParentWindow("b", "a");
  manager.setParentWindow("c", "b");

  struct Case {
    std::string id;
    std::optional<std::string> parent;
    std::string expected;
  };
  // The two cycle cases differ in depth: b is a direct child of a, while c is reached only through
  // b, so checking direct children would not be enough. The last row shows that the window is
  // looked up even when the parent is merely being cleared.
  const std::vector<Case> cases = {
      {"missing", "a", "executionFailed Window not found: missing"},
      {"a", "a", "executionFailed Window cannot be its own parent"},
      {"a", "nope", "executionFailed Parent window not found: nope"},
      {"a", "c", "executionFailed Parent window cannot create a cycle"},  // c descends from a
      {"a", "b", "executionFailed Parent window cannot create a cycle"},
      {"missing", std::nullopt, "executionFailed Window not found: missing"},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(relationErrorOf([&] { manager.setParentWindow(test.id, test.parent); }), test.expected) << test.id;
  }
  EXPECT_EQ(a->dynamicWindowState().parentWindowId, std::nullopt);
  EXPECT_EQ(manager.childWindowIds("a"), std::vector<std::string>{"b"});
  EXPECT_EQ(manager.childWindowIds("b"), std::vector<std::string>{"c"});
  EXPECT_EQ(c->dynamicWindowState().parentWindowId, "b");
  // Just b hangs on a directly; c is attached to b and does not count here.
  EXPECT_EQ(a->childWindows().size(), 1u);
}

TEST_F(DynamicWindowRelationsTest, AShownChildIsAttachedAboveItsParentAndTheSameParentAgainChangesNothing) {
  auto parent = add("parent");
  auto child = add("child");
  manager.setParentWindow("child", "parent");
  EXPECT_EQ(manager.parentWindowId(*child), "parent");
  EXPECT_TRUE(child->dynamicWindowState().isAttachedAsChildWindow);
  EXPECT_EQ(child->parentWindow(), parent);
  EXPECT_TRUE(child->isKeyWindow());
  EXPECT_TRUE(child->isMovable());
  EXPECT_FALSE(manager.isModal("child"));

  // Hands key status to the parent first, so that the repeated call can be seen to leave it there.
  // A second attachment of the same pair would also raise the count of one below.
  parent->makeKeyAndOrderFront();
  manager.setParentWindow("child", "parent");
  EXPECT_TRUE(parent->isKeyWindow());
  EXPECT_EQ(parent->childWindows().size(), 1u);

  // Children are listed in text order whatever order they came in.
  for (const char* id : {"zeta", "alpha", "mu"}) {
    add(id);
    manager.setParentWindow(id, "parent");
  }
  // "child" was related before the loop added zeta, alpha and mu, yet it comes second, after
  // "alpha".
  EXPECT_EQ(manager.childWindowIds("parent"), (std::vector<std::string>{"alpha", "child", "mu", "zeta"}));
  // Asking for the children of an unknown id gives an empty list, whereas setParentWindow throws
  // for one.
  EXPECT_TRUE(manager.childWindowIds("missing").empty());

  // A hidden window gets its parent now and its attachment when shown.
  auto late = add("late", false);
  manager.setParentWindow("late", "parent");
  EXPECT_FALSE(late->dynamicWindowState().isAttachedAsChildWindow);
  EXPECT_EQ(late->parentWindow(), nullptr);
  // Works from the parent id already recorded in the window's state, which is why no parent is
  // passed.
  manager.attachWindowPresentationIfNeeded(*late);
  EXPECT_TRUE(late->dynamicWindowState().isAttachedAsChildWindow);
  EXPECT_EQ(late->parentWindow(), parent);

  // Moving a child to another parent detaches it from the first.
  add("other");
  manager.setParentWindow("child", "other");
  EXPECT_EQ(manager.childWindowIds("other"), std::vector<std::string>{"child"});
  // "late" is listed because it was given this parent above; "child" is the one that left.
  EXPECT_EQ(manager.childWindowIds("parent"), (std::vector<std::string>{"alpha", "late", "mu", "zeta"}));
  EXPECT_EQ(child->parentWindow(), manager.window("other"));
}

TEST_F(DynamicWindowRelationsTest, AModalChildIsASheetThatCannotMoveUntilItsParentIsCleared) {
  auto parent = add("parent");
  auto modal = add("modal");
  // The flag has to be set before the parent is, because the attachment made in that call depends
  // on it: without it the window becomes an ordinary child, as in the test before.
  modal->dynamicWindowState().isModalConfigured = true;
  manager.setParentWindow("modal", "parent");
  EXPECT_TRUE(modal->dynamicWindowState().isPresentedAsSheet);
  EXPECT_EQ(parent->attachedSheet(), modal);
  EXPECT_FALSE(modal->isMovable());
  EXPECT_TRUE(manager.isModal("modal"));

  // A second modal child cannot be a sheet while the first is up.
  auto second = add("second");
  second->dynamicWindowState().isModalConfigured = true;
  manager.setParentWindow("second", "parent");
  EXPECT_FALSE(second->dynamicWindowState().isPresentedAsSheet);
  EXPECT_EQ(parent->attachedSheet(), modal);
  // Asserted rather than expected, since the text checked next is taken from this record.
  ASSERT_EQ(logs.count(OSLogType::default_, "Parent window already has an attached sheet"), 1u);
  const std::string warning = testing::recordText(logs, "Parent window already has an attached sheet");
  EXPECT_NE(warning.find("windowId: second"), std::string::npos) << warning;
  EXPECT_NE(warning.find("parentWindowId: parent"), std::string::npos) << warning;

  // Clearing the parent ends the sheet and brings the window forward.
  manager.setParentWindow("modal", std::nullopt);
  EXPECT_EQ(parent->attachedSheet(), nullptr);
  EXPECT_FALSE(modal->dynamicWindowState().isPresentedAsSheet);
  EXPECT_EQ(modal->dynamicWindowState().parentWindowId, std::nullopt);
  EXPECT_TRUE(modal->isMovable());
  EXPECT_TRUE(modal->isKeyWindow());
  EXPECT_TRUE(platform::Application::shared()->isActive());
  // "second" was refused as a sheet but kept its parent, so it is still listed after "modal" has
  // left.
  EXPECT_EQ(manager.childWindowIds("parent"), std::vector<std::string>{"second"});

  // The requested movability holds once the window is free.
  modal->dynamicWindowState().requestedIsMovable = false;
  // The state field holds the request; this call carries it over to the platform window. With no
  // parent left, the request alone decides.
  manager.applyMovability(*modal);
  EXPECT_FALSE(modal->isMovable());
}

TEST_F(DynamicWindowRelationsTest, AttachingToAHiddenParentShowsTheParentAndReportsIt) {
  // Created before the windows so that the show event raised further down has a receiver.
  testing::WindowEventsBackend backend;
  auto parent = add("parent", false);
  auto modal = add("modal", false);
  modal->dynamicWindowState().isModalConfigured = true;
  manager.setParentWindow("modal", "parent");
  EXPECT_FALSE(parent->isVisible());  // nothing shown yet: the attachment waits

  // A sheet needs a visible parent, so attaching shows the parent as a side effect.
  manager.attachWindowPresentationIfNeeded(*modal);
  EXPECT_TRUE(parent->isVisible());
  EXPECT_EQ(parent->attachedSheet(), modal);
  EXPECT_TRUE(modal->dynamicWindowState().isPresentedAsSheet);
  EXPECT_TRUE(platform::Application::shared()->isActive());
  manager.attachWindowPresentationIfNeeded(*modal);  // attached already: nothing
  EXPECT_EQ(parent->attachedSheet(), modal);

  // Without a registered parent there is nothing to attach to.
  auto orphan = add("orphan", false);
  // Written straight into the state, because setParentWindow would refuse a parent that is not
  // registered.
  orphan->dynamicWindowState().parentWindowId = "gone";
  manager.attachWindowPresentationIfNeeded(*orphan);
  EXPECT_FALSE(orphan->isVisible());

  // The comparison is with the whole list: showing the parent is reported once, and neither the
  // repeated attachment nor the orphan adds a line.
  EXPECT_EQ(backend.waitForReceivedLines("window:event:", 1),
            std::vector<std::string>{R"(window:event:show {"windowId":"parent"})"});
  // Detaching ends the sheet and leaves the window hidden, while clearing the parent through
  // setParentWindow left it key in the test before.
  manager.detachPresentation(*modal);
  EXPECT_EQ(parent->attachedSheet(), nullptr);
  EXPECT_FALSE(modal->isVisible());
  EXPECT_FALSE(modal->dynamicWindowState().isPresentedAsSheet);
}

TEST_F(DynamicWindowRelationsTest, ReleasingTheChildrenOfAClosingParentKeepsThemOpenOnTheirOwn) {
  auto parent = add("parent");
  auto sheet = add("sheet");
  sheet->dynamicWindowState().isModalConfigured = true;
  auto child = add("child");
  manager.setParentWindow("sheet", "parent");
  manager.setParentWindow("child", "parent");
  // Takes key status away from the children, so that the child being key at the end must come from
  // the release.
  parent->makeKeyAndOrderFront();

  manager.releaseChildWindows(*parent);
  EXPECT_TRUE(parent->dynamicWindowState().childWindowIds.empty());
  EXPECT_EQ(parent->attachedSheet(), nullptr);
  EXPECT_TRUE(parent->childWindows().empty());
  // Both flags are checked on both windows, whichever way each had been attached.
  for (const auto& window : {sheet, child}) {
    EXPECT_EQ(window->dynamicWindowState().parentWindowId, std::nullopt);
    EXPECT_FALSE(window->dynamicWindowState().isPresentedAsSheet);
    EXPECT_FALSE(window->dynamicWindowState().isAttachedAsChildWindow);
    EXPECT_TRUE(window->isMovable());
  }
  EXPECT_TRUE(child->isVisible());
  EXPECT_TRUE(child->isKeyWindow());
}

TEST_F(DynamicWindowRelationsTest, TabsJoinTwoWindowsButNeverOneWithItself) {
  auto first = add("first");
  auto second = add("second");
  // An unknown id on either side is ignored without an error, unlike in setParentWindow.
  manager.addTabbedWindow("first", "missing");
  manager.addTabbedWindow("missing", "first");
  EXPECT_TRUE(first->tabbedWindows().empty());
  EXPECT_EQ(relationErrorOf([&] { manager.addTabbedWindow("first", "first"); }),
            "invalidParams AddTabbedWindow cannot be called by a window on itself.");
  // Registers the same window under a second id. The refusal below therefore has to compare the
  // windows, as the two ids differ.
  manager.windows["alias"] = first;
  EXPECT_EQ(relationErrorOf([&] { manager.addTabbedWindow("first", "alias"); }),
            "invalidParams AddTabbedWindow cannot be called by a window on itself.");
  manager.windows.erase("alias");

  manager.addTabbedWindow("first", "second");
  // The list includes the window that was asked, followed by the one that joined it.
  EXPECT_EQ(first->tabbedWindows(), (std::vector<std::shared_ptr<platform::Window>>{first, second}));
}

TEST_F(DynamicWindowRelationsTest, MovingAboveAMediaSourceChecksTheTextThenAsksTheWindowServer) {
  auto moving = add("moving");
  auto target = add("target");
  auto front = add("front");
  auto hidden = add("hidden", false);
  const auto number = [](const std::shared_ptr<testing::TestWindow>& window) {
    return std::to_string(window->windowNumber());
  };

  EXPECT_EQ(relationErrorOf([&] { manager.moveAbove("missing", "window:1:0"); }), "executionFailed Window not found: missing");
  // A valid text has three non-empty pieces: "window", a number and a last one. "window::0" loses
  // its empty piece and is left with two, "window:1:0:7" has four, and 4294967296 is one more than
  // an unsigned 32-bit number can hold. Letters, spaces or a minus sign by the digits are refused,
  // and so is a plus sign without digits.
  for (const char* text :
       {"screen:1:0", "window::0", "window:1", "window:1:0:7", "window:x1:0", "window:1x:0", "window: 1:0",
        "window:99999999999:0", "window:4294967296:0", "window:-3:0", "window:+:0", "", ":::"}) {
    EXPECT_EQ(relationErrorOf([&] { manager.moveAbove("moving", text); }), "invalidParams Invalid media source id") << text;
  }
  // The largest unsigned 32-bit number passes the text check and fails in the lookup instead, so
  // the kind of error changes and the message repeats the id.
  EXPECT_EQ(relationErrorOf([&] { manager.moveAbove("moving", "window:4294967295:0"); }),
            "executionFailed Window not found for media source id: window:4294967295:0");
  EXPECT_EQ(relationErrorOf([&] { manager.moveAbove("moving", "window:0:0"); }),
            "executionFailed Window not found for media source id: window:0:0");
  // A megabyte of text is refused at once.
  EXPECT_EQ(relationErrorOf([&] { manager.moveAbove("moving", "window:1:0" + std::string(1 << 20, ':') + "x"); }),
            "invalidParams Invalid media source id");

  // Empty pieces are dropped and the last piece is not examined.
  EXPECT_EQ(relationErrorOf([&] { manager.moveAbove("moving", "::window::" + number(target) + "::anything"); }), "none");
  // The order runs from front to back: moving lands directly above target and stays below front.
  std::vector<std::shared_ptr<platform::Window>> order = platform::WindowSystem::shared().orderedWindows();
  // The window system is shared, so windows outside this comparison are filtered out, the hidden
  // one included.
  std::erase_if(order, [&](const auto& window) { return window != moving && window != target && window != front; });
  EXPECT_EQ(order, (std::vector<std::shared_ptr<platform::Window>>{front, moving, target}));

  // The lookup finds a hidden window too, and another application's window.
  EXPECT_EQ(relationErrorOf([&] { manager.moveAbove("moving", "window:" + number(hidden) + ":0"); }), "none");
  auto server = std::make_shared<platform::HeadlessWindowServer>();
  platform::WindowServer::install(server);
  // Lists one window that the manager has no entry for, owned by another process.
  server->setWindows({platform::CFDictionary::create(
      {{platform::kCGWindowNumber, platform::CFNumber::create(std::int32_t{900000})},
       {platform::kCGWindowOwnerPID, platform::CFNumber::create(std::int32_t{1})}})});
  // A plus sign followed by digits is accepted, though a plus sign alone was refused above.
  EXPECT_EQ(relationErrorOf([&] { manager.moveAbove("moving", "window:+900000:0"); }), "none");
  EXPECT_TRUE(moving->isVisible());

  // A window that is gone is not found.
  const std::string goneId = "window:" + number(hidden) + ":0";
  // The map, `made` and the local pointer each hold the window, and all must let go before it is
  // gone. Taking the last element works because "hidden" was added last; its number was read
  // beforehand.
  manager.windows.erase("hidden");
  made.pop_back();
  hidden.reset();
  EXPECT_EQ(relationErrorOf([&] { manager.moveAbove("moving", goneId); }),
            "executionFailed Window not found for media source id: " + goneId);
  // Once the session has ended, even the visible target cannot be looked up, and the result is the
  // ordinary not-found error.
  server->endSession();
  EXPECT_EQ(relationErrorOf([&] { manager.moveAbove("moving", "window:" + number(target) + ":0"); }),
            "executionFailed Window not found for media source id: window:" + number(target) + ":0");
  // The installed server is shared by the process, so it is taken out before other tests run.
  platform::WindowServer::install(nullptr);
}

TEST_F(DynamicWindowRelationsTest, DisablingCoversTheWindowWithOneSheetUntilEnabled) {
  auto window = add("w", true, platform::CGRect(100, 100, 640, 480));
  // Neither call creates a sheet: the first id is unknown and the second window is already
  // enabled.
  manager.setEnabled("missing", false);
  manager.setEnabled("w", true);
  EXPECT_TRUE(manager.disabledSheets.empty());

  manager.setEnabled("w", false);
  ASSERT_EQ(manager.disabledSheets.size(), 1u);
  // Keeps the sheet alive past its removal from the map, so that its visibility can be checked at
  // the end.
  auto sheet = manager.disabledSheets.at("w");
  manager.setEnabled("w", false);
  EXPECT_EQ(manager.disabledSheets.at("w"), sheet);
  EXPECT_EQ(window->attachedSheet(), sheet);
  EXPECT_EQ(sheet->alphaValue(), 0.5);
  // Shared pointers own the sheet, so closing it must not release it as well.
  EXPECT_FALSE(sheet->isReleasedWhenClosed());
  EXPECT_TRUE(platform::contains(sheet->styleMask(), platform::WindowStyleMask::titled));
  // The sheet's content is as large as the whole window frame, 640 by 480, title bar included; the
  // sheet's own title bar comes on top of that.
  EXPECT_EQ(sheet->contentRectForFrameRect(sheet->frame()).size, window->frame().size);

  manager.setEnabled("w", true);
  EXPECT_TRUE(manager.disabledSheets.empty());
  EXPECT_EQ(window->attachedSheet(), nullptr);
  EXPECT_FALSE(sheet->isVisible());
}

}  // namespace tovel
