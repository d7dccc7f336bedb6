/*
 * Checks reading, writing, listing and removing extended attributes on Linux, where names are
 * stored under a "user." prefix that is stripped again when listing. Failures arrive as
 * std::system_error carrying the errno value. Since a file system may refuse user attributes, a
 * probe runs first and the affected test or folder is skipped.
 */
#include "Platform/Foundation/ExtendedAttributes.hpp"

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <cstring>
#include <fstream>

#include "FilesTestSupport.hpp"

namespace TOVEL_UNITY_ID {

namespace xattr = platform::ExtendedAttributes;
using platform::Data;
using platform::testing::TemporaryDirectory;

// Returns the errno value of the thrown system_error, or 0 when the action succeeds. The category
// is checked too, because the number is read as an errno value.
int errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().category(), std::generic_category());
    return error.code().value();
  }
  return 0;
}

// A fresh file in `folder`, or nothing when that file system refuses user attributes.
std::optional<std::filesystem::path> fileWithUserAttributes(const std::filesystem::path& folder) {
  const auto file = folder / "item";
  std::ofstream(file) << "content";
  // Tries a real write, since support depends on the file system. The probe is removed again
  // because a new file is expected to list no attributes.
  if (::setxattr(file.c_str(), "user.probe", "1", 1, 0) != 0) return std::nullopt;
  ::removexattr(file.c_str(), "user.probe");
  return file;
}

TEST(ExtendedAttributes, NamesMapIntoTheUserNamespaceAndBack) {
  struct Case {
    const char* name;
    const char* stored;
  };
  // "user.x" becomes "user.user.x": the prefix is added even when the name seems to have it, or
  // the way back would turn it into "x".
  for (const auto& c : {Case{"com.apple.quarantine", "user.com.apple.quarantine"},
                        Case{"com.microsoft.OneDrive.RecallOnOpen", "user.com.microsoft.OneDrive.RecallOnOpen"},
                        Case{"user.x", "user.user.x"}}) {
    EXPECT_EQ(xattr::linuxName(c.name), c.stored);
    EXPECT_EQ(xattr::nameFromLinux(c.stored), c.name);
  }
  for (const char* foreign : {"security.selinux", "trusted.x", "system.posix_acl_access", "user.", "user"}) {
    EXPECT_FALSE(xattr::nameFromLinux(foreign)) << foreign;
  }
}

TEST(ExtendedAttributes, SetGetListAndRemoveOnTemporaryAndBuildFolders) {
  TemporaryDirectory inTmp;
  // The working directory of the tests lies in the build folder.
  std::filesystem::path buildFolder = std::filesystem::current_path() / "xattr-test";
  std::filesystem::create_directories(buildFolder);
  for (const auto& folder : {inTmp.path(), buildFolder}) {
    const auto file = fileWithUserAttributes(folder);
    if (!file) {
      // Prints instead of using GTEST_SKIP, which would leave the whole test and so the other
      // folder unchecked.
      std::cout << "[  SKIPPED ] user attributes refused in " << folder << "\n";
      continue;
    }
    EXPECT_TRUE(xattr::list(*file).empty());
    EXPECT_FALSE(xattr::contains(*file, "com.apple.quarantine"));

    // The length is given because the text contains a zero byte: 5 characters, the zero and 6 more
    // make the 12 that getxattr reports below. Without it the string would stop after 5.
    const auto value = Data::fromString(std::string("0081;\0binary", 12));
    xattr::set(*file, "com.apple.quarantine", value.bytes());
    // An empty value still makes a present attribute, and reading it gives empty data where a
    // missing one throws.
    xattr::set(*file, "com.apple.TextEncoding", {});
    EXPECT_TRUE(xattr::contains(*file, "com.apple.quarantine"));
    EXPECT_EQ(xattr::get(*file, "com.apple.quarantine"), value);
    EXPECT_TRUE(xattr::get(*file, "com.apple.TextEncoding").empty());
    char raw[32] = {};
    EXPECT_EQ(::getxattr(file->c_str(), "user.com.apple.quarantine", raw, sizeof raw), 12);

    auto names = xattr::list(*file);
    // The listing promises no order; in byte order the capital T comes before q.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"com.apple.TextEncoding", "com.apple.quarantine"}));

    xattr::set(*file, "com.apple.quarantine", Data::fromString("new").bytes());
    EXPECT_EQ(xattr::get(*file, "com.apple.quarantine").asStringView(), "new");
    xattr::remove(*file, "com.apple.quarantine");
    EXPECT_FALSE(xattr::contains(*file, "com.apple.quarantine"));
    std::filesystem::remove(*file);
  }
  std::filesystem::remove_all(buildFolder);
}

TEST(ExtendedAttributes, MissingAttributesAndFilesKeepLinuxErrorNumbers) {
  TemporaryDirectory dir;
  const auto file = fileWithUserAttributes(dir.path());
  if (!file) GTEST_SKIP() << "user attributes refused in " << dir.path();
  EXPECT_EQ(xattr::missingAttributeError, ENODATA);
  try {
    xattr::get(*file, "com.apple.quarantine");
    ADD_FAILURE() << "reading a missing attribute must throw";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), ENODATA);
    // The text must be the bare system message, without a prefix such as a path.
    EXPECT_STREQ(error.what(), std::strerror(ENODATA));
  }
  EXPECT_EQ(errorOf([&] { xattr::remove(*file, "com.apple.quarantine"); }), ENODATA);

  const auto missing = dir / "missing";
  // A missing attribute makes contains return false, but a missing file makes it throw.
  EXPECT_EQ(errorOf([&] { xattr::contains(missing, "com.apple.quarantine"); }), ENOENT);
  EXPECT_EQ(errorOf([&] { xattr::list(missing); }), ENOENT);
  EXPECT_EQ(errorOf([&] { xattr::set(missing, "a", {}); }), ENOENT);
}

}  // namespace
