/*
 * Checks the window methods that change how a window looks or calls for attention, by sending JSON
 * calls and then reading the state of the headless window, the Dock tile and the application. One
 * large table covers parameter errors and replies for managed and unknown windows; the other tests
 * take single features further. Window settings are found by id, while the badge and the attention
 * requests belong to the whole application. That shared state outlasts a window, so the fixture
 * resets it, and the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/serialize.hpp>

#include "Platform/Application/Application.hpp"
#include "Platform/Views/View.hpp"
#include "Platform/Views/VisualEffectView.hpp"
#include "Platform/Windowing/HeadlessWindowDriver.hpp"
#include "Methods/Window/WindowMethodTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using platform::OSLogType;
using testing::callWindowMethod;
using testing::WindowMethodCase;

// The usual reply of a setter, which is also given when the id names no window.
const boost::json::value succeeded = boost::json::object{{"success", true}};

class WindowAppearanceMethodsTest : public ::testing::Test {
 protected:
  WindowAppearanceMethodsTest() {
    // Attention is asked for only while the application is inactive.
    platform::Workspace::shared().activate(nullptr);
  }
  // Attention requests and the tile belong to the shared application, so what a test leaves behind
  // would change the counts and badges seen by the next.
  ~WindowAppearanceMethodsTest() override {
    for (const auto& request : application->pendingUserAttentionRequests()) {
      application->cancelUserAttentionRequest(request.number);
    }
    tile->setBadgeLabel(std::nullopt);
    tile->setContentView(nullptr);
  }

  // Must stay above tile, whose initialiser uses it: members are initialised in the order of their
  // declaration.
  std::shared_ptr<platform::Application> application = platform::Application::shared();
  std::shared_ptr<platform::DockTile> tile = application->dockTile();
  testing::WindowTestSandbox sandbox;
};

/// The visual-effect views among the window's content view's subviews, back to front.
std::vector<std::shared_ptr<platform::VisualEffectView>> effectViews(const platform::Window& window) {
  std::vector<std::shared_ptr<platform::VisualEffectView>> found;
  // Only direct subviews are searched; an effect view nested deeper would not be found.
  for (const auto& view : window.contentView()->subviews()) {
    if (auto effect = std::dynamic_pointer_cast<platform::VisualEffectView>(view)) found.push_back(effect);
  }
  return found;
}

/// Each required parameter of `method` left out or mistyped in turn (from a
/// complete `valid` JSON object), and no parameters at all: each gives `text`.
std::vector<WindowMethodCase> badParameterCases(const std::string& method, const boost::json::object& valid,
                                                const std::vector<std::pair<std::string, boost::json::value>>& wrong,
                                                const std::string& text) {
  // Missing and mistyped parameters share this text, so one expected error serves the whole list.
  const std::string error = "Invalid parameters: " + text;
  // Two cases come first, no parameters and an empty object, and two more follow for each entry of
  // wrong. Three entries, as for the traffic light position, give eight cases.
  std::vector<WindowMethodCase> cases{{method, std::nullopt, "", error}, {method, "{}", "", error}};
  for (const auto& [key, bad] : wrong) {
    // Each case starts from a fresh copy of valid, so exactly one parameter is at fault. The
    // complete object itself is never sent.
    auto without = valid;
    without.erase(key);
    cases.push_back({method, boost::json::serialize(without), "", error});
    auto mistyped = valid;
    // The key keeps its place in the object and only the value changes to one of the wrong type.
    mistyped[key] = bad;
    cases.push_back({method, boost::json::serialize(mistyped), "", error});
  }
  return cases;
}

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST_F(WindowAppearanceMethodsTest, EveryMethodChecksItsParametersAndAnswersForManagedAndMissingWindows) {
  // The window exists before the bad calls run, so an error can't be blamed on a missing window.
  sandbox.addWindow("w");
  using boost::json::object;
  using boost::json::value;
  const std::vector<std::pair<std::string, value>> idOnly{{"id", 7}};
  std::vector<WindowMethodCase> cases;
  // Appends in order, which matters because the reply rows added later build on one another.
  const auto add = [&](std::vector<WindowMethodCase> more) { cases.insert(cases.end(), more.begin(), more.end()); };

  add(badParameterCases("window.setVibrancy", object{{"id", "w"}}, idOnly, "id is required"));
  add(badParameterCases("window.setBackgroundMaterial", object{{"id", "w"}, {"material", "mica"}},
                        {{"id", true}, {"material", 1}}, "id and material are required"));
  // Positions are whole numbers, so 12.5 is refused. A number with an empty fraction is accepted:
  // 20.0 is set further down and read back as 20.
  add(badParameterCases("window.setTrafficLightPosition", object{{"id", "w"}, {"x", 12}, {"y", 20}},
                        {{"id", nullptr}, {"x", 12.5}, {"y", "20"}}, "id, x, and y are required"));
  // Whole numbers that don't fit in 64 signed bits, whose maximum is about 9.22e18, count as
  // missing and are not clamped.
  add({{"window.setTrafficLightPosition", R"({"id":"w","x":1e19,"y":20})", "", "Invalid parameters: id, x, and y are required"},
       {"window.setTrafficLightPosition", R"({"id":"w","x":12,"y":-1e300})", "", "Invalid parameters: id, x, and y are required"}});
  add(badParameterCases("window.getTrafficLightPosition", object{{"id", "w"}}, idOnly, "id is required"));
  // Flags must be JSON booleans; 0 doesn't stand for false.
  add(badParameterCases("window.setWindowButtonVisibility", object{{"id", "w"}, {"visible", false}},
                        {{"id", 1}, {"visible", 0}}, "id and visible are required"));
  add(badParameterCases("window.setAnimationBehavior", object{{"id", "w"}, {"behavior", "none"}},
                        {{"id", 1}, {"behavior", 2}}, "id and behavior are required"));
  add(badParameterCases("window.getAnimationBehavior", object{{"id", "w"}}, idOnly, "id is required"));
  add(badParameterCases("window.setHasShadow", object{{"id", "w"}, {"hasShadow", false}},
                        {{"id", 1}, {"hasShadow", "false"}}, "id and hasShadow are required"));
  add(badParameterCases("window.hasShadow", object{{"id", "w"}}, idOnly, "id is required"));
  add(badParameterCases("window.invalidateShadow", object{{"id", "w"}}, idOnly, "id is required"));
  add(badParameterCases("window.setAspectRatio", object{{"id", "w"}, {"aspectRatio", 1.5}},
                        {{"id", 1}, {"aspectRatio", "1.5"}}, "id and aspectRatio are required"));
  // An explicit null is treated as a wrong type here, unlike the null type of
  // "window.setVibrancy", which is accepted.
  add(badParameterCases("window.setRepresentedFilename", object{{"id", "w"}, {"filename", "/tmp/a.txt"}},
                        {{"id", 1}, {"filename", nullptr}}, "id and filename are required"));
  add(badParameterCases("window.getRepresentedFilename", object{{"id", "w"}}, idOnly, "id is required"));
  add(badParameterCases("window.setDocumentEdited", object{{"id", "w"}, {"edited", true}},
                        {{"id", 1}, {"edited", 1}}, "id and edited are required"));
  add(badParameterCases("window.isDocumentEdited", object{{"id", "w"}}, idOnly, "id is required"));
  add(badParameterCases("window.flashFrame", object{{"id", "w"}, {"flash", true}}, {{"id", 1}, {"flash", "yes"}},
                        "id and flash are required"));
  add(badParameterCases("window.setProgressBar", object{{"id", "w"}, {"progress", 0.5}},
                        {{"id", 1}, {"progress", "0.5"}}, "id and progress are required"));

  const std::string ok = R"({"success":true})";
  // The rows run against one window and depend on their order. Both ends of the 64-bit range must
  // come back digit for digit, which a detour through a double would spoil. Unknown names still
  // reply with success: "glass" is ignored, while "sideways" puts the animation behaviour back to
  // "default".
  add({
      // Replies on the managed window "w", in order: setters, then the getters reading them back.
      {"window.getTrafficLightPosition", R"({"id":"w"})", "null"},
      {"window.setTrafficLightPosition", R"({"id":"w","x":12,"y":20.0})", ok},
      {"window.getTrafficLightPosition", R"({"id":"w"})", R"({"x":12,"y":20})"},
      {"window.setTrafficLightPosition", R"({"id":"w","x":9223372036854775807,"y":-9223372036854775808})", ok},
      {"window.getTrafficLightPosition", R"({"id":"w"})", R"({"x":9223372036854775807,"y":-9223372036854775808})"},
      {"window.setVibrancy", R"({"id":"w","type":"sidebar"})", ok},
      {"window.setVibrancy", R"({"id":"w","type":null})", ok},
      {"window.setVibrancy", R"({"id":"w","type":"glass"})", ok},
      {"window.setBackgroundMaterial", R"({"id":"w","material":"tabbed"})", ok},
      {"window.setBackgroundMaterial", R"({"id":"w","material":"glass"})", ok},
      {"window.setWindowButtonVisibility", R"({"id":"w","visible":false})", ok},
      {"window.getAnimationBehavior", R"({"id":"w"})", R"({"behavior":"default"})"},
      {"window.setAnimationBehavior", R"({"id":"w","behavior":"utilityWindow"})", ok},
      {"window.getAnimationBehavior", R"({"id":"w"})", R"({"behavior":"utilityWindow"})"},
      {"window.setAnimationBehavior", R"({"id":"w","behavior":"sideways"})", ok},
      {"window.getAnimationBehavior", R"({"id":"w"})", R"({"behavior":"default"})"},
      {"window.hasShadow", R"({"id":"w"})", R"({"hasShadow":true})"},
      {"window.setHasShadow", R"({"id":"w","hasShadow":false})", ok},
      {"window.hasShadow", R"({"id":"w"})", R"({"hasShadow":false})"},
      {"window.invalidateShadow", R"({"id":"w"})", ok},
      {"window.setAspectRatio", R"({"id":"w","aspectRatio":1e308})", ok},
      {"window.setAspectRatio", R"({"id":"w","aspectRatio":-1})", ok},
      {"window.getRepresentedFilename", R"({"id":"w"})", R"({"filename":""})"},
      {"window.setRepresentedFilename", R"({"id":"w","filename":"/tmp/notes.md"})", ok},
      {"window.getRepresentedFilename", R"({"id":"w"})", R"({"filename":"/tmp/notes.md"})"},
      {"window.isDocumentEdited", R"({"id":"w"})", R"({"edited":false})"},
      {"window.setDocumentEdited", R"({"id":"w","edited":true})", ok},
      {"window.isDocumentEdited", R"({"id":"w"})", R"({"edited":true})"},
      {"window.flashFrame", R"({"id":"w","flash":true})", ok},
      {"window.flashFrame", R"({"id":"w","flash":false})", ok},
      {"window.setProgressBar", R"({"id":"w","progress":1e308})", ok},
      {"window.setProgressBar", R"({"id":"w","progress":-0.0,"mode":"normal"})", ok},
      // An identifier with no window: setters succeed and change nothing, getters answer neutral values.
      {"window.setVibrancy", R"({"id":"nope","type":"sidebar"})", ok},
      {"window.setBackgroundMaterial", R"({"id":"nope","material":"auto"})", ok},
      {"window.setTrafficLightPosition", R"({"id":"nope","x":1,"y":2})", ok},
      {"window.getTrafficLightPosition", R"({"id":"nope"})", "null"},
      {"window.setWindowButtonVisibility", R"({"id":"nope","visible":true})", ok},
      {"window.setAnimationBehavior", R"({"id":"nope","behavior":"none"})", ok},
      {"window.getAnimationBehavior", R"({"id":"nope"})", R"({"behavior":"default"})"},
      {"window.setHasShadow", R"({"id":"nope","hasShadow":true})", ok},
      {"window.hasShadow", R"({"id":"nope"})", R"({"hasShadow":false})"},
      {"window.invalidateShadow", R"({"id":"nope"})", ok},
      {"window.setAspectRatio", R"({"id":"nope","aspectRatio":2})", ok},
      {"window.setRepresentedFilename", R"({"id":"nope","filename":"/tmp/x"})", ok},
      {"window.getRepresentedFilename", R"({"id":"nope"})", R"({"filename":""})"},
      {"window.setDocumentEdited", R"({"id":"nope","edited":true})", ok},
      {"window.isDocumentEdited", R"({"id":"nope"})", R"({"edited":false})"},
      {"window.flashFrame", R"({"id":"nope","flash":false})", ok},
      {"window.setProgressBar", R"({"id":"nope","progress":0.25})", ok},
  });
  // Runs the parameter errors first. They must leave no trace, because the first getters expect
  // untouched defaults such as a null position and a shadow.
  testing::expectWindowMethodCases(cases);

  // The setters acted on "w", and nothing was made for "nope".
  const auto window = DynamicWindowManager::shared().window("w");
  // Still hidden, although a later row asked for visible buttons on "nope".
  EXPECT_TRUE(window->standardWindowButton(platform::WindowButton::close)->isHidden());
  EXPECT_FALSE(window->hasShadow());
  // Of the two valid invalidations only the one for "w" reached this window, and changing its
  // shadow added none.
  EXPECT_EQ(window->shadowInvalidationCount(), 1u);
  // The ratio 1e308 was accepted first; the -1 after it removed the constraint again.
  EXPECT_EQ(window->contentAspectRatio(), (platform::CGSize{0, 0}));
  EXPECT_EQ(window->representedFilename(), "/tmp/notes.md");
  // The null type removed the sidebar view and the vibrancy "glass" added nothing, so the one view
  // left comes from "tabbed". The index on the next line relies on this count.
  ASSERT_EQ(effectViews(*window).size(), 1u);
  EXPECT_EQ(effectViews(*window)[0]->material(), platform::VisualEffectView::Material::headerView);
  // One warning from each method for the same unknown name, "glass"; the null type is not warned
  // about.
  EXPECT_EQ(sandbox.logs.count(OSLogType::default_, "Ignoring unsupported vibrancy material"), 1u);
  EXPECT_EQ(sandbox.logs.count(OSLogType::default_, "Ignoring unsupported background material"), 1u);
  // Set by the last row, whose id is "nope": the badge doesn't depend on a window.
  EXPECT_EQ(tile->badgeLabel(), "25%");
  // Calls for an unknown id must not create a window as a side effect.
  EXPECT_FALSE(DynamicWindowManager::shared().window("nope"));
}

TEST_F(WindowAppearanceMethodsTest, VibrancyReplacesItsOwnViewBehindThePageAndRemovesAllWithoutAType) {
  auto window = sandbox.addWindow("w");
  // A plain content view with one subview in place of the page makes the order of the subviews
  // easy to check.
  auto content = std::make_shared<platform::View>(platform::CGRect(0, 0, 640, 452));
  content->addSubview(std::make_shared<platform::View>(content->bounds()));  // the page
  window->setContentView(content);
  // Taken before any effect view exists, to compare with the subviews left at the end.
  const auto page = content->subviews();
  EXPECT_EQ(callWindowMethod("window.setVibrancy", R"({"id":"w","type":"sidebar"})"), succeeded);
  EXPECT_EQ(callWindowMethod("window.setVibrancy", R"({"id":"w","type":"hud"})"), succeeded);
  auto effects = effectViews(*window);
  // The second call must replace the view of the first; two views here would mean that they pile
  // up.
  ASSERT_EQ(effects.size(), 1u);
  EXPECT_EQ(effects[0]->material(), platform::VisualEffectView::Material::hudWindow);
  EXPECT_EQ(content->subviews().front(), effects[0]);  // backmost
  // The effect covers the whole content area, so no uncovered strip shows beside the page.
  EXPECT_EQ(effects[0]->frame(), content->bounds());

  // A second effect view of someone else's: no type removes every one.
  content->addSubview(std::make_shared<platform::VisualEffectView>(content->bounds()));
  // Sent through the other method on purpose: "none" as a material clears the views made by
  // "window.setVibrancy" too, along with the foreign one.
  EXPECT_EQ(callWindowMethod("window.setBackgroundMaterial", R"({"id":"w","material":"none"})"), succeeded);
  EXPECT_TRUE(effectViews(*window).empty());
  // Same views in the same order, so the page was neither removed nor moved.
  EXPECT_EQ(content->subviews(), page);
}

TEST_F(WindowAppearanceMethodsTest, TrafficLightsSitAtThePositionWithTheZoomButtonFortyPointsOn) {
  auto window = sandbox.addWindow("w");
  EXPECT_EQ(callWindowMethod("window.setTrafficLightPosition", R"({"id":"w","x":12,"y":20})"), succeeded);
  // A button's frame is in its superview's coordinates, so it is converted through that superview;
  // a null target means the window's own coordinates.
  const auto inWindow = [&](platform::WindowButton kind) {
    auto button = window->standardWindowButton(kind);
    return button->superview()->convertRectTo(button->frame(), nullptr);
  };
  const platform::CGRect close = inWindow(platform::WindowButton::close);
  EXPECT_EQ(close.origin.x, 12);
  // The given y counts down from the top of the window, while window coordinates grow upwards. The
  // top edge of the button therefore lies at the window's height minus 20.
  EXPECT_EQ(close.origin.y + close.size.height, window->frame().size.height - 20);
  // The buttons follow at steps of 20 points: 12, 32 and 52.
  EXPECT_EQ(inWindow(platform::WindowButton::miniaturize).origin.x, 32);
  EXPECT_EQ(inWindow(platform::WindowButton::zoom).origin.x, 52);
}

TEST_F(WindowAppearanceMethodsTest, AnimationBehaviourOfMainFallsBackToTheHostMainWindow) {
  // No managed "main" and no main window: the warning and the neutral replies.
  EXPECT_EQ(callWindowMethod("window.setAnimationBehavior", R"({"id":"main","behavior":"alertPanel"})"),
            boost::json::parse(R"({"success":false})"));
  // The getter doesn't report the failure, unlike the setter, whose reply for "main" has success
  // false. Another unknown id would get true from the setter.
  EXPECT_EQ(callWindowMethod("window.getAnimationBehavior", R"({"id":"main"})"),
            boost::json::parse(R"({"behavior":"default"})"));
  // Both methods log the missing main window, each under its own name and once per call.
  EXPECT_EQ(sandbox.logs.count(OSLogType::default_, "setAnimationBehavior: Could not find main window"), 1u);
  EXPECT_EQ(sandbox.logs.count(OSLogType::default_, "getAnimationBehavior: Could not find main window"), 1u);

  // The application's main window, which the manager does not hold.
  auto host = std::make_shared<platform::Window>(
      platform::CGRect(0, 0, 400, 300), platform::WindowStyleMask::titled | platform::WindowStyleMask::closable);
  // The window must be the application's main window before the calls, since that is where the
  // fallback looks.
  host->makeKeyAndOrderFront();
  host->makeMainWindow();
  // Without this the checks below could fail for a reason that has nothing to do with the methods.
  ASSERT_EQ(application->mainWindow(), host);
  EXPECT_EQ(callWindowMethod("window.setAnimationBehavior", R"({"id":"main","behavior":"alertPanel"})"), succeeded);
  EXPECT_EQ(host->animationBehavior(), platform::WindowAnimationBehavior::alertPanel);
  // The getter takes the same fallback, so it reads back what the setter wrote to the host window.
  EXPECT_EQ(callWindowMethod("window.getAnimationBehavior", R"({"id":"main"})"),
            boost::json::parse(R"({"behavior":"alertPanel"})"));

  // A managed window called "main" is itself the target.
  auto managed = sandbox.addWindow("main");
  EXPECT_EQ(callWindowMethod("window.setAnimationBehavior", R"({"id":"main","behavior":"documentWindow"})"),
            succeeded);
  // The manager is asked first, and the application's main window is used only when it has no
  // "main".
  EXPECT_EQ(managed->animationBehavior(), platform::WindowAnimationBehavior::documentWindow);
  // The host window keeps its earlier value, so the call went to one window and not to both.
  EXPECT_EQ(host->animationBehavior(), platform::WindowAnimationBehavior::alertPanel);
  // This window was not made through the sandbox, so the test closes it itself.
  host->close();
}

TEST_F(WindowAppearanceMethodsTest, AspectRatioConstrainsTheContentAndZeroOrBelowRemovesIt) {
  auto window = sandbox.addWindow("w");
  EXPECT_EQ(callWindowMethod("window.setAspectRatio", R"({"id":"w","aspectRatio":2})"), succeeded);
  // A ratio r is kept as the size r by 1, width before height.
  EXPECT_EQ(window->contentAspectRatio(), (platform::CGSize{2, 1}));
  // Waits until the frame differs from the old one, so it must be called with a size that really
  // changes the frame.
  const auto resize = [&](platform::CGSize size) {
    const platform::CGRect before = window->frame();
    platform::HeadlessWindowDriver::resize(*window, size);
    // A frame change during a live resize lands on the main queue's next turn.
    platform::testing::runMainUntil([&] { return window->frame() != before; });
  };
  resize(platform::CGSize{800, 700});
  // The ratio holds for the content and not for the frame, which also includes the title bar, so
  // the content rectangle is measured.
  const platform::CGRect content = window->contentRectForFrameRect(window->frame());
  EXPECT_EQ(content.size.width, 800);
  // The width of 800 is kept and the height follows from the ratio, 800 / 2 = 400, in place of the
  // 700 asked for.
  EXPECT_EQ(content.size.height, 400);

  // Infinity cannot be kept as a ratio: the window keeps the one it has.
  EXPECT_EQ(callWindowMethod("window.setAspectRatio", R"({"id":"w","aspectRatio":1e400})"), succeeded);
  // The number 1e400 is too large for a double and becomes infinity. The reply is still a success,
  // though nothing changed.
  EXPECT_EQ(window->contentAspectRatio(), (platform::CGSize{2, 1}));
  // Negative zero and negative infinity also count as zero or below, so they remove the ratio,
  // whereas positive infinity is ignored.
  for (const char* ratio : {"0", "-0.0", "-3.5", "-1e400"}) {
    // Restores a ratio before each call; otherwise the second and later passes would find it
    // already removed and prove nothing.
    window->setContentAspectRatio(platform::CGSize{2, 1});
    // The number is pasted in as text, so that spellings such as -0.0 and -1e400 reach the JSON
    // parser as they stand.
    EXPECT_EQ(callWindowMethod("window.setAspectRatio", std::string(R"({"id":"w","aspectRatio":)") + ratio + "}"),
              succeeded);
    EXPECT_EQ(window->contentAspectRatio(), (platform::CGSize{0, 0})) << ratio;
  }
  resize(platform::CGSize{500, 450});
  // With the ratio gone the frame takes exactly the size asked for; a 2 to 1 content of this width
  // would be only 250 high.
  EXPECT_EQ(window->frame().size, (platform::CGSize{500, 450}));
}

TEST_F(WindowAppearanceMethodsTest, FlashFrameCancelsExactlyTheRequestsItMade) {
  // Someone else's request, which "window.flashFrame" must leave alone.
  const auto other = application->requestUserAttention(platform::RequestUserAttentionType::informationalRequest);
  // Makes sure the foreign request has a real number, different from the 0 mentioned below.
  ASSERT_NE(other, 0);

  // Nothing of its own pending: false changes nothing (no request 0 or any other is cancelled).
  EXPECT_EQ(callWindowMethod("window.flashFrame", R"({"id":"any","flash":false})"), succeeded);
  ASSERT_EQ(application->pendingUserAttentionRequests().size(), 1u);

  // Neither id names a window: the requests are made for the application, and the id only has to
  // be there.
  EXPECT_EQ(callWindowMethod("window.flashFrame", R"({"id":"any","flash":true})"), succeeded);
  EXPECT_EQ(callWindowMethod("window.flashFrame", R"({"id":"other","flash":true})"), succeeded);
  auto pending = application->pendingUserAttentionRequests();
  // The foreign request comes first, then one for each of the two calls. The second call doesn't
  // replace the first, so both numbers have to be remembered.
  ASSERT_EQ(pending.size(), 3u);
  EXPECT_EQ(pending[1].type, platform::RequestUserAttentionType::criticalRequest);
  EXPECT_EQ(pending[2].type, platform::RequestUserAttentionType::criticalRequest);

  // One false ends both requests, including the one made under the id "other": they are not kept
  // apart by id.
  EXPECT_EQ(callWindowMethod("window.flashFrame", R"({"id":"any","flash":false})"), succeeded);
  pending = application->pendingUserAttentionRequests();
  ASSERT_EQ(pending.size(), 1u);
  // Compared by number, because a count of one alone wouldn't show which request survived.
  EXPECT_EQ(pending[0].number, other);
  // Forgotten once cancelled: a second false cancels nothing.
  const auto later = application->requestUserAttention(platform::RequestUserAttentionType::criticalRequest);
  EXPECT_EQ(callWindowMethod("window.flashFrame", R"({"id":"any","flash":false})"), succeeded);
  // Both remaining requests are foreign: the first one and the critical one made just above, which
  // has the same type as those of the method.
  EXPECT_EQ(application->pendingUserAttentionRequests().size(), 2u);
  application->cancelUserAttentionRequest(later);
}

TEST_F(WindowAppearanceMethodsTest, FlashFrameOfAnActiveApplicationAsksNothingAndActivationEndsTheBounce) {
  // Undoes what the fixture's constructor did, since this case needs an active application.
  application->activateIgnoringOtherApps(true);
  ASSERT_TRUE(application->isActive());
  EXPECT_EQ(callWindowMethod("window.flashFrame", R"({"id":"w","flash":true})"), succeeded);
  // The reply is a success even though no request was made.
  EXPECT_TRUE(application->pendingUserAttentionRequests().empty());

  platform::Workspace::shared().activate(nullptr);
  EXPECT_EQ(callWindowMethod("window.flashFrame", R"({"id":"w","flash":true})"), succeeded);
  EXPECT_EQ(application->pendingUserAttentionRequests().size(), 1u);
  // Activation ends the request in the application without going through the method, so the number
  // that the method remembered is now out of date.
  application->activateIgnoringOtherApps(true);
  EXPECT_TRUE(application->pendingUserAttentionRequests().empty());
  // Inactive again, so that the next request can stay pending.
  platform::Workspace::shared().activate(nullptr);
  // The ended request's number is cancelled harmlessly; a newer request of
  // someone else stays.
  const auto other = application->requestUserAttention(platform::RequestUserAttentionType::criticalRequest);
  EXPECT_EQ(callWindowMethod("window.flashFrame", R"({"id":"w","flash":false})"), succeeded);
  ASSERT_EQ(application->pendingUserAttentionRequests().size(), 1u);
  // The number must match as well: the outdated one must not hit a request made after it.
  EXPECT_EQ(application->pendingUserAttentionRequests()[0].number, other);
}

TEST_F(WindowAppearanceMethodsTest, ProgressAtTheEdgesOfTheNumbers) {
  struct Case {
    const char* progress;
    std::optional<std::string> badge;
  };
  // The limits are judged on the number itself, before it becomes a percentage. So -1e-300 gives
  // no badge although it would be cut to 0, and the closest double above 1 gives "..." where 1
  // gives "100%". Negative zero is not below 0. The 20-digit integer fits only an unsigned 64-bit
  // value and is still accepted as a number. For 0.0099 the result is 0.99, cut to "0%".
  for (const Case& row : std::vector<Case>{{"1e308", "..."},
                                          {"1e400", "..."},
                                          {"-0.0", "0%"},
                                          {"-1e-300", std::nullopt},
                                          {"-1e400", std::nullopt},
                                          {"18446744073709551615", "..."},
                                          {"0.0099", "0%"},
                                          {"1.0000000000000002", "..."}}) {
    SCOPED_TRACE(row.progress);
    // Keeps the rows apart: a call that left the badge alone would show "before" and not the
    // result of the previous row.
    tile->setBadgeLabel("before");
    EXPECT_EQ(callWindowMethod("window.setProgressBar", std::string(R"({"id":"w","progress":)") + row.progress + "}"),
              succeeded);
    EXPECT_EQ(tile->badgeLabel(), row.badge);
  }
}

}  // namespace tovel
