#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "TovelRuntimeCore/PageBridges/WebViewIPCSchemeHandler.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using ErrorCase = IconRequest::Error::Case;

// The text must parse as a URL, even where the test expects IconRequest to refuse it later:
// "file-icon?path=..." is a valid URL without a scheme.
platform::URLRequest requestFor(const std::string& text) {
  auto url = platform::URL::fromString(text);
  EXPECT_TRUE(url) << text;
  return platform::URLRequest(*url);
}

/// A folder with one file, "report.pdf".
class IconRequestTest : public ::testing::Test {
 protected:
  void SetUp() override { std::ofstream(file) << "%PDF"; }

  // Declared before the file path, whose initializer uses it; members are initialized in the order
  // of their declaration.
  platform::testing::TemporaryDirectory dir;
  std::string file = (dir / "report.pdf").string();
};

}  // namespace TOVEL_UNITY_ID
using namespace TOVEL_UNITY_ID;

TEST_F(IconRequestTest, ParsesKindPathSizesScaleAndFallback) {
  // The 3 is the screen's scale factor, which the "scale=0.5" in the URL overrides. The unknown
  // item "x=1" is passed over without an error.
  const auto request = IconRequest::parse(
      requestFor("ipc://file-thumbnail?path=" + file + "&width=160&height&height=90.5&scale=0.5&fallback=none&x=1&width=48"),
      3);
  EXPECT_EQ(request.kind, IconRequest::Kind::fileThumbnail);
  EXPECT_EQ(request.path, file);
  EXPECT_EQ(request.width, 48);  // the last value wins; an item without value is skipped
  EXPECT_EQ(request.height, 90.5);
  EXPECT_EQ(request.scaleFactor, 0.5);  // a given scale is not clamped to the screen's range
  EXPECT_FALSE(request.fallbackToIcon);
  struct stat attributes {};
  ASSERT_EQ(::stat(file.c_str(), &attributes), 0);
  // The same sum of seconds and nanoseconds is formed here as is expected of the parser, so the
  // two doubles can be compared exactly.
  EXPECT_EQ(request.modificationDate,
            static_cast<double>(attributes.st_mtim.tv_sec) + static_cast<double>(attributes.st_mtim.tv_nsec) / 1e9);

  // Defaults, the screen's factor clamped to 1...4, and percent-escapes decoded.
  const auto plain = IconRequest::parse(requestFor("ipc://image?path=" + (dir / "report%2Epdf").string()), 9);
  EXPECT_EQ(plain.kind, IconRequest::Kind::legacyIcon);
  EXPECT_EQ(plain.path, file);
  EXPECT_EQ(plain.width, std::nullopt);
  EXPECT_EQ(plain.scaleFactor, 4);
  EXPECT_TRUE(plain.fallbackToIcon);
  EXPECT_EQ(IconRequest::parse(requestFor("ipc://file-icon?path=" + file), 0.25).scaleFactor, 1);
  // A NaN compares false with both limits and could slip through a simple clamp; it has to end as
  // the lower limit, 1.
  EXPECT_EQ(IconRequest::parse(requestFor("ipc://file-icon?path=" + file), std::nan("")).scaleFactor, 1);
  // Folders count, and ".." is the path as given.
  EXPECT_EQ(IconRequest::parse(requestFor("ipc://file-icon?path=" + dir.path().string() + "/../" +
                                          dir.path().filename().string()),
                               2)
                .path,
            dir.path().string() + "/../" + dir.path().filename().string());
}

TEST_F(IconRequestTest, BadRequestsFailWithTheirCaseAndPayload) {
  struct Case {
    std::string url;
    ErrorCase expected;
    std::optional<std::string> value;
  };
  const std::string missing = (dir / "missing.pdf").string();
  // The table also fixes the order of the checks. A path that is not the first query item is
  // refused, even though it is valid. The last row has a bad width and a bad fallback, and the
  // size is reported. Values come percent-decoded, as " 32" for "%2032", while the host is
  // compared and reported as written. "?path" carries no value, but "?path=" carries an empty one.
  const std::vector<Case> cases{
      {"https://file-icon?path=" + file, ErrorCase::invalidScheme, "https"},
      {"file-icon?path=" + file, ErrorCase::invalidScheme, std::nullopt},
      {"ipc:/file-icon?path=" + file, ErrorCase::invalidHost, std::nullopt},
      {"ipc://File-Icon?path=" + file, ErrorCase::invalidHost, "File-Icon"},
      {"ipc://file%2Dicon?path=" + file, ErrorCase::invalidHost, "file%2Dicon"},
      {"ipc://file-icon", ErrorCase::invalidPath, std::nullopt},
      {"ipc://file-icon?", ErrorCase::invalidPath, std::nullopt},
      {"ipc://file-icon?width=32&path=" + file, ErrorCase::invalidPath, std::nullopt},
      {"ipc://file-icon?path", ErrorCase::invalidPath, std::nullopt},
      {"ipc://file-icon?path=" + missing, ErrorCase::invalidPath, missing},
      {"ipc://file-icon?path=report.pdf", ErrorCase::invalidPath, "report.pdf"},
      {"ipc://file-icon?path=", ErrorCase::invalidPath, ""},
      {"ipc://file-icon?path=" + file + "%00.png", ErrorCase::invalidPath, file + std::string(1, '\0') + ".png"},
      {"ipc://file-icon?path=" + file + "&width=0", ErrorCase::invalidSize, "0"},
      {"ipc://file-icon?path=" + file + "&width=1024.5", ErrorCase::invalidSize, "1024.5"},
      {"ipc://file-icon?path=" + file + "&height=1e9", ErrorCase::invalidSize, "1e9"},
      {"ipc://file-icon?path=" + file + "&height=-3", ErrorCase::invalidSize, "-3"},
      {"ipc://file-icon?path=" + file + "&width=32px", ErrorCase::invalidSize, "32px"},
      {"ipc://file-icon?path=" + file + "&width=%2032", ErrorCase::invalidSize, " 32"},
      {"ipc://file-icon?path=" + file + "&width=", ErrorCase::invalidSize, ""},
      {"ipc://file-icon?path=" + file + "&width=nan", ErrorCase::invalidSize, "nan"},
      {"ipc://file-icon?path=" + file + "&width=inf", ErrorCase::invalidSize, "inf"},
      {"ipc://file-icon?path=" + file + "&scale=5", ErrorCase::invalidSize, "5"},
      {"ipc://file-icon?path=" + file + "&fallback=ICON", ErrorCase::invalidFallback, "ICON"},
      {"ipc://file-icon?path=" + file + "&width=abc&fallback=x", ErrorCase::invalidSize, "abc"},
  };
  for (const auto& c : cases) {
    try {
      IconRequest::parse(requestFor(c.url), 2);
      // Reached when parse did not throw; without it a bad request that is accepted would go
      // unnoticed.
      ADD_FAILURE() << c.url << " parsed";
    } catch (const IconRequest::Error& error) {
      EXPECT_EQ(error.kind(), c.expected) << c.url;
      EXPECT_EQ(error.value(), c.value) << c.url;
      EXPECT_EQ(error.url()->absoluteString(), c.url);
      // The conversion to a platform error must keep the domain and use the enum's number as the
      // code, so reordering the enum's cases would change the codes seen outside.
      const auto platformError = platform::Error::fromException(std::make_exception_ptr(error));
      EXPECT_EQ(platformError.domain(), IconRequest::Error::errorDomainName);
      EXPECT_EQ(platformError.code(), static_cast<std::int64_t>(c.expected));
    }
  }
  try {
    IconRequest::parse(platform::URLRequest(), 2);
    ADD_FAILURE() << "a request without URL parsed";
  } catch (const IconRequest::Error& error) {
    EXPECT_EQ(error.kind(), ErrorCase::absentURL);
  }
  // Sizes at the limits and in other spellings pass.
  const auto edge = IconRequest::parse(requestFor("ipc://file-icon?path=" + file + "&width=1024&height=0x10&scale=4"), 2);
  EXPECT_EQ(edge.width, 1024);
  // "0x10" is read as hexadecimal, 16. With 1024 accepted here and 1024.5 refused above, the upper
  // limit of a size is inclusive.
  EXPECT_EQ(edge.height, 16);
}

TEST_F(IconRequestTest, TheKeyIsBuiltFromTheFieldsNotTheURL) {
  auto request = IconRequest::parse(requestFor("ipc://file-icon?path=" + file + "&height=32&width=32&extra=1"), 2);
  // A fixed date replaces the file's real one so that the key can be written out in full. The
  // fraction .25 is exact in binary, so its text is exact too.
  request.modificationDate = 1700000000.25;
  // The key lists its fields in a fixed order, width before height although the URL has them
  // reversed, and drops "extra=1". Differently written URLs for the same icon thus share one cache
  // entry.
  EXPECT_EQ(request.description(),
            "file-icon?path=" + file + "&width=32.0&height=32.0&scale=2.0&fallback=icon&modified=1700000000.25");
  auto reordered = IconRequest::parse(requestFor("ipc://file-icon?path=" + file + "&width=32&height=32"), 2);
  reordered.modificationDate = request.modificationDate;
  EXPECT_EQ(reordered.description(), request.description());
  // Equal keys, yet different requests: the URL is one of their fields.
  EXPECT_NE(reordered, request);

  // Fields without a value are left out of the key altogether instead of being written as empty
  // items.
  request.width.reset();
  request.height.reset();
  request.modificationDate.reset();
  request.kind = IconRequest::Kind::legacyIcon;
  request.fallbackToIcon = false;
  request.scaleFactor = 1.5;
  EXPECT_EQ(request.description(), "image?path=" + file + "&scale=1.5&fallback=none");

  // The text has the fewest digits that still give back the same double, so 0.1 stays "0.1". Whole
  // numbers keep a ".0", and very small or large values switch to an exponent.
  EXPECT_EQ(shortestDecimalText(32), "32.0");
  EXPECT_EQ(shortestDecimalText(0.1), "0.1");
  EXPECT_EQ(shortestDecimalText(1765701234.123456), "1765701234.123456");
  EXPECT_EQ(shortestDecimalText(0.00001), "1e-05");
  EXPECT_EQ(shortestDecimalText(1e20), "1e+20");

  std::unordered_set<IconRequest> set{request, reordered, request};
  // The repeated request falls together with its first copy, which needs the hash and the equality
  // to agree.
  EXPECT_EQ(set.size(), 2u);
}

TEST(IconCacheTest, KeepsAtMost512EntriesAnd64MiBEvictingTheLeastRecentlyUsed) {
  IconCache cache;
  // At a cost of 1 each, 512 entries stay far below the cost limit, so the eviction that follows
  // comes from the count alone.
  for (int i = 0; i < 512; ++i) cache.setObject(platform::Data::fromString("x"), "key" + std::to_string(i), 1);
  EXPECT_TRUE(cache.object("key0"));  // now the most recently used
  cache.setObject(platform::Data::fromString("y"), "key512", 1);
  EXPECT_EQ(cache.count(), 512u);
  EXPECT_TRUE(cache.object("key0"));
  // "key1" goes in place of "key0", because the read above moved "key0" to the recent end and left
  // "key1" the oldest.
  EXPECT_FALSE(cache.object("key1"));
  EXPECT_TRUE(cache.object("key512"));

  cache.removeAllObjects();
  constexpr std::size_t quarter = 16 * 1024 * 1024;
  // Four times 16 MiB is exactly 64 MiB, which still fits: the limit itself is allowed.
  for (int i = 0; i < 4; ++i) cache.setObject(platform::Data::fromString("big"), "big" + std::to_string(i), quarter);
  EXPECT_EQ(cache.totalCost(), 4 * quarter);
  cache.setObject(platform::Data::fromString("one more"), "small", 1);
  EXPECT_EQ(cache.count(), 4u);
  // One more unit of cost exceeds the limit, so the oldest entry goes. Three blocks and the small
  // one remain, four entries at a cost of 48 MiB + 1.
  EXPECT_FALSE(cache.object("big0"));
  EXPECT_EQ(cache.totalCost(), 3 * quarter + 1);
  // Replacing an entry replaces its cost; one dearer than the whole limit
  // is not kept.
  cache.setObject(platform::Data::fromString("again"), "small", 2);
  EXPECT_EQ(cache.totalCost(), 3 * quarter + 2);
  // The entry is turned away without emptying the cache to make room for it, so the four others
  // are still there.
  cache.setObject(platform::Data::fromString("huge"), "huge", IconCache::totalCostLimit + 1);
  EXPECT_FALSE(cache.object("huge"));
  EXPECT_EQ(cache.count(), 4u);
}

}  // namespace tovel
