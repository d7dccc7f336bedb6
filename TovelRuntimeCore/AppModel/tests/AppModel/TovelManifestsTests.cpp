/*
 * Checks reading a package manifest from a folder and caching it by project. The first tests write
 * package.json, decode it, and look at the members, the re-encoded text or the type of error,
 * which separates unreadable files, malformed JSON and JSON of the wrong shape. The cache tests
 * change the file on disk between lookups: an old name in the answer proves that the cache
 * replied, a new one that the file was read again. Cache calls are coroutines, so each is run
 * through runTask, which hands back the result.
 */
#include "TovelRuntimeCore/AppModel/TovelManifests.hpp"

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

#include "AppModelFixtures.hpp"
#include "Platform/Coding/CodingError.hpp"
#include "Platform/Foundation/JSONSerialization.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using platform::testing::runTask;
using platform::testing::TemporaryDirectory;
using tovel::testing::writeFile;

// Holds members the manifest type does not keep (id, theme, capabilities) and an explicit null, so
// that decoding can be seen to ignore the former and treat the latter as absent.
constexpr const char* fullManifest = R"({
  "name": "notes",
  "productName": "Notes",
  "description": "A notebook",
  "version": "1.2.0",
  "id": "com.example.notes",
  "appConfig": {"displayName": "My Notes", "description": null, "theme": "dark"},
  "tovel": {"sdkVersion": "0.9.1", "createdAt": "2026-01-02T03:04:05Z",
            "host": {"minVersion": "2.1"}, "capabilities": ["fs"]}
})";

// Overwrites package.json on every call, so one folder can serve a whole table of cases. Errors
// from reading pass through to the caller.
TovelPackageManifest parse(const TemporaryDirectory& folder, const std::string& text) {
  writeFile(folder / "package.json", text);
  return TovelPackageManifest::readFromTovelDir(folder.path());
}

TEST(TovelPackageManifest, DecodesEveryMemberAndIgnoresOthers) {
  TemporaryDirectory folder;
  const auto manifest = parse(folder, fullManifest);
  EXPECT_EQ(manifest.name, "notes");
  EXPECT_EQ(manifest.productName, "Notes");
  EXPECT_EQ(manifest.description, "A notebook");
  EXPECT_EQ(manifest.version, "1.2.0");
  // ASSERT rather than EXPECT, since the next lines dereference the optional.
  ASSERT_TRUE(manifest.appConfig);
  EXPECT_EQ(manifest.appConfig->displayName, "My Notes");
  // The file says null here, while lastUpgrade below is not in the file at all; both read as
  // std::nullopt.
  EXPECT_EQ(manifest.appConfig->description, std::nullopt);
  ASSERT_TRUE(manifest.tovel);
  EXPECT_EQ(manifest.tovel->sdkVersion, "0.9.1");
  EXPECT_EQ(manifest.tovel->createdAt, "2026-01-02T03:04:05Z");
  EXPECT_EQ(manifest.tovel->lastUpgrade, std::nullopt);
  EXPECT_EQ(manifest.tovel->host.minVersion, "2.1");

  // Absent optionals are left out, members in declaration order.
  EXPECT_EQ(manifest.encodedJSON(),
            R"({"name":"notes","productName":"Notes","description":"A notebook","version":"1.2.0",)"
            R"("appConfig":{"displayName":"My Notes"},)"
            R"("tovel":{"sdkVersion":"0.9.1","createdAt":"2026-01-02T03:04:05Z","host":{"minVersion":"2.1"}}})");
}

TEST(TovelPackageManifest, MissingOrNullSDKSectionIsAbsent) {
  TemporaryDirectory folder;
  for (const char* text : {R"({"name":"a","version":"1"})", R"({"name":"a","version":"1","tovel":null})"}) {
    SCOPED_TRACE(text);
    const auto manifest = parse(folder, text);
    EXPECT_EQ(manifest.tovel, std::nullopt);
    EXPECT_EQ(manifest.appConfig, std::nullopt);
    // Both inputs encode to the same text, so the difference between a missing and a null section
    // is lost after decoding.
    EXPECT_EQ(manifest.encodedJSON(), R"({"name":"a","version":"1"})");
  }
}

TEST(TovelPackageManifest, AnyDefectFailsTheWholeManifest) {
  using Kind = platform::DecodingError::Kind;
  struct Case {
    const char* text;
    Kind kind;
  };
  // A required member gives keyNotFound when missing and valueNotFound when null. Values are not
  // converted, so the number 1 is no version. An optional section may be left out, but once
  // present it must be complete: tovel without sdkVersion, or a host without minVersion, fails the
  // whole manifest. Names are case-sensitive, so "Name" does not supply "name".
  const std::vector<Case> cases = {
      {R"({"name":"a","version":1})", Kind::typeMismatch},
      {R"({"name":"a"})", Kind::keyNotFound},
      {R"({"name":null,"version":"1"})", Kind::valueNotFound},
      {R"({"name":"a","version":"1","productName":7})", Kind::typeMismatch},
      {R"({"name":"a","version":"1","appConfig":"x"})", Kind::typeMismatch},
      {R"({"name":"a","version":"1","appConfig":{"displayName":true}})", Kind::typeMismatch},
      {R"({"name":"a","version":"1","tovel":{"capabilities":["fs"]}})", Kind::keyNotFound},
      {R"({"name":"a","version":"1","tovel":{"sdkVersion":"1","createdAt":"x","host":{}}})", Kind::keyNotFound},
      {R"({"name":"a","version":"1","tovel":{"sdkVersion":"1","createdAt":"x","host":[]}})", Kind::typeMismatch},
      {R"({"Name":"a","version":"1"})", Kind::keyNotFound},
      {R"(["name","version"])", Kind::typeMismatch},
  };
  TemporaryDirectory folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      (void)parse(folder, c.text);
      // Reached only when decoding did not throw; without it a wrongly accepted manifest would
      // pass unnoticed.
      ADD_FAILURE() << "decoded";
    } catch (const platform::DecodingError& error) {
      // Only DecodingError is caught, so an error of another type escapes and fails the test.
      EXPECT_EQ(error.kind(), c.kind);
    }
  }
}

TEST(TovelPackageManifest, UnreadableOrMalformedFileThrows) {
  TemporaryDirectory folder;
  // The folder is still empty, so this is the case of a missing file.
  EXPECT_THROW((void)TovelPackageManifest::readFromTovelDir(folder.path()), std::system_error);
  // A folder in the file's place exists but cannot be read as a file, and must raise the same type
  // of error as a missing one.
  std::filesystem::create_directory(folder / "package.json");
  EXPECT_THROW((void)TovelPackageManifest::readFromTovelDir(folder.path()), std::system_error);
  // Clears the name so that parse can write a regular file there.
  std::filesystem::remove(folder / "package.json");

  // Syntax errors, including a bare value at the top level and a file cut short.
  for (const char* text : {R"("notes")", "42", R"({"name":"a","vers)", "", "{}}"}) {
    // Even the empty file and the extra brace in "{}}" are syntax errors, reported with a
    // different type from the shape errors of DecodingError.
    SCOPED_TRACE(text);
    EXPECT_THROW((void)parse(folder, text), platform::JSONSerializationError);
  }
}

TEST(TovelManifestCache, ReadsOncePerKeyUntilInvalidated) {
  TemporaryDirectory project;
  // The key is the project folder, but the manifest lies in its runtime subfolder; the cache finds
  // the way from one to the other.
  writeFile(project / "runtime" / "package.json", R"({"name":"first","version":"1"})");
  auto cache = std::make_shared<TovelManifestCache>();
  const auto key = project.path().string();
  // The path is a parameter, so the same helper can ask with different spellings of one folder.
  // The coroutine's closure holds its own copies of the path and the shared pointer.
  auto lookup = [&](std::string path) {
    return runTask([cache, path]() -> platform::Async<TovelPackageManifest> {
      co_return co_await cache->getManifest(path);
    });
  };

  EXPECT_EQ(lookup(key).name, "first");
  writeFile(project / "runtime" / "package.json", R"({"name":"second","version":"1"})");
  // The file already says "second"; the old name shows that it was not read again.
  EXPECT_EQ(lookup(key).name, "first");
  // Another spelling of the same folder is another key.
  EXPECT_EQ(lookup(key + "/").name, "second");

  // Without this call the next lookup would still answer "first".
  runTask([cache, key]() -> platform::Async<void> { co_await cache->invalidate(key); });
  EXPECT_EQ(lookup(key).name, "second");

  writeFile(project / "runtime" / "package.json", R"({"name":"third","version":"1"})");
  runTask([cache]() -> platform::Async<void> { co_await cache->clearAll(); });
  // Both spellings held "second" until now, so two answers of "third" show that clearAll dropped
  // every entry this test made, not just one key.
  EXPECT_EQ(lookup(key).name, "third");
  EXPECT_EQ(lookup(key + "/").name, "third");
}

TEST(TovelManifestCache, ReadsLegacyRuntimeFolderAndRetriesAfterFailure) {
  TemporaryDirectory project;
  // Cut off after "version": so that the first lookup fails. There is no runtime folder, so the
  // manifest must be found in .tovel.
  writeFile(project / ".tovel" / "package.json", R"({"name":"legacy","version":)");
  auto cache = std::make_shared<TovelManifestCache>();
  const auto key = project.path().string();
  auto lookup = [&] {
    return runTask([cache, key]() -> platform::Async<TovelPackageManifest> {
      co_return co_await cache->getManifest(key);
    });
  };

  EXPECT_THROW((void)lookup(), platform::JSONSerializationError);
  writeFile(project / ".tovel" / "package.json", R"({"name":"legacy","version":"1"})");
  // Nothing was invalidated in between: a failed read must not be stored, or this lookup would
  // throw again.
  EXPECT_EQ(lookup().name, "legacy");
}

TEST(TovelManifestCache, KeepsRuntimeAndDirectManifestsApart) {
  TemporaryDirectory project;
  writeFile(project / "package.json", R"({"name":"own","version":"1"})");
  writeFile(project / "runtime" / "package.json", R"({"name":"runtime","version":"1"})");
  auto cache = std::make_shared<TovelManifestCache>();
  const auto key = project.path().string();
  const auto folder = project.path();
  // Asks for both kinds in one task: getManifest reads the manifest in the runtime folder,
  // getManifestFromDirectPath the one lying directly in the given folder.
  auto both = [&] {
    return runTask([cache, key, folder]() -> platform::Async<std::pair<std::string, std::string>> {
      auto runtime = co_await cache->getManifest(key);
      auto direct = co_await cache->getManifestFromDirectPath(folder);
      co_return std::pair{runtime.name, direct.name};
    });
  };

  EXPECT_EQ(both(), (std::pair<std::string, std::string>{"runtime", "own"}));
  writeFile(project / "package.json", R"({"name":"own2","version":"1"})");
  writeFile(project / "runtime" / "package.json", R"({"name":"runtime2","version":"1"})");
  // Both files have changed, yet both old names come back, so each kind is cached. If they shared
  // an entry, one name would appear twice.
  EXPECT_EQ(both(), (std::pair<std::string, std::string>{"runtime", "own"}));

  // Invalidating the key forgets both kinds.
  runTask([cache, key]() -> platform::Async<void> { co_await cache->invalidate(key); });
  EXPECT_EQ(both(), (std::pair<std::string, std::string>{"runtime2", "own2"}));
}

// One shared instance means that callers see each other's cached manifests and invalidations.
TEST(TovelManifestCache, SharedIsOneInstance) { EXPECT_EQ(TovelManifestCache::shared(), TovelManifestCache::shared()); }

}  // namespace
}  // namespace tovel
