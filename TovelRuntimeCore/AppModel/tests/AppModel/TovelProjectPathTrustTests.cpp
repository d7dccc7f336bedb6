#include "TovelRuntimeCore/AppModel/TovelProjectPathTrust.hpp"

#include <gtest/gtest.h>

#include "ProjectRootsFixture.hpp"
#include "TovelRuntimeCore/AppModel/TovelAppPaths.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using Decision = TovelProjectPathTrust::Decision;
using tovel::testing::writeFile;

const Decision missingPath = Decision::rejected("missing or invalid path");
const Decision notAProject = Decision::rejected("path is not a Tovel project");

/// A managed projects folder passed to every evaluation unless a test says otherwise.
class TovelProjectPathTrustTest : public tovel::testing::ProjectRootsTest {
 protected:
  fs::path projects() const { return base_ / "projects"; }
  Decision evaluate(const std::optional<std::string>& path) {
    return TovelProjectPathTrust::evaluate(path, {.managedAppsDirectory = projects()});
  }
  Decision evaluateWithEvidence(const fs::path& path) {
    return TovelProjectPathTrust::evaluate(path.string(), {.managedAppsDirectory = projects(),
                                                           .requireManagedProjectEvidence = true,
                                                           .bundledAppsDirectories = storeFolders()});
  }
  std::vector<fs::path> storeFolders() const { return {base_ / "Applications" / "Tovel", home() / "Applications"}; }
};

TEST_F(TovelProjectPathTrustTest, RefusesMissingPathsAndNonProjects) {
  for (const std::optional<std::string>& path : {std::optional<std::string>(), std::optional<std::string>(""),
                                                 std::optional<std::string>(" \n\t"), std::optional<std::string>("/"),
                                                 std::optional<std::string>(" / ")}) {
    EXPECT_EQ(evaluate(path), missingPath) << path.value_or("(none)");
    EXPECT_EQ(TovelProjectPathTrust::normalizeProjectPath(path), std::nullopt);
  }

  const auto folder = projects() / "plain";
  fs::create_directories(folder / "runtime");  // a part folder without package.json
  writeFile(folder / "package.json", "{}");
  EXPECT_EQ(evaluate(folder.string()), notAProject);
  EXPECT_EQ(evaluate((folder / "runtime").string()), notAProject);
  EXPECT_EQ(evaluate((projects() / "missing").string()), notAProject);
}

TEST_F(TovelProjectPathTrustTest, TrustsProjectsDirectlyInsideAManagedRoot) {
  const auto notes = projects() / "notes";
  makeProject(notes, "sources");
  EXPECT_EQ(evaluate(notes.string()), Decision::trusted(notes.string()));
  // Its part folder is trusted with its own path; the given path is normalised.
  EXPECT_EQ(evaluate(" " + notes.string() + "/./sources/ \n"), Decision::trusted((notes / "sources").string()));

  for (const std::string part : {"runtime", ".tovel", ".tovel-sources"}) {
    const auto project = projects() / ("with" + part);
    makeProject(project, part);
    EXPECT_EQ(evaluate(project.string()), Decision::trusted(project.string())) << part;
    EXPECT_EQ(evaluate((project / part).string()), Decision::trusted((project / part).string())) << part;
  }

  // A tilde stands for the home folder.
  const auto homeProjects = home() / "Projects";
  makeProject(homeProjects / "todo");
  const auto decision =
      TovelProjectPathTrust::evaluate("~/Projects/todo", {.managedAppsDirectory = homeProjects.string() + "/"});
  EXPECT_EQ(decision, Decision::trusted((homeProjects / "todo").string()));
  EXPECT_EQ(decision.path(), (homeProjects / "todo").string());
  EXPECT_EQ(decision.reason(), std::nullopt);
}

TEST_F(TovelProjectPathTrustTest, AsksForConfirmationOutsideOrDeeperThanARoot) {
  const auto nested = projects() / "group" / "notes";
  makeProject(nested);
  EXPECT_EQ(evaluate(nested.string()), Decision::confirmationRequired(nested.string()));
  EXPECT_EQ(evaluate((nested / "runtime").string()), Decision::confirmationRequired((nested / "runtime").string()));

  const auto outside = base_ / "elsewhere" / "notes";
  makeProject(outside);
  EXPECT_EQ(evaluate(outside.string()), Decision::confirmationRequired(outside.string()));

  // A root is compared as a folder, not as a text prefix.
  const auto sibling = base_ / "projects-old" / "notes";
  makeProject(sibling);
  EXPECT_EQ(evaluate(sibling.string()), Decision::confirmationRequired(sibling.string()));

  // The root itself, when it looks like a project, is not inside itself.
  makeProject(projects());
  EXPECT_EQ(evaluate(projects().string()), Decision::confirmationRequired(projects().string()));
}

TEST_F(TovelProjectPathTrustTest, SearchesTheLegacyAndPendingRootsAfterTheManagedOne) {
  const auto legacy = legacyApps() / "notes";
  makeProject(legacy);
  EXPECT_EQ(evaluate(legacy.string()), Decision::trusted(legacy.string()));

  const auto pending = base_ / "old-projects";
  setPendingRoots({pending.string()});
  makeProject(pending / "notes");
  EXPECT_EQ(evaluate((pending / "notes").string()), Decision::trusted((pending / "notes").string()));

  // The first root that contains the path decides: a pending root inside the
  // managed one is never reached.
  const auto inner = projects() / "old";
  setPendingRoots({inner.string()});
  makeProject(inner / "notes");
  EXPECT_EQ(evaluate((inner / "notes").string()), Decision::confirmationRequired((inner / "notes").string()));

  // Without an argument the managed root is the configured projects root.
  setProjectsRoot(inner.string());
  EXPECT_EQ(TovelProjectPathTrust::evaluate((inner / "notes").string()), Decision::trusted((inner / "notes").string()));
}

TEST_F(TovelProjectPathTrustTest, ResolvesLinksOnBothSides) {
  makeProject(projects() / "notes");
  fs::create_directory_symlink(projects(), base_ / "link");

  // The root through its link, the project through the target, and the reverse.
  EXPECT_EQ(TovelProjectPathTrust::evaluate((projects() / "notes").string(), {.managedAppsDirectory = base_ / "link"}),
            Decision::trusted((projects() / "notes").string()));
  EXPECT_EQ(evaluate((base_ / "link" / "notes").string()), Decision::trusted((projects() / "notes").string()));

  // A link inside the root that leads out of it is judged where it leads.
  makeProject(base_ / "outside");
  fs::create_directory_symlink(base_ / "outside", projects() / "escape");
  EXPECT_EQ(evaluate((projects() / "escape").string()), Decision::confirmationRequired((base_ / "outside").string()));
}

TEST_F(TovelProjectPathTrustTest, EvidenceNeedsAnInstalledAppLinkingBack) {
  const auto project = projects() / "notes";
  makeProject(project);
  const auto store = storeFolders().front();
  const auto app = store / "Notes.app";
  const auto resources = app / "Contents" / "Resources";
  fs::create_directories(resources);

  // No "*.app" link in the project.
  EXPECT_EQ(evaluateWithEvidence(project), Decision::confirmationRequired(project.string()));
  EXPECT_EQ(evaluate(project.string()), Decision::trusted(project.string()));

  // A link to an installed app whose runtime entry is a real folder.
  fs::create_directory_symlink(app, project / "Notes.app");
  fs::create_directories(resources / "tovel-runtime");
  EXPECT_EQ(evaluateWithEvidence(project), Decision::confirmationRequired(project.string()));

  // The runtime entry links back into the project (relative to Resources).
  fs::remove_all(resources / "tovel-runtime");
  fs::create_directory_symlink(fs::relative(project / "runtime", resources), resources / "tovel-runtime");
  EXPECT_EQ(evaluateWithEvidence(project), Decision::trusted(project.string()));
  EXPECT_EQ(evaluateWithEvidence(project / "runtime"), Decision::trusted((project / "runtime").string()));

  // The same app outside every store folder is no evidence.
  EXPECT_EQ(TovelProjectPathTrust::evaluate(project.string(), {.managedAppsDirectory = projects(),
                                                               .requireManagedProjectEvidence = true,
                                                               .bundledAppsDirectories = std::vector<fs::path>{home() / "Applications"}}),
            Decision::confirmationRequired(project.string()));

  // A relative link from the project counts like an absolute one; a real
  // folder named like an app does not.
  fs::remove(project / "Notes.app");
  fs::create_directory_symlink(fs::relative(app, project), project / "Notes.app");
  EXPECT_EQ(evaluateWithEvidence(project), Decision::trusted(project.string()));
  fs::remove(project / "Notes.app");
  fs::create_directories(project / "Notes.app");
  EXPECT_EQ(evaluateWithEvidence(project), Decision::confirmationRequired(project.string()));
}

TEST(TovelProjectPathTrustDecision, EqualityComparesCaseAndText) {
  EXPECT_EQ(Decision::trusted("/p"), Decision::trusted("/p"));
  EXPECT_NE(Decision::trusted("/p"), Decision::trusted("/q"));
  EXPECT_NE(Decision::trusted("/p"), Decision::confirmationRequired("/p"));
  EXPECT_NE(Decision::confirmationRequired("/p"), Decision::rejected("/p"));
  EXPECT_EQ(Decision::rejected("r").reason(), "r");
  EXPECT_EQ(Decision::rejected("r").path(), std::nullopt);
  EXPECT_EQ(Decision::confirmationRequired("/p").caseValue(), Decision::Case::confirmationRequired);
}

}  // namespace
}  // namespace tovel
