/*
 * Pins down how a line from the backend is sorted and how ids and native results are brought into
 * their wire form. A line's kind tells a reply, a native call, page traffic and plain log output
 * apart, and its lane key names the group it belongs to. Most tests walk a table and trace each
 * row, so a failure names the case.
 */
#include "TovelRuntimeCore/Backend/TovelStdioWireProtocol.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "Platform/Foundation/JSONSerialization.hpp"

namespace tovel::stdio {
namespace TOVEL_UNITY_ID {

// One message and how it must be sorted. In the table, laneKey is "" for log output and native
// calls and filled for the other kinds.
struct LineCase {
  const char* name;
  const char* json;
  BackendLineKind kind;
  const char* laneKey;
};

TEST(TovelStdioWireProtocol, RecognisesEveryKindOfBackendLine) {
  using enum BackendLineKind;
  // Neighbouring rows often differ in one member. With an id, a "native:" method makes a native
  // call even without jsonrpc, but a result beside it turns the message into a reply; without an
  // id it is page traffic.
  const LineCase cases[] = {
      {"no id, no jsonrpc", R"({"method":"x","params":{}})", logOutput, ""},
      {"notification", R"({"jsonrpc":"2.0","method":"page:update"})", bridgeTraffic, "method:page:update"},
      {"no id, no method", R"({"jsonrpc":"2.0","params":1})", bridgeTraffic, "notification"},
      {"native call without id goes to pages", R"({"jsonrpc":"2.0","method":"native:app.ping"})", bridgeTraffic,
       "method:native:app.ping"},
      {"id without method or jsonrpc", R"({"id":"a","result":1})", logOutput, ""},
      {"jsonrpc that is a number", R"({"jsonrpc":2,"id":"a","result":1})", logOutput, ""},
      {"id and other method without jsonrpc", R"({"id":"a","method":"page:x"})", logOutput, ""},
      {"reply", R"({"jsonrpc":"2.0","id":"a","result":{}})", reply, "id:a"},
      {"reply with null result", R"({"jsonrpc":"2.0","id":"a","result":null})", reply, "id:a"},
      {"error reply", R"({"jsonrpc":"2.0","id":"a","error":{"message":"m","code":1}})", reply, "id:a"},
      {"native-prefixed reply without jsonrpc", R"({"id":"a","method":"native:x","result":1})", reply, "id:a"},
      {"native call", R"({"id":7,"method":"native:app.ping"})", nativeCall, ""},
      {"native call with jsonrpc", R"({"jsonrpc":"2.0","id":"n","method":"native:app.ping"})", nativeCall, ""},
      {"prefix is case-sensitive", R"({"jsonrpc":"2.0","id":"n","method":"Native:app.ping"})", bridgeTraffic,
       "id:n"},
      {"page request", R"({"jsonrpc":"2.0","id":"p","method":"page:get"})", bridgeTraffic, "id:p"},
      {"id of null counts as none", R"({"jsonrpc":"2.0","id":null,"method":"m"})", bridgeTraffic, "method:m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BackendLine line = classifyBackendMessage(boost::json::parse(c.json).as_object());
    EXPECT_EQ(line.kind, c.kind);
    EXPECT_EQ(line.laneKey, c.laneKey);
  }
}

TEST(TovelStdioWireProtocol, MessageIdsBecomeTexts) {
  // Numbers that are equal must give one id, so 42.0 becomes "42" while 1.5 keeps its fraction.
  // 18446744073709551615 is the largest unsigned 64-bit number and would lose digits as a double.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"("abc")", "abc"}, {"42", "42"},       {"-3", "-3"},        {"1.5", "1.5"}, {"42.0", "42"},
      {"true", "1"},       {"false", "0"},     {"null", std::nullopt}, {"[1]", std::nullopt},
      {"{}", std::nullopt}, {"18446744073709551615", "18446744073709551615"},
  };
  for (const auto& [json, expected] : cases) {
    SCOPED_TRACE(json);
    boost::json::value id = boost::json::parse(json);
    EXPECT_EQ(normalizedMessageId(&id), expected);
  }
  // A null pointer, meaning no id value at all, gives the same result as a JSON null.
  EXPECT_EQ(normalizedMessageId(nullptr), std::nullopt);
}

TEST(TovelStdioWireProtocol, OnlyBrokenLinesThatLookLikeMessagesAreReported) {
  // This line is cut off and cannot be parsed, so only its text can tell: it begins with "{" and
  // holds the quoted word.
  EXPECT_TRUE(looksLikeProtocolLine(R"({"jsonrpc":"2.0","id":"a","res)"));
  EXPECT_FALSE(looksLikeProtocolLine(R"( {"jsonrpc":"2.0")"));  // does not begin with "{"
  EXPECT_FALSE(looksLikeProtocolLine(R"({jsonrpc: 2)"));        // the word is not quoted
  EXPECT_FALSE(looksLikeProtocolLine("plain log output"));
  EXPECT_FALSE(looksLikeProtocolLine(""));
}

TEST(TovelStdioWireProtocol, RequestIdsAreUpperCaseUUIDs) {
  const std::string id = newRequestId();
  // 32 hex digits and four dashes; groups of 8, 4, 4, 4 and 12 put the dashes at 8, 13, 18 and 23.
  ASSERT_EQ(id.size(), 36u);
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(id[i], '-');
    } else {
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(id[i])) || (id[i] >= 'A' && id[i] <= 'F')) << id;
    }
  }
  EXPECT_NE(newRequestId(), id);
}

TEST(TovelStdioWireProtocol, NativeResultsThatAreNoObjectOrArrayAreWrapped) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"a":1})", R"({"a":1})"}, {"[1,2]", "[1,2]"},         {R"("text")", R"({"value":"text"})"},
      {"3", R"({"value":3})"},      {"true", R"({"value":true})"}, {"null", R"({"value":null})"},
  };
  for (const auto& [result, expected] : cases) {
    SCOPED_TRACE(result);
    bool wrapped = false;
    auto payload = nativeResultPayload(boost::json::parse(result), wrapped);
    EXPECT_EQ(payload, boost::json::parse(expected));
    // The flag must be true exactly when the payload differs from the input: 3 becomes {"value":3}
    // and sets it, [1,2] stays as it is and does not.
    EXPECT_EQ(wrapped, std::string_view(result) != expected);
  }
}

}  // namespace
}  // namespace tovel::stdio
