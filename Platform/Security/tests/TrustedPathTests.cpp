/*
 * Runs untrustedPathReason on real folders in a temporary directory. A table gives the modes of a
 * parent and of the WebExtensions folder inside it, and the start of the reason expected, if any.
 * The link check afterwards reuses a folder the loop has made, so it has to come second.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "TovelTesting/FileTesting.hpp"
#include "Platform/Security/TrustedPath.hpp"

namespace TOVEL_UNITY_ID {

using platform::untrustedPathReason;
using platform::testing::TemporaryDirectory;

TEST(TrustedPathTest, AFolderAndEveryFolderAboveItMustBeClosedToOthers) {
  TemporaryDirectory temporary;
  ASSERT_FALSE(untrustedPathReason(temporary.path()).has_value()) << *untrustedPathReason(temporary.path());

  struct Case {
    const char* name;
    mode_t parentMode;
    mode_t itemMode;
    std::string reasonStart;  // empty: trusted
  };
  // The sticky bit makes the difference: 0777 is refused but 01777 passes, because in a sticky
  // folder users cannot rename or delete entries that others own.
  const Case cases[] = {
      {"closed", 0755, 0755, ""},
      {"group-writable", 0755, 0775, "Writable by group or others: "},
      {"others-writable", 0755, 0757, "Writable by group or others: "},
      {"sticky-shared", 0755, 01777, ""},
      {"under-an-open-folder", 0777, 0755, "Writable by group or others: "},
      {"under-a-sticky-folder", 01777, 0700, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parent = temporary / c.name;
    const auto item = parent / "WebExtensions";
    std::filesystem::create_directories(item);
    // chmod sets the exact mode, whereas a mode given at creation is cut by the umask: 0777 under
    // umask 022 would become 0755.
    ASSERT_EQ(::chmod(item.c_str(), c.itemMode), 0);
    ASSERT_EQ(::chmod(parent.c_str(), c.parentMode), 0);
    const auto reason = untrustedPathReason(item);
    if (c.reasonStart.empty()) {
      EXPECT_FALSE(reason.has_value()) << *reason;
    } else {
      ASSERT_TRUE(reason.has_value());
      // rfind from position 0 can match only at the start, so this is a prefix check.
      EXPECT_EQ(reason->rfind(c.reasonStart, 0), 0u) << *reason;
    }
  }

  // Links are followed: what counts is where the folder really is.
  std::filesystem::create_directory_symlink(temporary / "group-writable" / "WebExtensions", temporary / "link");
  EXPECT_TRUE(untrustedPathReason(temporary / "link").has_value());
  const auto missing = untrustedPathReason(temporary / "missing");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, "Cannot resolve: " + (temporary / "missing").string());
}

}  // namespace TOVEL_UNITY_ID
