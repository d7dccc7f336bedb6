/*
 * Fills the process-wide scheme registry with built-in, custom and web schemes, sets up the
 * handlers on a fresh web view configuration and checks which handler answers for each scheme. The
 * IPC handler comes from its own call, the others from addSchemeHandlers.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/WebKit/WebKit.hpp"
#include "TovelRuntimeCore/PageBridges/ProtocolSchemeRegistry.hpp"
#include "TovelRuntimeCore/PageBridges/WebViewIPCSchemeHandler.hpp"
#include "TovelRuntimeCore/PageBridges/WebViewLocalSchemeHandler.hpp"
#include "TovelRuntimeCore/PageBridges/WebViewProtocolSchemeHandler.hpp"
#include "TovelRuntimeCore/PageBridges/WebViewTovelCoreSchemeHandler.hpp"
#include "TovelRuntimeCore/PageBridges/WebViewPreferences.hpp"
#include "TovelRuntimeCore/WebView/WebViewSchemeHandlerSetup.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace tovel {

TEST(WebViewSchemeHandlerSetup, EachSchemeGetsItsHandlerAndTheAppSchemesShareOne) {
  platform::testing::runOnMainActor([]() -> platform::Async<void> {
    auto& registry = ProtocolSchemeRegistry::shared();
    const auto saved = registry.schemes;
    registry.schemes = {{"zeta", {}}, {"myapp", {}}, {"ipc", {}}, {"local", {}}, {"tovel-core", {}}, {"https", {}}};
    pelmora::testing::LogCapture logs;

    auto configuration = platform::WebViewConfiguration::make();
    const auto ipc = addIPCSchemeHandler(*configuration);
    const auto handlers = addSchemeHandlers(*configuration, "settings", WebViewPreferences{});
    // Put back before the first check, so the test's schemes stay in the shared registry only
    // while the handlers are set up.
    registry.schemes = saved;

    EXPECT_EQ(configuration->urlSchemeHandlerForURLScheme("ipc"), ipc);
    EXPECT_EQ(configuration->urlSchemeHandlerForURLScheme("local"), handlers.local);
    EXPECT_EQ(configuration->urlSchemeHandlerForURLScheme("tovel-core"), handlers.tovelCore);
    // The empty string replaces a missing handler, so the check fails instead of dereferencing
    // null.
    EXPECT_EQ(handlers.protocol ? handlers.protocol->windowId() : "", "settings");
    // The list is expected in name order, although "zeta" is registered first. The schemes with a
    // handler of their own are not in it, and neither is "https".
    EXPECT_EQ(handlers.protocolSchemes, (std::vector<std::string>{"myapp", "zeta"}));
    EXPECT_EQ(configuration->urlSchemeHandlerForURLScheme("myapp"), handlers.protocol);
    EXPECT_EQ(configuration->urlSchemeHandlerForURLScheme("zeta"), handlers.protocol);
    EXPECT_EQ(configuration->urlSchemeHandlerForURLScheme("https"), nullptr);
    // The one line is for "https", which WebKit serves itself and which therefore has no handler
    // above.
    EXPECT_EQ(logs.count(platform::OSLogType::default_, "Custom protocol scheme cannot be served by a web view"), 1u);
    co_return;
  });
}

}  // namespace tovel
