/*
 * Drives a headless runtime web view through the dragging callbacks and checks which scripts reach
 * its page, and what happens to a dragged image that has no file. A drag test builds a pasteboard,
 * calls the callbacks by hand in the order a real drag would, then compares the recorded scripts
 * with the expected begin, dispatch and cancel calls. Scripts are recorded when they are sent, but
 * the view counts paths as dispatched once the page has answered, so a test must settle before it
 * reads that state. Generation numbers go on rising within a view, so the expected numbers depend
 * on the drags made earlier in the same test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "AppModel/AppModelFixtures.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Image/Image.hpp"
#include "Platform/PropertyList/PropertyListSerialization.hpp"
#include "Platform/WebKit/HeadlessPageDriver.hpp"
#include "TovelRuntimeCore/WebView/WebView.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/WebView/WebViewDrag.hpp"
#include "TovelRuntimeCore/WebView/WebViewDropScripts.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using platform::Data;
using platform::DraggingInfo;
using platform::PasteboardItem;

// Four bytes per pixel, each 200, so a 3 by 2 image takes 24 bytes. The content is uniform; the
// tests tell images apart by their pixel size.
platform::Data encodedImage(std::size_t width, std::size_t height, platform::BitmapImageFileType type) {
  auto bitmap = std::make_shared<platform::CGImage>(width, height, std::vector<std::uint8_t>(width * height * 4, 200));
  return platform::ImageRep(bitmap, platform::CGSize(width, height)).representationUsingType(type);
}

// Puts all entries on a single item, as several representations of one dragged thing. The entries
// are taken by value so that their data can be moved out.
std::shared_ptr<PasteboardItem> item(std::vector<std::pair<platform::PasteboardType, Data>> entries) {
  auto made = std::make_shared<PasteboardItem>();
  for (auto& [type, data] : entries) made->setData(std::move(data), type);
  return made;
}

// Building the URL from the path, instead of joining strings, lets paths with spaces, quotes or
// umlauts be used as they are.
Data fileURLData(const std::string& path) {
  return Data::fromString(platform::URL::fileURLWithPath(path, false).absoluteString());
}

// The old form is one property list holding an array of plain paths, so a single item can stand
// for several files.
Data filenamesData(const std::vector<std::string>& paths) {
  auto list = platform::CFArray::create();
  for (const auto& path : paths) list->append(platform::CFString::create(path));
  return platform::PropertyListSerialization::dataFromPropertyList(list, platform::PropertyListFormat::xml);
}

/// A runtime web view with its page, a private folder of the test's own and
/// a drag to hand it.
class RuntimeWebViewTest : public ::testing::Test {
 protected:
  // The main app is a process-wide value, so it is saved here and put back in TearDown(). The
  // folders and environment are set before the bundle and the view are made, and XDG_RUNTIME_DIR
  // points at the folder in which imageFiles() later looks.
  void SetUp() override {
    savedMainApp_ = pelmora::ReverseDNS::unsafeMainApp;
    pelmora::ReverseDNS::unsafeMainApp = pelmora::ReverseDNS::parse("app.tovel.macos.main");
    environment_.setDesktopFolders(appFolder_.path());
    environment_.set("XDG_RUNTIME_DIR", runtimeFolder_.path().string());
    bundle_.emplace(appFolder_.path() / "app.tovel.macos.store.sample", "app.tovel.macos.store.sample");
    view_ = std::dynamic_pointer_cast<platform::HeadlessWebView>(
        WebView::make(platform::CGRect(0, 0, 400, 300), platform::WebViewConfiguration::make(), true));
    // The page driver is attached before any drag, so the first script of a test is already
    // evaluation 0.
    page_.emplace(view_);
    runtimeView_ = WebView::of(*view_);
  }

  void TearDown() override { pelmora::ReverseDNS::unsafeMainApp = savedMainApp_; }

  // Makes a new pasteboard on each call and keeps it in pasteboard_, so later checks speak of the
  // latest drag. A test that changes the pasteboard's behaviour has to do so after this call and
  // before draggingEntered().
  DraggingInfo drag(std::vector<std::shared_ptr<PasteboardItem>> items) {
    pasteboard_ = std::make_shared<platform::HeadlessPasteboard>();
    pasteboard_->writeObjects(items);
    return DraggingInfo(pasteboard_, {20, 20}, platform::DragOperation::copy);
  }

  /// The scripts evaluated since the last call.
  std::vector<std::string> takeScripts() {
    std::vector<std::string> scripts;
    const auto records = page_->evaluations();
    // The driver keeps the whole history, so seen_ marks where the last call stopped: with two
    // records already taken, the next call starts at index 2.
    for (std::size_t i = seen_; i < records.size(); ++i) scripts.push_back(records[i].script);
    seen_ = records.size();
    return scripts;
  }

  // Waits until no evaluation is pending. An evaluation that a test holds back stays pending, so
  // it must be completed or failed before this is called.
  void settle() {
    platform::testing::runMainUntil([&] {
      for (const auto& record : page_->evaluations()) {
        if (record.state == platform::EvaluationRecord::State::pending) return false;
      }
      return true;
    });
  }

  std::vector<fs::path> imageFiles() const {
    std::vector<fs::path> files;
    const auto folder = runtimeFolder_.path() / draggedImagesFolderName;
    // Until an image has been written the folder may not exist. The error code turns that into an
    // empty list where the plain constructor would throw.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) files.push_back(entry.path());
    return files;
  }

  static std::string begin(std::int64_t generation) { return droppedFilePathSessionBeginScript(generation); }
  // The script builder gives nothing for paths that are not UTF-8, so the dereference needs valid
  // paths.
  static std::string dispatch(std::vector<std::string> paths, std::int64_t generation) {
    return *droppedFilePathsDispatchScript(paths, generation);
  }
  static std::string cancel(std::int64_t generation) { return droppedFilePathsCancelScript(generation); }

  // Members are destroyed in reverse order, so the two folders outlive the environment, the bundle
  // and the view that were set up on them.
  platform::testing::TemporaryDirectory runtimeFolder_;
  platform::testing::TemporaryDirectory appFolder_;
  platform::testing::ScopedEnvironment environment_;
  pelmora::testing::LogCapture logs_;
  std::optional<testing::ScopedMainBundle> bundle_;
  std::shared_ptr<platform::HeadlessWebView> view_;
  std::optional<platform::HeadlessPageDriver> page_;
  std::shared_ptr<WebView> runtimeView_;
  std::shared_ptr<platform::HeadlessPasteboard> pasteboard_;
  std::size_t seen_ = 0;
  std::optional<pelmora::ReverseDNS> savedMainApp_;
};

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(RuntimeWebViewTest, FileDropsTellThePageTheirPathsOncePerDragWithGenerations) {
  // The second path has a space, quotes and an umlaut, so it must survive both the way through a
  // file URL and the escaping in the script.
  const std::vector<std::string> paths = {"/home/me/one.txt", "/home/me/Ordner \"zwei\"/zw\u00f6lf.png"};
  auto info = drag({item({{platform::pasteboardTypeFileURL, fileURLData(paths[0])}}),
                    item({{platform::pasteboardTypeFileURL, fileURLData(paths[1])}})});
  EXPECT_EQ(view_->draggingEntered(info), platform::DragOperation::copy);
  // The paths count as dispatched after the page's answer, so the check below would be too early
  // without this.
  settle();
  EXPECT_TRUE(runtimeView_->dispatchedDropPathsForCurrentDrag());
  EXPECT_TRUE(view_->prepareForDragOperation(info));
  EXPECT_TRUE(view_->performDragOperation(info));
  // Two files on two items give one dispatch with both paths. Since it was confirmed before the
  // drop, the prepare and perform callbacks add no script.
  EXPECT_EQ(takeScripts(), (std::vector<std::string>{begin(1), dispatch(paths, 1)}));
  EXPECT_EQ(view_->handledDragCallbacks(),
            (std::vector<std::string>{"draggingEntered", "prepareForDragOperation", "performDragOperation"}));
  // The performed drop ends the drag and clears its state, which is why the next entry begins
  // generation 2.
  EXPECT_FALSE(runtimeView_->dispatchedDropPathsForCurrentDrag());

  // Out and back in: a new drag with the next generation.
  view_->draggingEntered(info);
  view_->draggingExited(&info);
  view_->draggingEntered(info);
  // The cancel carries 2, the generation of the drag that left, and not the number of the one that
  // follows.
  EXPECT_EQ(takeScripts(), (std::vector<std::string>{begin(2), dispatch(paths, 2), cancel(2), begin(3),
                                                      dispatch(paths, 3)}));
  settle();

  // Only the old file-name list: its paths.
  auto legacy = drag({item({{platform::legacyFilenamesPasteboardType, filenamesData({"/a/b.txt", "/c d/e.txt"})}})});
  // The third drag was neither dropped nor taken out of the view. Entering with another drag still
  // begins generation 4, and no cancel for 3 is sent.
  view_->draggingEntered(legacy);
  EXPECT_EQ(takeScripts(), (std::vector<std::string>{begin(4), dispatch({"/a/b.txt", "/c d/e.txt"}, 4)}));
  settle();
}

TEST_F(RuntimeWebViewTest, UnansweredDispatchesAreSentAgainAtTheDropAndLateAnswersChangeNothing) {
  const std::vector<std::string> paths = {"/tmp/x.txt"};
  auto info = drag({item({{platform::pasteboardTypeFileURL, fileURLData(paths[0])}})});
  // Held evaluations stay pending until they are answered by index. In sending order they are: 0
  // begin(1), 1 and 2 the two dispatches of generation 1, 3 cancel(1), 4 begin(2), 5 dispatch of
  // generation 2.
  page_->holdEvaluations(true);
  view_->draggingEntered(info);
  view_->prepareForDragOperation(info);  // still in flight: nothing new
  view_->setAcceptsDrops(false);
  EXPECT_FALSE(view_->performDragOperation(info));
  // The drop sends the paths again; the refused drop is cancelled with the
  // generation it began with.
  EXPECT_EQ(takeScripts(), (std::vector<std::string>{begin(1), dispatch(paths, 1), dispatch(paths, 1), cancel(1)}));

  // The next drag begins before the old answers come.
  view_->setAcceptsDrops(true);
  view_->draggingEntered(info);
  EXPECT_EQ(takeScripts(), (std::vector<std::string>{begin(2), dispatch(paths, 2)}));
  // These are the two answers for generation 1, arriving while generation 2 is waiting for its
  // own.
  page_->completeEvaluation(1, nullptr);
  page_->completeEvaluation(2, nullptr);
  // Nothing is expected to change, so there is no condition to wait for. Draining the main actor
  // gives the late answers their chance to do harm before the state is checked.
  platform::testing::drainMainActor(2);
  EXPECT_TRUE(runtimeView_->isDispatchingDropPathsForCurrentDrag());
  EXPECT_FALSE(runtimeView_->dispatchedDropPathsForCurrentDrag());

  // A failed evaluation leaves the paths unconfirmed: the next callback
  // sends them again.
  page_->failEvaluation(5, "the page broke");
  platform::testing::runMainUntil([&] { return !runtimeView_->isDispatchingDropPathsForCurrentDrag(); });
  EXPECT_FALSE(runtimeView_->dispatchedDropPathsForCurrentDrag());
  EXPECT_EQ(logs_.count(platform::OSLogType::debug, "Failed to inject dropped file paths into WebView"), 1u);
  page_->holdEvaluations(false);
  // The begin and cancel evaluations are still unanswered, and settle() below would wait for them.
  for (const std::size_t index : {0, 3, 4}) page_->completeEvaluation(index, nullptr);
  // The same callback sent nothing while a dispatch was in flight. Now none is, and the paths are
  // unconfirmed, so they go out again under the unchanged generation 2.
  view_->prepareForDragOperation(info);
  EXPECT_EQ(takeScripts(), (std::vector<std::string>{dispatch(paths, 2)}));
  settle();
  EXPECT_TRUE(runtimeView_->dispatchedDropPathsForCurrentDrag());
}

TEST_F(RuntimeWebViewTest, ADraggedImageBecomesOnePrivateFileWhosePathThePageGets) {
  auto info = drag({item({{platform::pasteboardTypePNG, encodedImage(3, 2, platform::BitmapImageFileType::png)}})});
  view_->draggingEntered(info);
  settle();
  // The file was written on entry; these two callbacks must neither write a second one nor remove
  // the first.
  view_->prepareForDragOperation(info);
  view_->performDragOperation(info);
  const auto files = imageFiles();
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  // The prefix has 14 characters, the unique part 36 (the length of a UUID in text form) and the
  // extension 4, so 54 in all.
  EXPECT_TRUE(name.starts_with("dropped-image-") && name.ends_with(".png") && name.size() == 14 + 36 + 4) << name;
  EXPECT_EQ(platform::Image::contentsOfFile(files[0]).size(), platform::CGSize(3, 2));
  struct stat status {};
  ASSERT_EQ(::stat(files[0].c_str(), &status), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others. The folder is checked for 0700 in the same way.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(files[0].parent_path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  // The pasteboard carries the file once, under each of the three forms.
  EXPECT_EQ(droppedFileURLs(*pasteboard_).size(), 1u);
  // A plain read finds the file's URL twice, while droppedFileURLs() above reports it once. The
  // dispatch below accordingly names the path a single time.
  EXPECT_EQ(pasteboard_->readFileURLs().size(), 2u);
  EXPECT_TRUE(pasteboard_->dataForType(platform::legacyFilenamesPasteboardType));
  EXPECT_EQ(takeScripts(), (std::vector<std::string>{begin(1), dispatch({files[0].string()}, 1)}));
}

TEST_F(RuntimeWebViewTest, ImagePasteboardsOfEveryKind) {
  // The valid images differ in size, so the size of the written file tells which representation it
  // came from.
  const Data png = encodedImage(2, 2, platform::BitmapImageFileType::png);
  const Data tiff = encodedImage(5, 4, platform::BitmapImageFileType::tiff);
  // The data starts with a real PNG signature, so it is the decoding that has to fail and not a
  // look at the first bytes.
  const Data broken = Data::fromString("\x89PNG\r\n\x1a\nnot really");
  struct Case {
    const char* name;
    std::vector<std::pair<platform::PasteboardType, Data>> entries;
    // The pixel size of the file that must appear, or nothing if no file may be written.
    std::optional<platform::CGSize> written;
  };
  // The broken TIFF is given its length, 10, because its text contains a zero byte that would
  // otherwise end it after three characters. In the last case the drag already has a file, so the
  // valid image beside it is not written out.
  const std::vector<Case> cases = {
      {"broken PNG beside a TIFF", {{platform::pasteboardTypePNG, broken}, {platform::pasteboardTypeTIFF, tiff}},
       platform::CGSize(5, 4)},
      {"broken PNG alone", {{platform::pasteboardTypePNG, broken}}, std::nullopt},
      {"broken TIFF alone", {{platform::pasteboardTypeTIFF, Data::fromString(std::string_view("II*\0broken", 10))}}, std::nullopt},
      {"a file and an image", {{platform::pasteboardTypeFileURL, fileURLData("/f.txt")}, {platform::pasteboardTypePNG, png}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Files of the previous case would otherwise be counted in this one.
    fs::remove_all(runtimeFolder_.path() / draggedImagesFolderName);
    auto info = drag({item(c.entries)});
    view_->draggingEntered(info);
    // The drop succeeds whether or not an image file could be made.
    EXPECT_TRUE(view_->performDragOperation(info));
    const auto files = imageFiles();
    if (c.written) {
      ASSERT_EQ(files.size(), 1u);
      EXPECT_EQ(platform::Image::contentsOfFile(files[0]).size(), *c.written);
    } else {
      EXPECT_TRUE(files.empty());
    }
    settle();
  }
  // Entering and performing are two callbacks per case, so four cases give eight.
  EXPECT_EQ(view_->handledDragCallbacks().size(), 2 * cases.size());
}

TEST_F(RuntimeWebViewTest, AnUnsafeFolderOrARefusingPasteboardLeavesTheImageWithoutAPath) {
  const Data png = encodedImage(2, 2, platform::BitmapImageFileType::png);
  // The target of the link. It must stay empty, which shows that the image was not written through
  // the link.
  platform::testing::TemporaryDirectory elsewhere;
  const auto folder = runtimeFolder_.path() / draggedImagesFolderName;
  struct Case {
    const char* name;
    std::function<void()> prepare;
  };
  const std::vector<Case> cases = {
      {"a link", [&] { fs::create_directory_symlink(elsewhere.path(), folder); }},
      {"open to others", [&] {
         fs::create_directory(folder);
         // Group and others may read this folder, unlike the 0700 folder that the view makes
         // itself.
         fs::permissions(folder, fs::perms(0755));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This removes the link itself and not its target, or the empty folder of the previous case; a
    // missing folder is no error.
    fs::remove(folder);
    c.prepare();
    auto info = drag({item({{platform::pasteboardTypePNG, png}})});
    view_->draggingEntered(info);
    EXPECT_FALSE(runtimeView_->materializedImageFileURLForCurrentDrag());
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_EQ(takeScripts().size(), 1u);  // begin only
  }
  EXPECT_EQ(logs_.count(platform::OSLogType::debug, "Failed to materialize dragged image as temporary file"), 2u);

  // With the readable folder gone the image can be written, so the failure that follows comes from
  // the pasteboard alone.
  fs::remove(folder);
  auto info = drag({item({{platform::pasteboardTypePNG, png}})});
  // Set after drag(), whose own write to the pasteboard has to succeed.
  pasteboard_->setWritesSucceed(false);
  view_->draggingEntered(info);
  EXPECT_FALSE(runtimeView_->materializedImageFileURLForCurrentDrag());
  EXPECT_EQ(logs_.count(platform::OSLogType::debug, "Failed to attach materialized dragged image URL to pasteboard"),
            1u);
  EXPECT_EQ(takeScripts().size(), 1u);
  settle();
}

TEST_F(RuntimeWebViewTest, DropsAfterCloseAndAfterACrashEndQuietly) {
  // This test uses the controller's own view and a driver of its own, not the view_ and page_ of
  // the fixture.
  auto controller = WebViewController::make(WebViewIdentifier::custom("w1"), std::nullopt, {}, {}, true, false);
  auto view = std::dynamic_pointer_cast<platform::HeadlessWebView>(controller->webView());
  platform::HeadlessPageDriver page(view);
  controller->prepareForClose();
  auto info = drag({item({{platform::pasteboardTypeFileURL, fileURLData("/x.txt")}})});
  // Holding the evaluations keeps the dispatch in flight, so that the crash hits it unanswered.
  page.holdEvaluations(true);
  view->draggingEntered(info);
  page.crashContentProcess();
  // The crash has to end the pending dispatch; a view that went on waiting for the dead page would
  // hang here.
  platform::testing::runMainUntil([&] { return !WebView::of(*view)->isDispatchingDropPathsForCurrentDrag(); });
  EXPECT_FALSE(WebView::of(*view)->dispatchedDropPathsForCurrentDrag());
  page.holdEvaluations(false);
  // After the close and the crash the drop is still accepted, and an exit without dragging info
  // must be tolerated.
  EXPECT_TRUE(view->performDragOperation(info));
  view->draggingExited(nullptr);
}

TEST_F(RuntimeWebViewTest, ControllersMakeTheRuntimeClassAndForwardZoomLimits) {
  auto controller = WebViewController::make(WebViewIdentifier::custom("w1"), std::nullopt, {}, {}, false, false);
  auto view = controller->webView();
  auto runtimeView = WebView::of(*view);
  ASSERT_TRUE(runtimeView);
  EXPECT_FALSE(runtimeView->shouldAcceptFirstMouse());
  controller->setVisualZoomLevelLimits(1.0, 4.0);
  EXPECT_EQ(runtimeView->visualZoomMaximumLevel(), 4.0);
  EXPECT_TRUE(view->allowsMagnification());
  // A view of another class gets the same rule.
  auto plain = platform::makeWebView(platform::CGRect(0, 0, 10, 10), platform::WebViewConfiguration::make());
  // The lookup gives null for a web view that is not of the runtime class.
  EXPECT_FALSE(WebView::of(*plain));
  plain->setMagnification(5.0, {});
  // The new limits also pull in the current zoom: 5.0 lies above the maximum of 2.0 and becomes
  // 2.0.
  applyVisualZoomLevelLimits(*plain, 1.0, 2.0);
  EXPECT_EQ(plain->magnification(), 2.0);
  controller->prepareForClose();
}

}  // namespace tovel
