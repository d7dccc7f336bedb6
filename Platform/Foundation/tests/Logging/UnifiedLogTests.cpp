/*
 * Checks that log messages and signposts reach the current back end unchanged, and that a back
 * end's own settings decide what is kept. The fixture installs a recording back end before each of
 * its tests, so whatever a logger or signposter writes can be read back as a list. The last test
 * asks other back ends directly and installs nothing.
 */
#include <gtest/gtest.h>

#include "Platform/Logging/UnifiedLog.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

class UnifiedLogTest : public ::testing::Test {
 protected:
  void SetUp() override { setLogBackend(recording); }
  // Runs after a failed ASSERT too, so a test that stops early does not skip this call.
  void TearDown() override { setLogBackend(nullptr); }
  std::shared_ptr<RecordingLogBackend> recording = std::make_shared<RecordingLogBackend>();
};

TEST_F(UnifiedLogTest, RecordsKeepSubsystemCategoryTypeAndTextVerbatim) {
  Logger logger("com.example.app", "net");
  // The text holds printf directives on purpose: used as a format, it would read arguments that
  // were never passed.
  logger.log(OSLogType::error, "100% %s %n done");
  auto records = recording->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].subsystem, "com.example.app");
  EXPECT_EQ(records[0].category, "net");
  EXPECT_EQ(records[0].type, OSLogType::error);
  EXPECT_EQ(records[0].text, "100% %s %n done");
}

TEST_F(UnifiedLogTest, TypesBelowTheMinimumAreDisabledAndNotWritten) {
  recording->setMinimumType(OSLogType::info);
  Logger logger("s", "c");
  EXPECT_FALSE(logger.isEnabled(OSLogType::debug));
  EXPECT_TRUE(logger.isEnabled(OSLogType::info));
  logger.log(OSLogType::debug, "hidden");
  logger.log(OSLogType::fault, "shown");
  auto records = recording->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "shown");
}

TEST_F(UnifiedLogTest, SignpostsAreRecordedOnlyWhenEnabled) {
  Signposter poster(Logger("s", "c"));
  auto id = poster.makeSignpostID();
  // Plain identifiers differ on each call, while those made from a pointer repeat for the same
  // pointer.
  EXPECT_NE(id, poster.makeSignpostID());
  EXPECT_EQ(poster.makeSignpostID(this), poster.makeSignpostID(this));
  auto state = poster.beginInterval("load", id, "begin");
  poster.endInterval("load", state, "end");
  // Switched off only after the interval has ended, so its two signposts stay recorded and the
  // event adds no third.
  recording->setSignpostsEnabled(false);
  poster.emitEvent("tick", OSSignpostID::exclusive(), "dropped");
  auto signposts = recording->signposts();
  ASSERT_EQ(signposts.size(), 2u);
  EXPECT_EQ(signposts[0].kind, SignpostKind::intervalBegin);
  EXPECT_EQ(signposts[1].kind, SignpostKind::intervalEnd);
  EXPECT_EQ(signposts[1].id, id);
  EXPECT_EQ(signposts[1].text, "end");
}

TEST(UnifiedLogBackends, RealBackEndsStartWithDebugOffAndNoSignposts) {
  StandardErrorLogBackend standardError;
  EXPECT_FALSE(standardError.isEnabled("s", "c", OSLogType::debug));
  EXPECT_TRUE(standardError.isEnabled("s", "c", OSLogType::info));
  EXPECT_FALSE(standardError.signpostsEnabled("s", "c"));
  JournalLogBackend journal;
  EXPECT_FALSE(journal.isEnabled("s", "c", OSLogType::debug));
  EXPECT_FALSE(NullLogBackend().isEnabled("s", "c", OSLogType::fault));
}

}  // namespace
}  // namespace platform
