#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "Platform/Logging/UnifiedLog.hpp"
#include "ProjectRootsFixture.hpp"
#include "TovelRuntimeCore/AppModel/TovelAppPaths.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using tovel::testing::writeFile;

constexpr const char* unsafeRootRecord = "TovelAppPaths: refusing an unsafe TovelProjectsRoot; using legacy apps dir";
constexpr const char* ambiguousRecord = "TovelAppPaths: app id claimed by multiple directories; skipping root";

class TovelProjectRoots : public tovel::testing::ProjectRootsTest {};

TEST_F(TovelProjectRoots, ValidatesConfiguredRoots) {
  const std::string h = home().string();
  struct Case {
    std::string configured;
    std::optional<fs::path> expected;
  };
  const std::vector<Case> cases{
      {"~", std::nullopt},                     // the home folder
      {"~/", std::nullopt},
      {h + "/./", std::nullopt},
      {"~/Documents", std::nullopt},           // a standard home subfolder
      {h + "/Library/", std::nullopt},
      {h + "/Projects/../Downloads", std::nullopt},
      {"~/Documents/Apps", home() / "Documents" / "Apps"},  // inside one is fine
      {base_.string(), std::nullopt},          // contains the home folder
      {"/", std::nullopt},
      {"//", std::nullopt},                    // standardises to the root
      {h + "/..", std::nullopt},
      {"relative/path", std::nullopt},
      {"~other/Projects", std::nullopt},       // only "~" and "~/" expand
      {"", std::nullopt},
      {" \n\t", std::nullopt},
      {"\u00a0 ~/Projects/ \n", home() / "Projects"},
      {"/srv//projects/./x/..", fs::path("/srv/projects")},
      {h + "x", fs::path(h + "x")},            // a sibling sharing the home's prefix
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TovelAppPaths::validatedProjectsRoot(c.configured), c.expected) << "'" << c.configured << "'";
  }
}

TEST_F(TovelProjectRoots, ProjectsDirectoryFallsBackToTheCreatedLegacyFolder) {
  EXPECT_EQ(TovelAppPaths::projectsDirectory(), legacyApps());
  EXPECT_TRUE(fs::is_directory(legacyApps()));

  // Blank or not a string: the legacy folder without a record.
  setProjectsRoot(" \n ");
  EXPECT_EQ(TovelAppPaths::projectsDirectory(), legacyApps());
  platform::UserDefaults::standard()->setObject(platform::CFNumber::create(7), "TovelProjectsRoot");
  EXPECT_EQ(TovelAppPaths::projectsDirectory(), legacyApps());
  EXPECT_EQ(log_.count(platform::OSLogType::error, unsafeRootRecord), 0u);

  // A valid root is used as it is, read afresh every time, and not created.
  setProjectsRoot(" ~/Apps/ ");
  EXPECT_EQ(TovelAppPaths::projectsDirectory(), home() / "Apps");
  EXPECT_FALSE(fs::exists(home() / "Apps"));
  setProjectsRoot((base_ / "projects").string());
  EXPECT_EQ(TovelAppPaths::projectsDirectory(), base_ / "projects");
}

TEST_F(TovelProjectRoots, PendingRootsKeepValidOnesInOrder) {
  EXPECT_TRUE(TovelAppPaths::pendingRelocationRootDirectories().empty());
  setPendingRoots({"/srv/a", "~", "/srv/b/", "relative", "/srv/a"});
  const std::vector<fs::path> pending{"/srv/a", "/srv/b", "/srv/a"};
  EXPECT_EQ(TovelAppPaths::pendingRelocationRootDirectories(), pending);

  // The projects directory falls back to the legacy folder: it is listed twice.
  std::vector<fs::path> all{legacyApps(), legacyApps()};
  all.insert(all.end(), pending.begin(), pending.end());
  EXPECT_EQ(TovelAppPaths::allProjectRootDirectories(), all);
  EXPECT_EQ(log_.records().size(), 0u);

  // Not an array of strings: no pending roots.
  platform::UserDefaults::standard()->setObject(platform::CFString::create("/srv/a"), "TovelPendingRelocationRoots");
  EXPECT_TRUE(TovelAppPaths::pendingRelocationRootDirectories().empty());
  platform::UserDefaults::standard()->setObject(
      platform::CFArray::create({platform::CFString::create("/srv/a"), platform::CFNumber::create(1)}),
      "TovelPendingRelocationRoots");
  EXPECT_TRUE(TovelAppPaths::pendingRelocationRootDirectories().empty());
}

// The record is written once per process: each case runs in a fresh child.
TEST_F(TovelProjectRoots, UnsafeRootIsLoggedOncePerProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setProjectsRoot("~/Documents");
        std::vector<std::thread> readers;
        std::vector<fs::path> answers(4);
        for (std::size_t i = 0; i < answers.size(); ++i) {
          readers.emplace_back([&answers, i] { answers[i] = TovelAppPaths::projectsDirectory(); });
        }
        for (auto& reader : readers) reader.join();
        TovelAppPaths::projectsDirectory();
        const auto records = log_.records();
        bool fine = records.size() == 1 && records[0].type == platform::OSLogType::error &&
                    records[0].category == "macos-app" && records[0].text.find(unsafeRootRecord) != std::string::npos &&
                    records[0].text.find("configured: ~/Documents") != std::string::npos;
        for (const auto& answer : answers) fine = fine && answer == legacyApps();
        if (!fine) std::fprintf(stderr, "%zu records\n", records.size());
        std::exit(fine ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(TovelProjectRoots, PersistedAppIdNeedsAConsistentManifest) {
  const auto project = base_ / "project";
  EXPECT_EQ(TovelAppPaths::persistedProjectAppId(project), std::nullopt);

  struct Case {
    std::string manifest;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases{
      {claiming("notes-7f3a", "7f3a"), "notes-7f3a"},
      {claiming(" notes-7f3a\\n", "\\t7f3a "), "notes-7f3a"},  // both trimmed
      {claiming("notes-7f3a", "9999"), std::nullopt},
      {claiming("notes7f3a", "7f3a"), std::nullopt},          // no hyphen before the id
      {claiming("notes-7f3a", " "), std::nullopt},
      {R"({"id": "7f3a", "tovel": "notes-7f3a"})", std::nullopt},
      {R"({"id": 7, "tovel": {"appId": "notes-7"}})", std::nullopt},
      {R"({"id": "7f3a"})", std::nullopt},
      {R"([{"id": "7f3a"}])", std::nullopt},
      {R"({"id": "7f3a", "tovel": {"appId": "notes-7f3a")", std::nullopt},  // broken JSON
  };
  for (const auto& c : cases) {
    makeProject(project, "runtime", c.manifest);
    EXPECT_EQ(TovelAppPaths::persistedProjectAppId(project), c.expected) << c.manifest;
  }

  // A runtime folder that fails the test leaves the sources folder to answer.
  makeProject(project, "sources", claiming("notes-1111", "1111"));
  EXPECT_EQ(TovelAppPaths::persistedProjectAppId(project), "notes-1111");
  makeProject(project, "runtime", claiming("notes-7f3a", "7f3a"));
  EXPECT_EQ(TovelAppPaths::persistedProjectAppId(project), "notes-7f3a");

  // The legacy folder names count when the current ones are missing.
  const auto legacy = base_ / "legacy";
  makeProject(legacy, ".tovel-sources", claiming("notes-2222", "2222"));
  EXPECT_EQ(TovelAppPaths::persistedProjectAppId(legacy), "notes-2222");
  EXPECT_TRUE(log_.records().empty());
}

TEST_F(TovelProjectRoots, LookupPrefersTheNamedFolderUnlessItBelongsToAnotherApp) {
  const auto projects = base_ / "projects";
  setProjectsRoot(projects.string());

  // No match anywhere: the projects directory's folder, not created.
  EXPECT_EQ(TovelAppPaths::projectDirectory("notes-7f3a"), projects / "notes-7f3a");
  EXPECT_FALSE(fs::exists(projects / "notes-7f3a"));

  // A folder of that name without manifests.
  fs::create_directories(projects / "notes-7f3a");
  EXPECT_EQ(TovelAppPaths::projectDirectory("notes-7f3a"), projects / "notes-7f3a");

  // The named folder belongs to another app; a differently named one claims it.
  makeProject(projects / "notes-7f3a", "runtime", claiming("other-1", "1"));
  makeProject(projects / "renamed", "sources", claiming("notes-7f3a", "7f3a"));
  makeProject(projects / ".hidden", "runtime", claiming("notes-7f3a", "7f3a"));  // hidden entries are skipped
  EXPECT_EQ(TovelAppPaths::projectDirectory("notes-7f3a"), projects / "renamed");

  // The named folder agreeing with its manifest, beside another claimant: ambiguous.
  makeProject(projects / "notes-7f3a", "runtime", claiming("notes-7f3a", "7f3a"));
  EXPECT_EQ(TovelAppPaths::projectDirectory("notes-7f3a"), projects / "notes-7f3a");
  EXPECT_EQ(log_.count(platform::OSLogType::error, ambiguousRecord), 1u);
  EXPECT_TRUE(log_.records().back().text.find("root: " + projects.string()) != std::string::npos);
}

TEST_F(TovelProjectRoots, AmbiguousRootIsSkippedForALaterRoot) {
  const auto projects = base_ / "projects";
  const auto pending = base_ / "old-projects";
  setProjectsRoot(projects.string());
  setPendingRoots({pending.string()});
  makeProject(projects / "first", "runtime", claiming("notes-7f3a", "7f3a"));
  makeProject(projects / "second", "sources", claiming("notes-7f3a", "7f3a"));
  makeProject(pending / "moved-later", "runtime", claiming("notes-7f3a", "7f3a"));
  EXPECT_EQ(TovelAppPaths::projectDirectory("notes-7f3a"), pending / "moved-later");

  EXPECT_EQ(log_.count(platform::OSLogType::error, ambiguousRecord), 1u);
  const auto text = log_.records().back().text;
  EXPECT_NE(text.find("appId: notes-7f3a"), std::string::npos);
  EXPECT_NE(text.find("root: " + projects.string()), std::string::npos);

  // The legacy folder comes before the pending roots.
  makeProject(legacyApps() / "notes-7f3a");
  EXPECT_EQ(TovelAppPaths::projectDirectory("notes-7f3a"), legacyApps() / "notes-7f3a");

  // Every root ambiguous: the projects directory's folder all the same.
  makeProject(legacyApps() / "copy", "runtime", claiming("notes-7f3a", "7f3a"));
  makeProject(pending / "copy", "runtime", claiming("notes-7f3a", "7f3a"));
  EXPECT_EQ(TovelAppPaths::projectDirectory("notes-7f3a"), projects / "notes-7f3a");
}

// An app identifier is appended to a root as one folder name, so one that
// could name the root itself, its parent or a path elsewhere finds nothing.
TEST_F(TovelProjectRoots, IdentifierThatCannotNameAFolderFindsNoProject) {
  const auto projects = base_ / "projects";
  setProjectsRoot(projects.string());
  makeProject(base_ / "elsewhere");

  const std::vector<std::string> refused{"", ".", "..", "../elsewhere", "a/b", "/tmp", std::string("a\0b", 3)};
  for (const auto& appId : refused) {
    EXPECT_FALSE(TovelAppPaths::isValidAppIdentifierPathComponent(appId)) << appId;
    EXPECT_EQ(TovelAppPaths::projectDirectory(appId), std::nullopt) << appId;
  }
  for (const std::string appId : {"notes-7f3a", "...", ".notes", "a b", "..x"}) {
    EXPECT_TRUE(TovelAppPaths::isValidAppIdentifierPathComponent(appId)) << appId;
    EXPECT_EQ(TovelAppPaths::projectDirectory(appId), projects / appId) << appId;
  }
}

}  // namespace
}  // namespace tovel
