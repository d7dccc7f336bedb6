// A real node backend's safe-storage calls, answered by the router.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <boost/json/serialize.hpp>

#include "Backend/BackendTestSupport.hpp"
#include "IPC/NativeMethodTesting.hpp"
#include "SafeStorage/SafeStorageTesting.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

TEST(SafeStorageBackendNode, ANodeBackendEncryptsAndDecryptsThroughTheRouter) {
  pelmora::testing::LogCapture logs;
  testing::BridgeCapture bridge;
  platform::testing::TemporaryDirectory folder;
  // Declared before the client and the node child, so it is destroyed after them and the in-memory
  // keychain stays in place for as long as they can call.
  SafeStorage::EnvironmentScope scope(
      testing::memoryEnvironment(testing::appAt(folder.path()), std::make_shared<testing::MemoryKeychain>()));
  std::shared_ptr<TovelStdioClient> client = TovelStdioClient::make("safe-storage-node");
  testing::NodeBackend backend(client);
  // Sends the JSON text to node as a cmd:nativeCall event. The outcome does not come back from
  // this call; it is read from the bridge under the id given in the text.
  auto command = [&](std::string params) {
    auto target = client;
    testing::onMain([target, params]() -> platform::Async<void> { co_await target->sendEventData("cmd:nativeCall", params); });
  };

  command(R"({"id":"enc","name":"safeStorage.encryptString","params":{"text":"from node"}})");
  const boost::json::object sealed = testing::backendNativeAnswer(bridge, "enc");
  ASSERT_TRUE(sealed.contains("result")) << boost::json::serialize(sealed);
  // The sealed text is spliced into the next command without escaping, so it must hold no quote or
  // backslash.
  const std::string data(sealed.at("result").at("data").as_string());
  command(R"({"id":"dec","name":"safeStorage.decryptString","params":{"data":")" + data + R"("}})");
  EXPECT_EQ(testing::backendNativeAnswer(bridge, "dec").at("result"), testing::parseJSON(R"({"text":"from node"})"));

  // The string "yes" is not accepted as a boolean, and the refusal reads as if the parameter were
  // absent.
  command(R"({"id":"plain","name":"safeStorage.setUsePlainTextEncryption","params":{"usePlainText":"yes"}})");
  const auto refused = testing::backendNativeAnswer(bridge, "plain").at("error").as_object();
  EXPECT_EQ(refused.at("message"), "Invalid parameters: usePlainText is required");
  EXPECT_EQ(refused.at("code"), 500);
  // Sent without params, and after the refused change: the backend is still "file".
  command(R"({"id":"backend","name":"safeStorage.getSelectedStorageBackend"})");
  EXPECT_EQ(testing::backendNativeAnswer(bridge, "backend").at("result"), testing::parseJSON(R"({"backend":"file"})"));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
