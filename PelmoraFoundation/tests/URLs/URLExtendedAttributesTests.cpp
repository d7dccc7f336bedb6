/*
 * Exercises extended attributes on file URLs against the real file system and compares failures as
 * POSIX codes. The fixture looks for a folder that accepts user attributes, puts one file in it,
 * and skips its tests when there is no such folder. The other tests don't need one: they use the
 * process file system, a web URL or attribute names alone. posixCodeOf turns a thrown platform
 * error into its number, so that expectations can name errno constants.
 */
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include "PelmoraFoundation/URLs/URLExtendedAttributes.hpp"
#include "Platform/Values/Error.hpp"
#include "TestSupport.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using Attribute = URL::ExtendedAttribute;

// A folder on a file system that keeps user attributes: the temporary
// folder, else one under the working directory; none when neither does.
std::unique_ptr<testing::TemporaryDirectory> folderWithUserAttributes() {
  for (const auto& parent : {std::filesystem::temp_directory_path(), std::filesystem::current_path()}) {
    auto folder = std::make_unique<testing::TemporaryDirectory>(parent);
    // Only a trial write shows whether the file system takes user attributes. A folder that fails
    // it is deleted at the end of its turn in the loop.
    if (::setxattr(folder->path().c_str(), "user.probe", "1", 1, 0) == 0) return folder;
  }
  return nullptr;
}

platform::Data bytes(std::string_view text) { return platform::Data::fromString(text); }

// The POSIX code of the error `action` throws, checking the record's form.
int posixCodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const platform::Error& error) {
    EXPECT_EQ(error.domain(), platform::NSPOSIXErrorDomain);
    // The description must be the system's own text for the same code, so the two can't drift
    // apart.
    EXPECT_EQ(error.localizedDescription(), std::strerror(static_cast<int>(error.code())));
    EXPECT_EQ(error.userInfo().size(), 1u);
    return static_cast<int>(error.code());
  }
  // Zero is no error code, so an action that fails to throw can't match an expected errno
  // constant. Exceptions of other types aren't caught and fail the test.
  return 0;
}

class URLExtendedAttributesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = folderWithUserAttributes();
    // The skip returns from SetUp, and the test body then doesn't run, so tests may use folder_
    // and file_ without checking them.
    if (!folder_) GTEST_SKIP() << "no file system here keeps user extended attributes";
    // The unnamed stream closes at the end of the statement, so the file is complete before its
    // URL is made.
    std::ofstream(*folder_ / "file") << "content";
    file_ = platform::URL::fileURLWithPath((*folder_ / "file").string());
  }

  std::unique_ptr<testing::TemporaryDirectory> folder_;
  platform::URL file_ = platform::URL::fileURLWithPath("/");
};

TEST_F(URLExtendedAttributesTest, WriteListReadAndRemove) {
  EXPECT_FALSE(hasExtendedAttributes(file_));
  // The same function reads with two arguments, writes when given data and removes when given
  // nullopt.
  extendedAttribute(file_, Attribute::quarantine(), bytes("0081;5f0c;Safari;"));
  extendedAttribute(file_, "org.example.empty", bytes(""));
  // Writing an existing name replaces its value, so the list below has 2 entries, not 3.
  extendedAttribute(file_, "org.example.empty", bytes("replaced"));

  EXPECT_TRUE(hasExtendedAttributes(file_));
  EXPECT_EQ(extendedAttributes(file_).size(), 2u);
  EXPECT_EQ(extendedAttribute(file_, Attribute::quarantine()), bytes("0081;5f0c;Safari;"));
  EXPECT_EQ(extendedAttribute(file_, "org.example.empty"), bytes("replaced"));

  extendedAttribute(file_, "org.example.empty", std::nullopt);
  EXPECT_EQ(extendedAttributes(file_), std::vector<Attribute>{Attribute::quarantine()});
  // Once the attribute is gone, removing it again and reading it both fail with ENODATA; absence
  // isn't reported as an empty result.
  EXPECT_EQ(posixCodeOf([&] { extendedAttribute(file_, "org.example.empty", std::nullopt); }), ENODATA);
  EXPECT_EQ(posixCodeOf([&] { extendedAttribute(file_, "org.example.empty"); }), ENODATA);
}

TEST_F(URLExtendedAttributesTest, HasAnyOfTheGivenAttributes) {
  EXPECT_FALSE(hasExtendedAttributes(file_, {Attribute::dropboxPlaceholder(), Attribute::oneDrivePlaceholder()}));
  extendedAttribute(file_, Attribute::oneDrivePlaceholder(), bytes("1"));
  // One present attribute out of the list is enough.
  EXPECT_TRUE(hasExtendedAttributes(file_, {Attribute::dropboxPlaceholder(), Attribute::oneDrivePlaceholder()}));
  EXPECT_FALSE(hasExtendedAttributes(file_, {Attribute::encoding()}));
}

TEST_F(URLExtendedAttributesTest, QuarantineRemoval) {
  // Absence is accepted here, unlike a direct removal through extendedAttribute, which throws
  // ENODATA.
  removeQuarantine(file_);  // nothing to remove
  extendedAttribute(file_, Attribute::quarantine(), bytes("q"));
  extendedAttribute(file_, Attribute::encoding(), bytes("utf-8;134217984"));
  removeQuarantine(file_);
  EXPECT_EQ(extendedAttributes(file_), std::vector<Attribute>{Attribute::encoding()});

  auto missing = platform::URL::fileURLWithPath((*folder_ / "missing").string());
  // Only a missing attribute is tolerated; a missing file is still an error.
  EXPECT_EQ(posixCodeOf([&] { removeQuarantine(missing); }), ENOENT);
  EXPECT_EQ(posixCodeOf([&] { (void)hasExtendedAttributes(missing); }), ENOENT);
}

TEST(URLExtendedAttributeNamesTest, AFileSystemWithoutUserAttributesHoldsNoQuarantine) {
  // The process file system keeps no user attributes.
  const auto status = platform::URL::fileURLWithPath("/proc/self/status");
  // Asserts the precondition first: the lookup here must really fail with ENOTSUP, or the next
  // call would prove nothing. That call passes by not throwing.
  ASSERT_EQ(posixCodeOf([&] { (void)hasExtendedAttributes(status, {Attribute::quarantine()}); }), ENOTSUP);
  removeQuarantine(status);
}

TEST(URLExtendedAttributeNamesTest, NonFileURLsFailAsBadAddress) {
  auto web = platform::URL::fromString("https://example.com/file").value();
  // A web URL names no local file, so removing, listing and writing all report the same code.
  EXPECT_EQ(posixCodeOf([&] { removeQuarantine(web); }), EFAULT);
  EXPECT_EQ(posixCodeOf([&] { (void)extendedAttributes(web); }), EFAULT);
  EXPECT_EQ(posixCodeOf([&] { extendedAttribute(web, Attribute::quarantine(), bytes("x")); }), EFAULT);
}

TEST(URLExtendedAttributeNamesTest, NamesAreNeverEmpty) {
  EXPECT_EQ(Attribute::fromRawValue(""), std::nullopt);
  EXPECT_EQ(Attribute::fromRawValue("com.apple.quarantine"), Attribute::quarantine());
  EXPECT_EQ(Attribute::encoding().rawValue(), "com.apple.TextEncoding");
  EXPECT_EQ(Attribute::dropboxPlaceholder().rawValue(), "com.dropbox.placeholder");
  EXPECT_EQ(Attribute::oneDrivePlaceholder().rawValue(), "com.microsoft.OneDrive.RecallOnOpen");
  // The constructor stops the process on an empty name, where fromRawValue returns nothing. The
  // death test runs the statement in a child process, so the other tests go on.
  EXPECT_DEATH(Attribute(""), "An extended attribute name cannot be empty");
}

}  // namespace
}  // namespace pelmora
