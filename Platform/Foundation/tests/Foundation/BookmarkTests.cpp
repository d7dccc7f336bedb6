/*
 * Checks that bookmark data made from a file URL leads back to the same path, and that failures
 * carry the right Cocoa error codes. An item that is absent when bookmarking or when resolving
 * gives NSFileReadNoSuchFileError, while bytes that are no valid bookmark give
 * NSFileReadCorruptFileError. Each test works in its own temporary directory.
 */
#include "Platform/Foundation/Bookmark.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "FilesTestSupport.hpp"
#include "Platform/Values/Error.hpp"

namespace TOVEL_UNITY_ID {

using platform::BookmarkCreationOptions;
using platform::Data;
using platform::URL;
using platform::testing::TemporaryDirectory;

// Turns a thrown platform::Error into its code and returns 0 when nothing was thrown, so a call
// that wrongly succeeds fails the comparison. Other exception types pass through.
std::int64_t errorCodeOf(const auto& call) {
  try {
    call();
  } catch (const platform::Error& error) {
    return error.code();
  }
  return 0;
}

TEST(BookmarkTest, RecordsAnExistingItemAndFindsItAgain) {
  TemporaryDirectory temporary;
  // The space in the name must survive the trip through the URL, where a space needs escaping.
  const auto file = temporary / "two words.txt";
  std::ofstream(file) << "x";
  const URL url = URL::fileURLWithPath(file.string());

  const Data data = platform::bookmarkData(url, BookmarkCreationOptions::withSecurityScope);
  EXPECT_EQ(data.base64EncodedString().find('\n'), std::string::npos);
  EXPECT_EQ(platform::urlByResolvingBookmarkData(data).path(), file.string());
  // A folder is an item too.
  EXPECT_EQ(platform::urlByResolvingBookmarkData(platform::bookmarkData(URL::fileURLWithPath(temporary.path().string())))
                .path(),
            URL::fileURLWithPath(temporary.path().string()).path());

  // The item went away: the bookmark no longer resolves.
  std::filesystem::remove(file);
  EXPECT_EQ(errorCodeOf([&] { platform::urlByResolvingBookmarkData(data); }), platform::NSFileReadNoSuchFileError);
}

TEST(BookmarkTest, NothingThereOrNoBookmarkFails) {
  TemporaryDirectory temporary;
  const auto missing = temporary / "missing.txt";
  try {
    platform::bookmarkData(URL::fileURLWithPath(missing.string()), BookmarkCreationOptions::withSecurityScope);
    ADD_FAILURE() << "a missing item was bookmarked";
  } catch (const platform::Error& error) {
    EXPECT_EQ(error.domain(), platform::NSCocoaErrorDomain);
    EXPECT_EQ(error.code(), platform::NSFileReadNoSuchFileError);
    EXPECT_NE(error.localizedDescription().find("missing.txt"), std::string::npos);
    ASSERT_NE(error.userInfo().get<std::string>(platform::NSFilePathErrorKey), nullptr);
    EXPECT_EQ(*error.userInfo().get<std::string>(platform::NSFilePathErrorKey), missing.string());
  }
  // A URL that is no file URL gets the same code as a missing file.
  EXPECT_EQ(errorCodeOf([] { platform::bookmarkData(*URL::fromString("https://example.com/a")); }),
            platform::NSFileReadNoSuchFileError);

  std::ofstream(temporary / "real") << "x";
  const Data good = platform::bookmarkData(URL::fileURLWithPath((temporary / "real").string()));
  std::string bytes(good.asStringView());
  std::string otherVersion = bytes;
  // Only the fifth byte differs here, the length being unchanged; the other inputs are empty, four
  // bytes long, one byte too long and cut to twelve.
  otherVersion[4] = 2;
  for (const std::string& bad : {std::string(), std::string("TVBK"), otherVersion, bytes + "x", bytes.substr(0, 12)}) {
    EXPECT_EQ(errorCodeOf([&] { platform::urlByResolvingBookmarkData(Data::fromString(bad)); }),
              platform::NSFileReadCorruptFileError);
  }
}

}  // namespace TOVEL_UNITY_ID
