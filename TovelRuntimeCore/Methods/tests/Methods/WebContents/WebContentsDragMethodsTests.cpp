/*
 * Exercises "webContents.startDrag", which turns a JSON request with an icon and file paths into a
 * dragging session on a window's web view. Failures are checked as a table of requests and
 * answers, and successes by reading the session: its event, items, pasteboard, source and offered
 * operations. The fixture installs a headless event queue, so a test can place the pointer itself,
 * and writes good and bad icon files into a temporary directory. A test may leave its session
 * open; the fixture's destructor then ends it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Events/EventQueue.hpp"
#include "Platform/Events/HeadlessEventQueue.hpp"
#include "Platform/Views/DraggingSession.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsDragging.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/ImageTesting.hpp"
#include "Windows/WindowTestSandbox.hpp"
#include "WebContentsMethodsTestSupport.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using platform::CGPoint;
using platform::CGRect;
using testing::callWebContentsMethod;

class WebContentsDragMethodsTest : public ::testing::Test {
 protected:
  WebContentsDragMethodsTest() {
    // Installed before the window is made, so that pointer positions come from a queue the test
    // controls.
    platform::EventQueue::install(queue);
    window = sandbox.addWindow("w");
    view = testing::headlessView(*window);
    icon = (files / "icon.png").string();
    // A named pipe with a picture's name: opening it for reading would block, since nothing writes
    // to it.
    EXPECT_EQ(::mkfifo((files / "pipe.png").c_str(), 0600), 0);
    platform::testing::writeBytes(icon, platform::testing::solidPNG(16, 12, {0, 0, 255, 255}));
    platform::testing::writeBytes(files / "text.png", "no image");
    // The header claims 100,000 by 100,000 pixels with no picture data behind it. At four bytes a
    // pixel that would be 40 GB, so the loader must refuse it without allocating the bitmap.
    platform::testing::writeBytes(files / "huge.png", platform::testing::pngHeaderOnly(100'000, 100'000));
  }
  ~WebContentsDragMethodsTest() override {
    // Ends a leftover session while the queue is still installed. The view is tested first because
    // this also runs when no headless view was found.
    if (view && view->draggingSession()) view->draggingSession()->end(platform::DragOperation::none);
    platform::EventQueue::install(nullptr);
  }

  std::shared_ptr<platform::HeadlessEventQueue> queue = std::make_shared<platform::HeadlessEventQueue>();
  testing::WindowTestSandbox sandbox;
  platform::testing::TemporaryDirectory files;
  std::shared_ptr<DynamicWindow> window;
  std::shared_ptr<platform::HeadlessWebView> view;
  std::string icon;
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(WebContentsDragMethodsTest, TheIconThenTheFilesThenTheWindowAreCheckedAndNothingIsDraggedOnAFailure) {
  const std::string filesMissing = "Invalid parameters: Must specify either 'file' or 'files' option";
  const std::string badData = R"({"success": true, "started": false})";
  // Serialized with its quotes and any escapes, so the requests below splice it in without adding
  // quotes of their own.
  const std::string quotedIcon = json::serialize(json::value(icon));
  // Where a request has several faults, the answer shows which check comes first. An unusable data
  // URL is answered with "started": false even when the files or the id are wrong too, while an
  // unusable path is an error. An empty "files" list is an error even beside a valid "file"; it
  // does not fall back.
  testing::expectWebContentsCases({
      {"webContents.startDrag", std::nullopt, "", "Invalid parameters: 'icon' parameter is required"},
      {"webContents.startDrag", R"({"icon": 5, "file": "/tmp/a", "id": "w"})", "",
       "Invalid parameters: 'icon' parameter is required"},
      {"webContents.startDrag", R"({"icon": "/no/such.png", "file": "/tmp/a", "id": "w"})", "",
       "Invalid parameters: Failed to load image from path '/no/such.png'"},
      {"webContents.startDrag", R"({"icon": ")" + (files / "text.png").string() + R"(", "file": "/tmp/a", "id": "w"})",
       "", "Invalid parameters: Failed to load image from path '" + (files / "text.png").string() + "'"},
      {"webContents.startDrag", R"({"icon": ")" + (files / "huge.png").string() + R"(", "file": "/tmp/a", "id": "w"})",
       "", "Invalid parameters: Failed to load image from path '" + (files / "huge.png").string() + "'"},
      // A named pipe or a device would block or never end: refused at once.
      {"webContents.startDrag", R"({"icon": ")" + (files / "pipe.png").string() + R"(", "file": "/tmp/a", "id": "w"})",
       "", "Invalid parameters: Failed to load image from path '" + (files / "pipe.png").string() + "'"},
      {"webContents.startDrag", R"({"icon": "/dev/zero", "file": "/tmp/a", "id": "w"})", "",
       "Invalid parameters: Failed to load image from path '/dev/zero'"},
      // A data URL that gives no image starts nothing, whatever else is given.
      {"webContents.startDrag", R"({"icon": "data:image/png;base64,!!notbase64"})", badData},
      {"webContents.startDrag", R"({"icon": "data:image/png;base64,AAAA", "files": [], "id": "nobody"})", badData},
      {"webContents.startDrag", R"({"icon": "data:no comma", "id": 3})", badData},
      {"webContents.startDrag", R"({"icon": )" + quotedIcon + R"(, "id": "w"})", "", filesMissing},
      {"webContents.startDrag", R"({"icon": )" + quotedIcon + R"(, "files": [], "file": "/tmp/a", "id": "w"})", "",
       filesMissing},
      {"webContents.startDrag", R"({"icon": )" + quotedIcon + R"(, "files": ["/tmp/a", 1], "id": "w"})", "",
       filesMissing},
      {"webContents.startDrag", R"({"icon": )" + quotedIcon + R"(, "files": "/tmp/a", "file": 2, "id": "w"})", "",
       filesMissing},
      {"webContents.startDrag", R"({"icon": )" + quotedIcon + R"(, "file": "/tmp/a", "id": "nobody"})", "",
       "Execution failed: Window not found: nobody"},
      // The backend has no calling window.
      {"webContents.startDrag", R"({"icon": )" + quotedIcon + R"(, "file": "/tmp/a"})", "",
       "Execution failed: Window not available"},
      {"webContents.startDrag", R"({"icon": )" + quotedIcon + R"(, "file": "/tmp/a", "id": 4})", "",
       "Execution failed: Window not available"},
  });
  // Checked once for the whole table: a single row that started a drag would leave a session here.
  EXPECT_EQ(view->draggingSession(), nullptr);

  // Files mixed with another value are set aside for "file".
  EXPECT_EQ(callWebContentsMethod("webContents.startDrag",
                                  R"({"icon": )" + quotedIcon + R"(, "files": ["/tmp/a", 1], "file": "/tmp/b", "id": "w"})"),
            json::parse(R"({"success": true})"));
  ASSERT_NE(view->draggingSession(), nullptr);
  const auto urls = view->draggingSession()->draggingPasteboard()->readFileURLs();
  // One URL, and not "/tmp/a": the mixed list is dropped as a whole, not filtered down to its
  // strings.
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_EQ(urls[0].path(), "/tmp/b");
}

TEST_F(WebContentsDragMethodsTest, EachFileIsAnItemFannedOutFromThePointerWithTheIconAndTheDragOffersACopy) {
  const CGRect frame = window->frame();
  // The pointer is set in screen coordinates, hence the window's origin is added: it lies 100
  // right of and 50 above the window's corner.
  queue->setMouseLocation(CGPoint{frame.origin.x + 100, frame.origin.y + 50});
  // The relative path below is expected to be resolved against this directory.
  const auto current = std::filesystem::current_path();
  // From the calling page's own window, without an id.
  EXPECT_EQ(callWebContentsMethod("webContents.startDrag",
                                  R"({"icon": )" + json::serialize(json::value(icon)) +
                                      R"(, "files": ["/tmp/one", "relative/two", "/tmp/no such file"]})",
                                  window.get()),
            json::parse(R"({"success": true})"));
  // Kept in a pointer of its own, because the session is compared with its successor at the end.
  const auto session = view->draggingSession();
  ASSERT_NE(session, nullptr);
  // No click was queued, just a pointer position, yet the session must carry a left mouse-down
  // belonging to this window.
  EXPECT_EQ(session->event().type, platform::EventType::leftMouseDown);
  EXPECT_EQ(session->event().windowNumber, window->windowNumber());
  // A null source view means window coordinates, so this gives the pointer's place in the view.
  const CGPoint anchor = view->convertPointFrom(session->event().locationInWindow, nullptr);
  const auto& items = session->draggingItems();
  ASSERT_EQ(items.size(), 3u);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const double fan = 8.0 * static_cast<double>(i);
    // The 16 by 12 icon is centred on the pointer, and later items shift by 8 in both directions.
    // With the anchor at (100, 50), the origins are (92, 44), (100, 36) and (108, 28).
    EXPECT_EQ(items[i].draggingFrame, CGRect(anchor.x - 8 + fan, anchor.y - 6 - fan, 16, 12)) << i;
    ASSERT_TRUE(items[i].contents) << i;
    EXPECT_EQ(items[i].contents->size(), (platform::CGSize{16, 12})) << i;
  }
  const auto urls = session->draggingPasteboard()->readFileURLs();
  ASSERT_EQ(urls.size(), 3u);
  EXPECT_EQ(urls[0].path(), "/tmp/one");
  EXPECT_EQ(urls[1].path(), (current / "relative/two").string());
  // The file need not exist: the path is offered as given, space included.
  EXPECT_EQ(urls[2].path(), "/tmp/no such file");

  // A copy, inside the application or outside, whatever keys are held.
  EXPECT_EQ(session->source(), sharedDraggingSource());
  for (const auto context : {platform::DraggingContext::outsideApplication, platform::DraggingContext::withinApplication}) {
    for (const auto keys : {platform::ModifierFlags::none, platform::ModifierFlags::option,
                            platform::ModifierFlags::command, platform::ModifierFlags::control}) {
      EXPECT_EQ(session->offeredOperations(context, keys), platform::DragOperation::copy);
    }
  }
  // A cancelled drop slides the images back.
  EXPECT_TRUE(session->animatesToStartingPositionsOnCancelOrFail());
  // Ending with no operation is how a cancelled drop is played here.
  session->end(platform::DragOperation::none);
  EXPECT_TRUE(session->slidBack());

  // A data-URL icon works the same.
  const std::string dataIcon = "data:image/png;base64," +
                               platform::Data::fromString(platform::testing::solidPNG(2, 2, {0, 0, 0, 255}))
                                   .base64EncodedString();
  EXPECT_EQ(callWebContentsMethod("webContents.startDrag", R"({"icon": ")" + dataIcon + R"(", "file": "/tmp/x", "id": "w"})"),
            json::parse(R"({"success": true})"));
  // The first session is still held by `session`, so a different pointer proves that a new one was
  // made.
  EXPECT_NE(view->draggingSession(), session);
  // The frame takes its size from the 2 by 2 icon, not from the earlier 16 by 12 one.
  EXPECT_EQ(view->draggingSession()->draggingItems()[0].draggingFrame.size, (platform::CGSize{2, 2}));
}

}  // namespace tovel
