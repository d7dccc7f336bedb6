/*
 * Checks that portal tracing follows its user default line by line, and how a trace line looks in
 * the log. The default is first absent, then false, then a text, and nothing may be logged; after
 * that it is true, then a number, then false again. The captured records are shared by both
 * halves, so the first half must leave them empty for the later count to hold.
 */
#include <gtest/gtest.h>

#include "PortalTestSupport.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using tovel::testing::PortalTest;

class PortalTraceTest : public PortalTest {};

TEST_F(PortalTraceTest, TheUserDefaultSwitchesTracingOnAndOffForTheNextLine) {
  PortalTrace::log("Silent while absent", {{"a", "1"}});
  setTracing(false);
  PortalTrace::log("Silent while off");
  // Neither a Boolean nor a number: off.
  platform::UserDefaults::standard()->setObject(platform::CFString::create("yes"), PortalTrace::enabledDefaultsKey);
  PortalTrace::log("Silent for a text");
  EXPECT_TRUE(traces().empty());
  EXPECT_TRUE(log_.records().empty());

  setTracing(true);
  PortalTrace::log("Create portal window request", {{"portalId", "tip"}, {"feature", "tooltip"}, {"b", "x"}});
  platform::UserDefaults::standard()->setObject(platform::CFNumber::create(1), PortalTrace::enabledDefaultsKey);
  PortalTrace::log("On for a non-zero number");
  setTracing(false);
  PortalTrace::log("Off again");

  const auto records = log_.records();
  // Three lines were logged since tracing was switched on, and the last came after it was off
  // again. A setting read once and kept would give a different count.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].category, "macos-app");
  EXPECT_EQ(records[0].type, platform::OSLogType::info);
  const std::string& text = records[0].text;
  EXPECT_NE(text.find("[PortalTrace] Create portal window request"), std::string::npos) << text;
  // The metadata comes in ascending order of the keys.
  const auto b = text.find("b: x");
  const auto feature = text.find("feature: tooltip");
  const auto portalId = text.find("portalId: tip");
  ASSERT_NE(b, std::string::npos) << text;
  ASSERT_NE(feature, std::string::npos) << text;
  ASSERT_NE(portalId, std::string::npos) << text;
  EXPECT_LT(b, feature);
  EXPECT_LT(feature, portalId);
  EXPECT_NE(records[1].text.find("[PortalTrace] On for a non-zero number"), std::string::npos);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
