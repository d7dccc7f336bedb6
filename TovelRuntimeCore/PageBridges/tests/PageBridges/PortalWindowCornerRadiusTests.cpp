/*
 * Checks the corner radius that a window's theme frame reports, using a headless object runtime in
 * place of the real one. The fixture registers a frame class whose _cornerRadius answers 10, and
 * the test sends that message for a tooltip and a portal window. After the exchange is installed,
 * the tooltip's answer becomes 8 while the portal keeps 10.
 */
#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <vector>

#include "PelmoraMacOSUI/WindowCustomizableCornerRadius.hpp"
#include "PortalTestSupport.hpp"
#include "Platform/Runtime/HeadlessObjectRuntime.hpp"
#include "Platform/Runtime/OnceGuard.hpp"
#include "TovelRuntimeCore/PageBridges/PortalWindow.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using tovel::testing::PortalTest;

class PortalFrameRadiusTest : public PortalTest {
 protected:
  // The guards are rearmed so that the once-only exchange can be installed here whatever ran
  // before. page_ is already open by now, since member initializers run before this body.
  PortalFrameRadiusTest() {
    platform::rearmOnceGuardsForTesting();
    platform::ObjectRuntime::install(runtime_);
    frameClass_ = runtime_->installClass("NSThemeFrame", "NSView");
    frameClass_->addMethod("_cornerRadius",
                           [](const platform::MessageReceiver&, std::vector<std::any>) { return std::any(10.0); });
  }
  ~PortalFrameRadiusTest() override {
    platform::ObjectRuntime::install(nullptr);
    platform::rearmOnceGuardsForTesting();
  }

  // Needs a real double from the method: any_cast matches the exact type, so a method returning an
  // int 10 would make this throw.
  double frameRadius(const platform::Window& window) {
    const platform::MessageReceiver frame{frameClass_, std::any(window.contentView())};
    return std::any_cast<double>(frame.perform("_cornerRadius"));
  }

  std::shared_ptr<platform::HeadlessObjectRuntime> runtime_ = std::make_shared<platform::HeadlessObjectRuntime>();
  std::shared_ptr<platform::ObjectClass> frameClass_;
  testing::Page page_ = openPage(platform::CGRect(100, 250, 800, 600));
};

TEST_F(PortalFrameRadiusTest, TooltipFramesTakeTheirOwnRadiusOnceTheExchangeIsInstalled) {
  auto tooltip = TooltipWindow::make("tip", loadedWebView(platform::WebViewConfiguration::make()), page_.webView,
                                     TooltipWindow::Configuration{});
  auto portal = PortalWindow::make("p1", loadedWebView(platform::WebViewConfiguration::make()), page_.webView);
  ASSERT_TRUE(tooltip->contentView());
  ASSERT_TRUE(portal->contentView());
  EXPECT_EQ(frameRadius(*tooltip), 10);  // not installed yet

  pelmora::Window::unsafeSwizzle_NSThemeFrame_cornerRadius();
  EXPECT_EQ(frameRadius(*tooltip), 8);
  EXPECT_EQ(frameRadius(*portal), 10);  // a portal gives none: the system's radius
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
