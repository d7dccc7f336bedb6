// Drives a drag over the runtime's web view (on the headless engine) and
// prints, as one JSON object, the scripts the view evaluated in its page, in
// order, and the image files it wrote, for the page tests that run those
// scripts in a browser:
//   TovelWebViewDragScenario image             a dragged PNG image, dropped
//   TovelWebViewDragScenario files <path>...   the files dragged in, out, in again and dropped
// Dragged images go to the private folder ($XDG_RUNTIME_DIR).

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Image/Image.hpp"
#include "Platform/WebKit/HeadlessPageDriver.hpp"
#include "TovelRuntimeCore/WebView/WebView.hpp"
#include "TovelRuntimeCore/WebView/WebViewDrag.hpp"

namespace {

int usage() {
  std::cerr << "usage: TovelWebViewDragScenario image\n"
               "       TovelWebViewDragScenario files <path>...\n";
  return 2;
}

std::shared_ptr<platform::PasteboardItem> imageItem() {
  auto bitmap = std::make_shared<platform::CGImage>(2, 2, std::vector<std::uint8_t>(16, 180));
  auto item = std::make_shared<platform::PasteboardItem>();
  item->setData(platform::ImageRep(bitmap, platform::CGSize(2, 2)).representationUsingType(platform::BitmapImageFileType::png),
                platform::pasteboardTypePNG);
  return item;
}

std::shared_ptr<platform::PasteboardItem> fileItem(const std::string& path) {
  auto item = std::make_shared<platform::PasteboardItem>();
  item->setData(platform::Data::fromString(platform::URL::fileURLWithPath(path, false).absoluteString()),
                platform::pasteboardTypeFileURL);
  return item;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  if (!(command == "image" && argc == 2) && !(command == "files" && argc > 2)) return usage();

  auto view = std::dynamic_pointer_cast<platform::HeadlessWebView>(
      tovel::WebView::make(platform::CGRect(0, 0, 400, 300), platform::WebViewConfiguration::make(), true));
  platform::HeadlessPageDriver page(view);
  auto pasteboard = std::make_shared<platform::HeadlessPasteboard>();
  std::vector<std::shared_ptr<platform::PasteboardItem>> items;
  if (command == "image") {
    items.push_back(imageItem());
  } else {
    for (int i = 2; i < argc; ++i) items.push_back(fileItem(argv[i]));
  }
  pasteboard->writeObjects(items);
  platform::DraggingInfo info(pasteboard, {10, 10}, platform::DragOperation::copy);

  const auto answered = [&] {
    for (const auto& record : page.evaluations()) {
      if (record.state == platform::EvaluationRecord::State::pending) return false;
    }
    return true;
  };
  view->draggingEntered(info);
  platform::MainRunLoop::runUntil(answered, std::chrono::seconds(10));
  if (command == "files") {
    view->draggingExited(&info);
    view->draggingEntered(info);
    platform::MainRunLoop::runUntil(answered, std::chrono::seconds(10));
  }
  view->prepareForDragOperation(info);
  view->performDragOperation(info);
  platform::MainRunLoop::runUntil(answered, std::chrono::seconds(10));

  boost::json::array scripts;
  for (const auto& record : page.evaluations()) scripts.emplace_back(record.script);
  boost::json::array files;
  for (const auto& url : tovel::droppedFileURLs(*pasteboard)) {
    if (command == "image") files.emplace_back(url.path());
  }
  std::cout << boost::json::serialize(boost::json::object{{"scripts", scripts}, {"files", files}}) << "\n";
  return 0;
}
