/*
 * Tests bundle replacement on real folders: each test starts from an old bundle installed in a
 * temporary applications folder and a new one to put in its place. Trees are compared as sorted
 * text snapshots, and folder listings show whether hidden working folders were left behind.
 * Crashes and a full disk are played out in a child process, which can be killed or limited
 * without ending the test run. The other tests call the replacement directly and follow its order
 * through the reported points.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "Platform/Values/UUID.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "UpdaterProtocol/BundleReplacement.hpp"

// POSIX leaves this declaration to the program; runChild hands the test's own environment to the
// child through it.
extern char** environ;

namespace pelmora::Updater {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using platform::URL;
using platform::testing::readFileText;
using platform::testing::writeFileText;
using Point = BundleReplacementPoint;

// A replacement logs what it could not tidy up.
[[maybe_unused]] const bool replacementIdentitySet = [] {
  // Runs during static initialization, before the first test; an identity that is already set is
  // kept.
  if (!ReverseDNS::unsafeCurrent) ReverseDNS::unsafeCurrent = ReverseDNS::parse("app.tovel.replacement-tests");
  return true;
}();

// The flag marks the path as a folder, which is why decoded paths can end in a slash further down.
URL folderURL(const fs::path& path) { return URL::fileURLWithPath(path.string(), true); }

/// A small application bundle of `version`: nested folders, an executable,
/// a link and a file large enough to take a while to copy.
void makeBundle(const fs::path& root, const std::string& version) {
  // Nothing here creates the parent folders, so writeFileText has to.
  writeFileText(root / "Contents" / "Info.plist", "<plist>" + version + "</plist>");
  writeFileText(root / "Contents" / "MacOS" / "Tovel", "tool " + version);
  writeFileText(root / "Contents" / "Resources" / "nested" / "deep.txt", "deep " + version);
  // This is 512 * 1024 = 524288 bytes of the version's first letter, "o" for "old" and "n" for
  // "new". The version must not be empty, and versions that are compared should differ in that
  // letter so that the large files differ too.
  writeFileText(root / "Contents" / "Resources" / "large.bin", std::string(512 << 10, version.front()));
  ::chmod((root / "Contents" / "MacOS" / "Tovel").c_str(), 0755);
  // The link's text is relative, so it still points inside the bundle after the bundle is copied
  // or renamed.
  fs::create_directory_symlink("Resources", root / "Contents" / "Current");
}

/// Every item of the tree at `root`: its path inside, its kind and its
/// content or link target, in path order; empty when there is no tree.
std::vector<std::string> snapshot(const fs::path& root) {
  std::vector<std::string> items;
  std::error_code error;
  // The link itself is examined, not what it points to, so a root that is a link to a folder also
  // gives an empty list.
  if (!fs::is_directory(fs::symlink_status(root, error))) return items;
  // The iterator does not descend into linked folders by default, so "Contents/Current" yields the
  // single item "Contents/Current -> Resources" and the files in Resources are listed once.
  for (fs::recursive_directory_iterator it(root, error), end; it != end; it.increment(error)) {
    const fs::path inside = it->path().lexically_relative(root);
    const auto status = it->symlink_status();
    if (fs::is_symlink(status)) {
      items.push_back(inside.string() + " -> " + fs::read_symlink(it->path()).string());
    } else if (fs::is_directory(status)) {
      items.push_back(inside.string() + "/");
    } else {
      items.push_back(inside.string() + " = " + readFileText(it->path()));
    }
  }
  // Directory iteration has no defined order; without sorting, two equal trees could give
  // different lists.
  std::sort(items.begin(), items.end());
  return items;
}

// Hidden names are included, which lets the tests notice leftover working folders. A missing
// folder throws and fails the test.
std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// For example, "Other.app" with "update" and a UUID gives ".Other.app-update-" followed by the
// UUID, the pattern the replacement uses for its own working folders.
std::string hiddenName(const std::string& name, const std::string& infix, const std::string& uuid) {
  return "." + name + "-" + infix + "-" + uuid;
}

/// How the replacement child ended: its exit code, or the signal that ended it.
struct ChildEnd {
  std::optional<int> code;
  std::optional<int> signal;
};

// Starts the child with the arguments its main expects and waits for it to end. An empty stopAt is
// sent as -1, which matches no point, so the child runs to its end. Exactly one member of the
// result is set.
ChildEnd runChild(const fs::path& source, const fs::path& target, std::optional<Point> stopAt, bool fallback,
                  std::optional<std::size_t> fileSizeLimit = std::nullopt) {
  std::vector<std::string> texts{TOVEL_BUNDLE_REPLACEMENT_CHILD, source.string(), target.string(),
                                 std::to_string(stopAt ? static_cast<int>(*stopAt) : -1),
                                 fallback ? "fallback" : "exchange"};
  if (fileSizeLimit) texts.push_back(std::to_string(*fileSizeLimit));
  std::vector<char*> arguments;
  // The argument pointers lead into the strings of texts, so texts must not grow from here on: a
  // reallocation could move short strings and leave the pointers dangling. That is why the
  // optional limit is added first.
  for (auto& text : texts) arguments.push_back(text.data());
  arguments.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, texts.front().c_str(), nullptr, nullptr, arguments.data(), environ) != 0) {
    throw std::runtime_error("cannot start the replacement child");
  }
  int status = 0;
  // A signal delivered to the test process can interrupt the wait; only that case is retried.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("cannot wait for the replacement child");
  }
  if (WIFSIGNALED(status)) return {std::nullopt, WTERMSIG(status)};
  // An exit status keeps just the low eight bits, which is enough for the error numbers compared
  // here.
  return {WEXITSTATUS(status), std::nullopt};
}

class BundleReplacementTest : public ::testing::Test {
 protected:
  // The installed target is a separate copy of the old bundle, so the reference stays unchanged
  // for comparison after the target is replaced.
  BundleReplacementTest() {
    makeBundle(oldBundle(), "old");
    makeBundle(newBundle(), "new");
    // fs::copy creates the bundle's folder but not the folders above it, so this one must exist
    // first.
    fs::create_directories(applications());
    // Without copy_symlinks the link would be followed and copied as a real folder, and the target
    // would differ from its reference from the start.
    fs::copy(oldBundle(), target(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }

  fs::path oldBundle() const { return dir_ / "reference" / "Old.app"; }
  fs::path newBundle() const { return dir_ / "image" / "Tovel App.app"; }
  fs::path applications() const { return dir_ / "Applications"; }
  fs::path target() const { return applications() / "Tovel App.app"; }

  /// The hidden folders an interrupted replacement of the target left.
  std::vector<fs::path> leftovers(const std::string& infix) const {
    std::vector<fs::path> found;
    for (const auto& name : namesIn(applications())) {
      // Only the prefix is compared; what follows the last dash need not be a UUID.
      if (name.starts_with(".Tovel App.app-" + infix + "-")) found.push_back(applications() / name);
    }
    return found;
  }

  platform::testing::TemporaryDirectory dir_;
};

TEST_F(BundleReplacementTest, ReplacesThroughAVerifiedStagedCopyAndLeavesNothingBehind) {
  // Hidden folders of an interrupted replacement of the target go; others stay.
  const std::string uuid = platform::UUID().uuidString();
  writeFileText(applications() / hiddenName("Tovel App.app", "update", uuid) / "Tovel App.app" / "half", "x");
  // Each of these differs from the stale folder in one respect: another bundle's name, a suffix
  // that is no UUID, or another infix. All three must survive.
  const std::set<std::string> others{hiddenName("Other.app", "update", uuid),
                                     hiddenName("Tovel App.app", "update", "not-a-uuid"),
                                     hiddenName("Tovel App.app", "previous", uuid)};
  for (const auto& other : others) fs::create_directories(applications() / other);

  std::vector<Point> points;
  std::optional<fs::path> staged;
  BundleReplacementOptions options;
  options.reachedForTesting = [&](Point point) { points.push_back(point); };
  // This runs in the middle of the replacement, so it sees the finished copy while the target is
  // still the old bundle. Only the path is kept for later, since the staged copy has left that
  // place by the time replaceBundle returns.
  options.verifyStagedCopy = [&](const URL& copy) {
    std::string path = copy.decodedPath();
    if (path.ends_with('/')) path.pop_back();  // a folder URL
    staged = path;
    EXPECT_EQ(snapshot(*staged), snapshot(newBundle()));
    EXPECT_EQ(snapshot(target()), snapshot(oldBundle()));  // untouched until the copy is verified
  };
  replaceBundle(folderURL(newBundle()), folderURL(target()), options);
  EXPECT_EQ(points, (std::vector<Point>{Point::removedStaleCopies, Point::copied, Point::verified, Point::synchronized,
                                        Point::exchanged, Point::synchronizedFolder, Point::removedOldBundle}));
  ASSERT_TRUE(staged);
  EXPECT_EQ(staged->filename(), "Tovel App.app");
  const std::string stagingName = staged->parent_path().filename().string();
  EXPECT_TRUE(stagingName.starts_with(".Tovel App.app-update-")) << stagingName;
  // The staging folder lies beside the target and so on the same file system, which a rename
  // needs: it cannot move a folder from one file system to another.
  EXPECT_EQ(staged->parent_path().parent_path(), applications());
  EXPECT_EQ(snapshot(target()), snapshot(newBundle()));
  // Two missing trees would both give empty snapshots and pass the comparison above; this rules
  // that out.
  EXPECT_FALSE(snapshot(newBundle()).empty());  // the source stays where it is
  std::set<std::string> expected = others;
  expected.insert("Tovel App.app");
  EXPECT_EQ(namesIn(applications()), expected);

  // On a file system without an atomic exchange: two renames.
  fs::remove_all(newBundle());
  // The target already holds "new", so a bundle with other content is needed to show that the
  // second replacement took place.
  makeBundle(newBundle(), "third");
  points.clear();
  // These options have no verifyStagedCopy, so Point::verified is not reported in the lists below.
  BundleReplacementOptions renames;
  renames.withoutExchangeForTesting = true;
  renames.reachedForTesting = [&](Point point) { points.push_back(point); };
  replaceBundle(folderURL(newBundle()), folderURL(target()), renames);
  EXPECT_EQ(points, (std::vector<Point>{Point::removedStaleCopies, Point::copied, Point::synchronized,
                                        Point::movedTargetAside, Point::movedIntoPlace, Point::synchronizedFolder,
                                        Point::removedOldBundle}));
  EXPECT_EQ(snapshot(target()), snapshot(newBundle()));
  // The set is the same as before: the folder that held the old bundle between the two renames is
  // gone, while the planted "previous" folder with a different UUID remains.
  EXPECT_EQ(namesIn(applications()), expected);

  // Without a target: the staged copy is renamed into place.
  points.clear();
  const fs::path fresh = applications() / "Fresh.app";
  replaceBundle(folderURL(newBundle()), URL::fileURLWithPath(fresh.string()), renames);
  // With no target there is nothing to move aside, so movedTargetAside is missing, yet
  // removedOldBundle is still reported.
  EXPECT_EQ(points, (std::vector<Point>{Point::removedStaleCopies, Point::copied, Point::synchronized,
                                        Point::movedIntoPlace, Point::synchronizedFolder, Point::removedOldBundle}));
  EXPECT_EQ(snapshot(fresh), snapshot(newBundle()));
  expected.insert("Fresh.app");
  EXPECT_EQ(namesIn(applications()), expected);
}

TEST_F(BundleReplacementTest, AFailedReplacementLeavesTheTargetAsItWasAndNoStagedCopy) {
  // A type of its own shows that the callback's exception comes out of replaceBundle unchanged. A
  // plain std::runtime_error would not show this as well, since std::system_error derives from it.
  struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  writeFileText(dir_ / "Piped.app" / "Contents" / "Info.plist", "<plist/>");
  // A named pipe is neither file, folder nor link; the copy is expected to refuse it with ENOTSUP.
  ASSERT_EQ(::mkfifo((dir_ / "Piped.app" / "Contents" / "pipe").c_str(), 0600), 0);
  const auto refuse = [](const URL&) { throw Refused("unsigned"); };
  // An error of 0 stands for the case that must end in Refused instead of a system error.
  const struct {
    const char* what;
    URL source;
    URL target;
    std::function<void(const URL&)> verify;
    int error;
  } cases[] = {
      {"a missing source", folderURL(dir_ / "Missing.app"), folderURL(target()), nullptr, ENOENT},
      {"a special file in the source", folderURL(dir_ / "Piped.app"), folderURL(target()), nullptr, ENOTSUP},
      {"a source that is no file URL", *URL::fromString("https://example.com/Tovel.app"), folderURL(target()), nullptr,
       EINVAL},
      {"a target that is no file URL", folderURL(newBundle()), *URL::fromString("https://example.com/Tovel.app"),
       nullptr, EINVAL},
      {"a target in a missing folder", folderURL(newBundle()), folderURL(dir_ / "Missing" / "Tovel.app"), nullptr,
       ENOENT},
      {"a refused staged copy", folderURL(newBundle()), folderURL(target()), refuse, 0},
  };
  // The cases share one fixture, so the checks at the end of each round also confirm that the next
  // one starts from an untouched target.
  for (const auto& c : cases) {
    BundleReplacementOptions options;
    options.verifyStagedCopy = c.verify;
    try {
      replaceBundle(c.source, c.target, options);
      ADD_FAILURE() << c.what << ": replaced";
    } catch (const std::system_error& error) {
      // Equality of error codes includes the category, so the same number in the system category
      // would fail here.
      EXPECT_EQ(error.code(), std::error_code(c.error, std::generic_category())) << c.what;
    } catch (const Refused& refused) {
      EXPECT_EQ(c.error, 0) << c.what;
      EXPECT_STREQ(refused.what(), "unsigned");
    }
    EXPECT_EQ(snapshot(target()), snapshot(oldBundle())) << c.what;
    EXPECT_EQ(namesIn(applications()), std::set<std::string>{"Tovel App.app"}) << c.what;
  }
}

// Kills a child at each point in both modes, then lets an ordinary replacement recover. Of the 18
// runs, 13 end by the signal, 6 with the exchange and 7 with the renames; the other 5 name a point
// their mode does not pass.
TEST_F(BundleReplacementTest, KilledAtAnyPointTheTargetHoldsAWholeBundle) {
  const Point points[] = {Point::removedStaleCopies, Point::copied,          Point::verified,
                          Point::synchronized,       Point::exchanged,       Point::movedTargetAside,
                          Point::movedIntoPlace,     Point::synchronizedFolder, Point::removedOldBundle};
  for (const bool fallback : {false, true}) {
    // The points after which the new bundle has the target's name.
    const std::set<Point> replacedAfter =
        fallback ? std::set<Point>{Point::movedIntoPlace, Point::synchronizedFolder, Point::removedOldBundle}
                 : std::set<Point>{Point::exchanged, Point::synchronizedFolder, Point::removedOldBundle};
    // Point::verified is in neither set because the child sets no verification callback.
    const std::set<Point> passed =
        fallback ? std::set<Point>{Point::removedStaleCopies, Point::copied, Point::synchronized,
                                   Point::movedTargetAside, Point::movedIntoPlace, Point::synchronizedFolder,
                                   Point::removedOldBundle}
                 : std::set<Point>{Point::removedStaleCopies, Point::copied, Point::synchronized, Point::exchanged,
                                   Point::synchronizedFolder, Point::removedOldBundle};
    for (const Point point : points) {
      const std::string what = std::string(fallback ? "fallback" : "exchange") + ", point " +
                               std::to_string(static_cast<int>(point));
      // The previous round left the new bundle here, and fs::copy would fail on files that already
      // exist.
      fs::remove_all(target());
      // The replacement leaves "previous" folders of earlier runs alone, so they are removed here;
      // otherwise the count of exactly one below could fail.
      for (const auto& previous : leftovers("previous")) fs::remove_all(previous);
      fs::copy(oldBundle(), target(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);

      const ChildEnd end = runChild(newBundle(), target(), point, fallback);
      if (!passed.contains(point)) {
        EXPECT_EQ(end.code, 0) << what;  // never got there: replaced
        EXPECT_EQ(snapshot(target()), snapshot(newBundle())) << what;
        continue;
      }
      // A child that exited normally has no signal, so this also fails when the point was not
      // reached.
      EXPECT_EQ(end.signal, SIGKILL) << what;
      if (point == Point::movedTargetAside) {
        // Between the renames: no target, the old bundle whole beside it.
        EXPECT_FALSE(fs::exists(fs::symlink_status(target()))) << what;
        const auto previous = leftovers("previous");
        ASSERT_EQ(previous.size(), 1u) << what;
        EXPECT_EQ(snapshot(previous.front()), snapshot(oldBundle())) << what;
      } else {
        EXPECT_EQ(snapshot(target()), snapshot(replacedAfter.contains(point) ? newBundle() : oldBundle())) << what;
      }
      // The next replacement clears what the killed one left in "-update-".
      replaceBundle(folderURL(newBundle()), folderURL(target()));
      EXPECT_EQ(snapshot(target()), snapshot(newBundle())) << what;
      EXPECT_TRUE(leftovers("update").empty()) << what;
    }
  }
}

// The limit is 65536 bytes, below the 524288 of large.bin. The child ignores SIGXFSZ, so the
// oversized write returns EFBIG instead of ending the process, and the child passes that number on
// as its exit code.
TEST_F(BundleReplacementTest, AFullDiskFailsTheCopyAndKeepsTheTarget) {
  // The child may write files of 64 KiB at most: the large file fails.
  const ChildEnd end = runChild(newBundle(), target(), std::nullopt, false, 64 << 10);
  EXPECT_EQ(end.code, EFBIG);
  EXPECT_EQ(snapshot(target()), snapshot(oldBundle()));
  EXPECT_EQ(namesIn(applications()), std::set<std::string>{"Tovel App.app"});
}

TEST_F(BundleReplacementTest, ABundleIsReplaceableInAWritableFolderWhenAbsentOrDeletable) {
  // The two escapes are the UTF-8 bytes of one accented letter. The second ends at the "v" because
  // that is not a hexadecimal digit; a letter from a to f there would be read as part of it.
  const fs::path accented = applications() / "T\xC3\xB6vel Beta.app";
  makeBundle(accented, "beta");
  const URL missing = folderURL(applications() / "Missing.app");
  // The first flag concerns the folder around the bundle, the second the bundle itself; they part
  // ways only in the permission checks after the table.
  const struct {
    const char* what;
    URL bundle;
    bool writable;
    bool replaceable;
  } cases[] = {
      {"an installed bundle", folderURL(target()), true, true},
      {"a path written with escapes", URL::fileURLWithPath(accented.string()), true, true},
      {"no bundle yet", missing, true, true},
      {"a missing folder", folderURL(dir_ / "Missing" / "Tovel.app"), false, false},
      {"no file URL", *URL::fromString("https://example.com/Tovel.app"), false, false},
  };
  // Escaped in the URL's text, the space and the letter name the same folder.
  EXPECT_NE(URL::fileURLWithPath(accented.string()).absoluteString().find("T%C3%B6vel%20Beta.app"), std::string::npos);
  for (const auto& c : cases) {
    EXPECT_EQ(isBundleInstallDirectoryWritable(c.bundle), c.writable) << c.what;
    EXPECT_EQ(isBundleReplaceable(c.bundle), c.replaceable) << c.what;
  }
  // The skip stands after the table so that those cases still run for the superuser.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";

  // A bundle whose own folder may not be changed cannot go, in a writable folder.
  ::chmod((target() / "Contents").c_str(), 0555);
  ::chmod(target().c_str(), 0555);
  // These are EXPECT checks so that a failure still reaches the lines that restore the modes, on
  // which the later checks depend.
  EXPECT_FALSE(isBundleReplaceable(folderURL(target())));
  EXPECT_TRUE(isBundleInstallDirectoryWritable(folderURL(target())));
  ::chmod(target().c_str(), 0755);
  ::chmod((target() / "Contents").c_str(), 0755);
  // An unwritable folder: nothing in it is replaceable, present or not.
  ::chmod(applications().c_str(), 0555);
  // The bundle has its normal modes back here, so the refusal comes from the surrounding folder
  // alone.
  EXPECT_FALSE(isBundleInstallDirectoryWritable(folderURL(target())));
  EXPECT_FALSE(isBundleReplaceable(folderURL(target())));
  EXPECT_FALSE(isBundleReplaceable(missing));
  ::chmod(applications().c_str(), 0755);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace pelmora::Updater
