/*
 * Sends one request from a page's subframe through the bridge to a real node child and follows the
 * answer back. The bridge forwards the message with the sender's metadata, node echoes both, and
 * the page's driver records the script evaluation that delivers the answer. The test then checks
 * the target frame, the answer and that the bridge keeps nothing pending.
 */
#include <gtest/gtest.h>

#include <string>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "Backend/BackendTestSupport.hpp"
#include "IPC/TovelIPCWebViewBridgeTestSupport.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/IPC/TovelIPCWebViewBridge.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using testing::deliveries;
using testing::onMain;
using testing::runMainUntil;
using testing::TestPage;

TEST(BridgeNodeTest, APageRequestTravelsThroughNodeAndBackIntoTheSendersFrame) {
  TovelIPCWebViewBridge& bridge = TovelIPCWebViewBridge::shared();
  TestPage page = TestPage::open("https://app.test");
  const platform::FrameInfo frame = page.addSubframe("https://app.test/frame.html");
  {
    // The backend host's own connection, wired to a node child as the
    // supervised backend is; the fixture lies beside this test.
    testing::NodeBackend node(TovelIPC::nodeStdio(), "IPC/fixtures/ipc-backend.js");
    // The routing id 1000000 and the frame URL given here are what the echoed sender must show
    // below.
    const json::object metadata{{"isMainFrame", false}, {"frameRoutingId", 1000000}, {"frameURL", frame.url}};
    const bool stood = onMain([&]() -> platform::Async<bool> {
      co_return co_await bridge.forwardMessage("page-client", "main", R"({"id":42,"method":"echo","params":{"text":"hi"}})",
                                               page.view, &metadata, frame, 1000000, frame.securityOrigin);
    });
    ASSERT_TRUE(stood);
    // Forwarding does not wait for delivery, so the main loop has to turn until the driver has
    // recorded an evaluation.
    runMainUntil([&] { return !page.driver->evaluations().empty(); });
    onMain([]() -> platform::Async<void> { co_await TovelIPC::disconnect(); });
  }

  const auto delivered = deliveries(page);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].frameID, frame.frameID);
  // The numeric id 42 comes back as the string "42". Both sides are parsed, so spacing and member
  // order do not matter.
  EXPECT_EQ(json::parse(delivered[0].message), json::parse(R"({"jsonrpc":"2.0","id":"42","result":{
      "method":"echo","params":{"text":"hi"},
      "sender":{"clientId":"page-client","windowId":"main","isMainFrame":false,"frameRoutingId":1000000,
                "frameURL":"https://app.test/frame.html"}}})"));
  EXPECT_TRUE(bridge.pendingRequests().empty());
  // The bridge is shared by the process, so the registration would otherwise outlast this test.
  bridge.releaseClients(*page.view);
  EXPECT_FALSE(bridge.hasRegistration("page-client"));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
