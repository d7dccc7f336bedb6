/*
 * Checks the JSON form of the records exchanged for custom-protocol loads, in both directions.
 * Requests and abort notices are encoded and parsed back, so a test can look at which members were
 * written and in what order. Answers go the other way, from literal JSON text to a
 * `ProtocolHandleResponse`, where a decoding exception becomes an empty optional. The tests share
 * no state.
 */
#include "TovelRuntimeCore/PageBridges/ProtocolMessages.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "Platform/Foundation/JSONDecoder.hpp"
#include "Platform/Foundation/JSONEncoder.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

template <class Record>
boost::json::object encoded(const Record& record) {
  return boost::json::parse(platform::JSONEncoder().encode(record).asStringView()).as_object();
}

// Boost.JSON compares objects without regard to member order, so the order has to be checked
// apart, from the keys as they were parsed.
std::vector<std::string> keysOf(const boost::json::object& object) {
  std::vector<std::string> keys;
  for (const auto& member : object) keys.emplace_back(member.key());
  return keys;
}

// Returns nullopt when decoding throws, so a rejected answer differs from one that decodes with
// every member unset.
std::optional<ProtocolHandleResponse> decoded(const char* json) {
  try {
    return platform::JSONDecoder().decode<ProtocolHandleResponse>(std::string_view(json));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace TOVEL_UNITY_ID
using namespace TOVEL_UNITY_ID;

TEST(ProtocolMessagesTest, RequestsLeaveUnsetMembersOutAndKeepTheirKeyOrder) {
  ProtocolHandleRequest request;
  request.requestId = "A1";
  request.scheme = "myapp";
  request.url = "myapp://app/index.html";
  request.method = "GET";
  request.windowId = "main";
  request.cache = true;
  auto object = encoded(request);
  // Body, encoding, partition and session path were never set and have no key, while the empty
  // `headers` map is still written, as `{}`.
  EXPECT_EQ(keysOf(object), (std::vector<std::string>{"requestId", "scheme", "url", "method", "headers", "windowId", "cache"}));
  EXPECT_EQ(object.at("headers"), boost::json::object());
  EXPECT_EQ(object.at("url"), "myapp://app/index.html");

  request.headers = {{"Accept", "*/*"}};
  // A body set to an empty string is not an unset one: its key must appear, with "" as the value.
  request.body = "";
  request.bodyEncoding = "base64";
  request.partition = "persist:a";
  request.sessionPath = "/tmp/s";
  object = encoded(request);
  EXPECT_EQ(keysOf(object), (std::vector<std::string>{"requestId", "scheme", "url", "method", "headers", "body",
                                                      "bodyEncoding", "windowId", "partition", "sessionPath", "cache"}));
  EXPECT_EQ(object.at("body"), "");
  EXPECT_EQ(object.at("headers"), boost::json::parse(R"({"Accept":"*/*"})"));

  EXPECT_EQ(encoded(ProtocolRequestAbortNotification{"A1"}), boost::json::parse(R"({"requestId":"A1"})"));
}

TEST(ProtocolMessagesTest, AnswersTreatNullAsUnsetAndFailOnMembersOfTheWrongType) {
  auto empty = decoded(R"({"statusCode":null,"headers":null,"body":null})");
  ASSERT_TRUE(empty);
  // The first three members are null in the JSON and `error` is missing from it; both must read as
  // unset.
  EXPECT_FALSE(empty->statusCode || empty->headers || empty->body || empty->error);

  auto full = decoded(R"({"statusCode":206,"statusText":"Partial","headers":{"X-A":"1"},"body":"aGk=",
                          "bodyEncoding":"base64","filePath":"/f","filePathRoot":"/","error":"net::ERR_FAILED"})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->statusCode, 206);
  EXPECT_EQ(full->headers, (std::map<std::string, std::string>{{"X-A", "1"}}));
  EXPECT_EQ(full->filePathRoot, "/");
  EXPECT_EQ(full->error, "net::ERR_FAILED");

  // Nothing is converted to fit: "200" does not become a number, 20.5 is not cut to 20, and a
  // single header value of 3 fails the whole answer.
  for (const char* misshapen : {R"("just text")", R"([])", R"({"statusCode":"200"})", R"({"statusCode":20.5})",
                                R"({"headers":{"X-Count":3}})", R"({"headers":["a"]})", R"({"body":42})",
                                R"({"error":true})", R"({"statusText":1})"}) {
    EXPECT_FALSE(decoded(misshapen)) << misshapen;
  }
}

}  // namespace tovel
