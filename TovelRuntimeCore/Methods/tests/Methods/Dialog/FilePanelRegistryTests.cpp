/*
 * Exercises the registry that keeps track of open file panels, so that they can be found,
 * described and answered from outside. A panel is shown, registered under a new id with its parent
 * window, found by id or else by parent, and ended through complete(), which stores the selection
 * before the panel responds. The entry and its selection stay readable until remove() is called.
 * Responses reach the fixture later, on the main loop, so the tests wait for their number to grow.
 */
#include "TovelRuntimeCore/Methods/Dialog/FilePanelRegistry.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Menus/HeadlessDialogs.hpp"
#include "Platform/Menus/OpenPanel.hpp"
#include "Platform/Menus/SavePanel.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace TOVEL_UNITY_ID {

using platform::ModalResponse;
using platform::URL;
using tovel::FilePanelRegistry;

// Installs headless presenters and gives each test a fresh registry, which is why ids can be
// written out as 1, 2 and 3.
class FilePanelRegistryTest : public ::testing::Test {
 protected:
  FilePanelRegistryTest() {
    platform::OpenPanelPresenter::install(openPanels);
    platform::SavePanelPresenter::install(savePanels);
  }
  ~FilePanelRegistryTest() override {
    platform::OpenPanelPresenter::install(nullptr);
    platform::SavePanelPresenter::install(nullptr);
  }

  /// A panel shown free-standing or as a sheet on `sheetParent`, awaiting
  /// its answer; its responses land in `responses`.
  template <class Panel>
  std::shared_ptr<Panel> shown(const std::shared_ptr<platform::Window>& sheetParent = nullptr) {
    auto panel = std::make_shared<Panel>();
    // Must be set before the panel begins, so that it stays open until complete() ends it.
    panel->setAwaitsAnswer(true);
    // Captures the fixture, so a panel has to deliver its response while the test is still alive.
    auto record = [this](ModalResponse response) { responses.push_back(response); };
    if (sheetParent) {
      panel->beginSheetModal(sheetParent, record);
    } else {
      panel->begin(record);
    }
    return panel;
  }

  // Returns the text of a NativeMethodError thrown by `call`, or an empty text if nothing was
  // thrown. Other exceptions pass through.
  std::string failure(const std::function<void()>& call) {
    try {
      call();
    } catch (const tovel::NativeMethodError& error) {
      return error.localizedDescription();
    }
    return "";
  }

  std::shared_ptr<platform::HeadlessOpenPanelPresenter> openPanels =
      std::make_shared<platform::HeadlessOpenPanelPresenter>();
  std::shared_ptr<platform::HeadlessSavePanelPresenter> savePanels =
      std::make_shared<platform::HeadlessSavePanelPresenter>();
  std::shared_ptr<platform::Window> window =
      std::make_shared<platform::Window>(platform::CGRect(0, 0, 400, 300), platform::WindowStyleMask::titled);
  // Collects the responses of all panels in order of arrival, so a test with several panels waits
  // for a total and then looks at the last one.
  std::vector<ModalResponse> responses;
  FilePanelRegistry registry;
};

TEST_F(FilePanelRegistryTest, IdentifiersGrowAndLookupsFallBackToTheParentWindow) {
  auto hidden = std::make_shared<platform::Window>(platform::CGRect(0, 0, 10, 10), platform::WindowStyleMask::titled);
  const auto first = registry.registerPanel(std::make_shared<platform::OpenPanel>(), "open", window.get());
  registry.remove(first);
  // Registered after id 1 was removed and still gets 2, so an id that a caller kept can never
  // point to a newer panel.
  const auto second = registry.registerPanel(std::make_shared<platform::SavePanel>(), "save", hidden.get());
  const auto third = registry.registerPanel(std::make_shared<platform::OpenPanel>(), "open", nullptr);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  EXPECT_EQ(third, 3);

  EXPECT_EQ(registry.entry(2, nullptr)->first, 2);  // the identifier wins over the window
  // Id 99 is unknown, so the lookup goes on to the window and finds panel 2, whose parent is
  // `hidden`.
  EXPECT_EQ(registry.entry(99, hidden.get())->first, 2);
  EXPECT_EQ(registry.entry(std::nullopt, hidden.get())->second.parentWindowNumber, hidden->windowNumber());
  EXPECT_EQ(registry.entry(99, nullptr)->first, 3);  // no window: a panel without a parent
  // The only panel of `window` has been removed. A given window does not fall back to panel 3,
  // which has no parent.
  EXPECT_FALSE(registry.entry(std::nullopt, window.get()));
  EXPECT_FALSE(registry.info(1, window.get()));

  // Until complete() runs there is no selection, and the result is the same nullopt as for the
  // unknown id 42. An empty list would mean something else: answered with nothing chosen.
  EXPECT_EQ(registry.openSelectionURLs(2), std::nullopt);
  EXPECT_EQ(registry.saveSelectionURL(2), std::nullopt);
  EXPECT_EQ(registry.openSelectionURLs(42), std::nullopt);
}

TEST_F(FilePanelRegistryTest, InfoDescribesTheLivePanel) {
  auto save = shown<platform::SavePanel>(window);
  save->setTitle("Export");
  save->setNameFieldLabel("Export As:");
  save->setShowsTagField(true);
  save->setDirectoryURL(URL::fileURLWithPath("/tmp/notes", true));
  save->setAllowedContentTypes({platform::UniformType::tovelPackage()});
  const auto saveId = registry.registerPanel(save, "save", window.get());
  const auto open = shown<platform::OpenPanel>();
  open->setResolvesAliases(false);
  const auto openId = registry.registerPanel(open, "open", nullptr);

  // The id is enough, although the panel has a parent and no window is passed.
  const auto saved = registry.info(saveId, nullptr);
  ASSERT_TRUE(saved);
  // Comparing the whole text also fixes the order of the keys and shows that a save panel carries
  // none of the keys reserved for open panels.
  EXPECT_EQ(boost::json::serialize(*saved),
            R"({"id":1,"kind":"save","title":"Export","prompt":"","message":"","directoryPath":"/tmp/notes",)"
            R"("nameFieldStringValue":"","nameFieldLabel":"Export As:","allowedContentTypes":["dev.tovel.package"],)"
            R"("canCreateDirectories":true,"showsHiddenFiles":false,"showsTagField":true,)"
            R"("treatsFilePackagesAsDirectories":false,"attachedAsSheet":true})");
  // With neither id nor window, the match is the open panel, the one registered without a parent.
  const auto opened = registry.info(std::nullopt, nullptr);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->at("id"), openId);
  EXPECT_EQ(opened->at("attachedAsSheet"), false);
  EXPECT_EQ(opened->at("canChooseFiles"), true);
  EXPECT_EQ(opened->at("canChooseDirectories"), false);
  EXPECT_EQ(opened->at("allowsMultipleSelection"), false);
  EXPECT_EQ(opened->at("resolvesAliases"), false);
  EXPECT_EQ(opened->at("allowedContentTypes"), boost::json::array());
  // Both panels are still waiting, and their callbacks write into the fixture, so they are ended
  // and waited for before the test returns.
  registry.complete(saveId, ModalResponse::cancel, std::nullopt, std::nullopt);
  registry.complete(openId, ModalResponse::cancel, std::nullopt, std::nullopt);
  platform::testing::runMainUntil([&] { return responses.size() == 2; });
}

TEST_F(FilePanelRegistryTest, CompleteStoresTheSelectionMovesThePanelAndEndsIt) {
  // Both given: both stored, the path decides the folder and name; a sheet ends with the response.
  auto open = shown<platform::OpenPanel>(window);
  const auto openId = registry.registerPanel(open, "open", window.get());
  // The list and the single path are separate selections. Here "/b/three.txt" is split into the
  // folder "/b" and the name "three.txt", while the list leaves the panel's location alone.
  registry.complete(openId, ModalResponse::OK, std::vector<std::string>{"/a/one.txt", "/a/two.txt"},
                    "/b/three.txt");
  EXPECT_EQ(open->directoryURL()->path(), "/b");
  EXPECT_EQ(open->nameFieldStringValue(), "three.txt");
  // The selection can still be read after the panel has been ended, because complete() does not
  // remove the entry.
  EXPECT_EQ(registry.openSelectionURLs(openId),
            (std::vector<URL>{URL::fileURLWithPath("/a/one.txt"), URL::fileURLWithPath("/a/two.txt")}));
  EXPECT_EQ(registry.saveSelectionURL(openId), URL::fileURLWithPath("/b/three.txt"));
  // The response arrives through the main loop and not within complete(), so it has to be waited
  // for.
  platform::testing::runMainUntil([&] { return responses.size() == 1; });
  EXPECT_EQ(responses.back(), ModalResponse::OK);

  // An empty list and no path: stored, nothing moved; the panel's own OK.
  auto save = shown<platform::SavePanel>();
  save->setDirectoryURL(URL::fileURLWithPath("/tmp/keep", true));
  save->setNameFieldStringValue("kept.txt");
  const auto saveId = registry.registerPanel(save, "save", nullptr);
  registry.complete(saveId, ModalResponse::OK, std::vector<std::string>{}, std::nullopt);
  // An empty list is stored as such and stays distinct from nullopt, which stands for no list at
  // all.
  EXPECT_EQ(registry.openSelectionURLs(saveId), std::vector<URL>{});
  EXPECT_EQ(save->directoryURL()->path(), "/tmp/keep");
  EXPECT_EQ(save->nameFieldStringValue(), "kept.txt");
  platform::testing::runMainUntil([&] { return responses.size() == 2; });
  // The panel forms its own result from the folder and the name it had: "/tmp/keep" and "kept.txt"
  // give "/tmp/keep/kept.txt".
  EXPECT_EQ(save->url(), URL::fileURLWithPath("/tmp/keep/kept.txt", false));

  // Any response but OK on a panel of its own is its cancel button.
  auto other = shown<platform::SavePanel>();
  const auto otherId = registry.registerPanel(other, "save", nullptr);
  // Response 7 is neither OK nor cancel, and it reaches the callback as cancel. The path is
  // applied to the panel all the same.
  registry.complete(otherId, ModalResponse{7}, std::nullopt, "/c/d.txt");
  platform::testing::runMainUntil([&] { return responses.size() == 3; });
  EXPECT_EQ(responses.back(), ModalResponse::cancel);

  // An identifier without an entry: an error, and nothing changes.
  registry.remove(otherId);
  EXPECT_EQ(failure([&] { registry.complete(otherId, ModalResponse::OK, std::nullopt, "/x"); }),
            "Execution failed: File dialog not found: 3");
  // "d.txt" comes from the earlier completion with "/c/d.txt". Had the failed call touched the
  // panel, the name would now be "x".
  EXPECT_EQ(other->nameFieldStringValue(), "d.txt");
}

}  // namespace TOVEL_UNITY_ID
