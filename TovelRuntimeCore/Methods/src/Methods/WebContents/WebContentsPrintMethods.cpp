// Printing a backend window's page on a printer of the print system, and
// the list of printers. Printers are asked and documents sent off the main
// actor (the print server may be slow or gone); each call still answers
// only once its outcome is known.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Printing/PrintInfo.hpp"
#include "Platform/Printing/PrintOperation.hpp"
#include "Platform/Printing/Printer.hpp"
#include "Platform/Views/View.hpp"
#include "Platform/WebKit/WebView.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethodFrame.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethods.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethodFrame.hpp"

namespace tovel {
namespace {

constexpr std::string_view invalidDeviceNameReason = "Invalid deviceName provided";

class WebContentsPrintMethod final : public WebContentsMethod {
 public:
  using WebContentsMethod::WebContentsMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params, platform::Window*) override {
    const WebContentsTarget target = windowTableTarget(windowparams::requiredId(params));
    const boost::json::object options = appparams::dictionary(params, "options").value_or(boost::json::object{});
    const bool showsPanels = windowparams::boolean(&options, "silent") != true;
    const std::shared_ptr<platform::PrintInfo> info = platform::PrintInfo::shared()->copy();

    const std::string deviceName = windowparams::string(&options, "deviceName").value_or("");
    if (!deviceName.empty()) {
      auto lookup = platform::performBlocking([deviceName] { return platform::Printer::printerWithName(deviceName); });
      std::optional<platform::Printer> printer = co_await lookup;
      if (!printer) co_return boost::json::object{{"success", false}, {"failureReason", invalidDeviceNameReason}};
      info->setPrinter(std::move(*printer));
    }

    const std::shared_ptr<platform::View> content = target.window ? target.window->contentView() : nullptr;
    if (content) content->layoutSubtreeIfNeeded();
    if (!target.webView) co_return boost::json::object{{"success", false}};
    target.webView->layoutSubtreeIfNeeded();

    const std::shared_ptr<platform::PrintOperation> operation = target.webView->printOperationWithPrintInfo(info);
    if (const std::shared_ptr<platform::View> printed = operation->view()) {
      // The printed view covers the larger of the web view and the window's
      // content, so a web view smaller than its window prints the whole.
      const platform::CGSize viewSize = target.webView->bounds().size;
      const platform::CGSize contentSize = content ? content->bounds().size : platform::CGSize{};
      const platform::CGSize size{std::max<platform::CGFloat>(std::max(viewSize.width, contentSize.width), 1),
                                  std::max<platform::CGFloat>(std::max(viewSize.height, contentSize.height), 1)};
      if (printed->frame().size != size) printed->setFrame(platform::CGRect(platform::CGPoint(), size));
    }
    // The print panel stays in front of the page's window.
    operation->setWindow(target.window);
    operation->setShowsPrintPanel(showsPanels);
    operation->setShowsProgressPanel(showsPanels);
    if (const auto title = target.webView->title(); title && !title->empty()) operation->setJobTitle(*title);
    auto running = operation->runOperation();
    const bool printed = co_await std::move(running);
    co_return boost::json::object{{"success", printed}};
  }
};

boost::json::object printerRecord(const std::string& name, const std::optional<platform::Printer>& printer) {
  boost::json::object options;
  if (printer) {
    for (const auto& [key, value] : printer->deviceDescription) options[key] = value;
  }
  return boost::json::object{{"name", name},
                             {"displayName", name},
                             {"description", printer ? printer->type : std::string()},
                             {"options", std::move(options)}};
}

class WebContentsGetPrintersAsyncMethod final : public WebContentsMethod {
 public:
  using WebContentsMethod::WebContentsMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object*, platform::Window*) override {
    auto listing = platform::performBlocking([] {
      boost::json::array printers;
      // A printer that goes between the list and its opening is still
      // listed, with nothing known of it.
      for (const std::string& name : platform::Printer::printerNames()) {
        printers.push_back(printerRecord(name, platform::Printer::printerWithName(name)));
      }
      return printers;
    });
    boost::json::array printers = co_await listing;
    co_return boost::json::object{{"printers", std::move(printers)}};
  }
};

}  // namespace

void registerWebContentsPrintMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<WebContentsPrintMethod>("webContents.print"));
  registry.registerMethod(std::make_shared<WebContentsGetPrintersAsyncMethod>("webContents.getPrintersAsync"));
}

}  // namespace tovel
