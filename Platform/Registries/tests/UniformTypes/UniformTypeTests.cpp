/*
 * Checks how filename extensions and items on disk are mapped to types, using small MIME glob
 * databases written for each test. The fixture points the XDG data variables at two empty folders,
 * so a lookup sees only what a test writes there plus the types built into the library. A few
 * tests switch to /usr/share and therefore depend on the machine's own database. Lookups go
 * through UniformType, while the glob parser, the matcher and the folder list are also called
 * directly. Conformance to plain data or to packages decides which types a lookup may return.
 */
#include "Platform/UniformTypes/UniformType.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "TovelTesting/FileTesting.hpp"
#include "UniformTypes/MimeGlobs.hpp"

namespace TOVEL_UNITY_ID {

using platform::UniformType;
using platform::testing::ScopedEnvironment;
using platform::testing::TemporaryDirectory;

// Gives nothing both for an extension without a type and for a type without a MIME type, so tests
// that must tell these apart call UniformType directly.
std::optional<std::string> mimeTypeFor(std::string_view extension) {
  auto type = UniformType::withFilenameExtension(extension);
  if (!type) return std::nullopt;
  return type->preferredMIMEType();
}

/// Each test gets its own data folders: "home" ($XDG_DATA_HOME) and
/// "system" (the only folder of $XDG_DATA_DIRS).
class UniformTypeTest : public ::testing::Test {
 protected:
  // Both folders start without a globs2 file, so a test that writes none also covers a missing
  // database.
  UniformTypeTest() {
    std::filesystem::create_directories(home() / "mime");
    std::filesystem::create_directories(system() / "mime");
    environment_.set("XDG_DATA_HOME", home().string());
    environment_.set("XDG_DATA_DIRS", system().string());
  }

  std::filesystem::path home() const { return folder_.path() / "home"; }
  std::filesystem::path system() const { return folder_.path() / "system"; }

  /// Replaces the globs2 file of `dataFolder` (a new file, as the database tool writes it).
  static void writeGlobs(const std::filesystem::path& dataFolder, const std::string& text) {
    auto target = dataFolder / "mime" / "globs2";
    auto staged = dataFolder / "mime" / "globs2.new";
    // The temporary stream closes at the end of this statement, so the text is complete before the
    // rename. The rename then replaces any earlier globs2 in one step, and no reader sees half a
    // file.
    std::ofstream(staged, std::ios::binary) << text;
    std::filesystem::rename(staged, target);
  }

  TemporaryDirectory folder_;
  ScopedEnvironment environment_;
};

TEST_F(UniformTypeTest, InstalledDatabaseKnowsCommonExtensionsInAnyCase) {
  ASSERT_TRUE(std::filesystem::exists("/usr/share/mime/globs2")) << "the shared MIME-info database is not installed";
  // Only the system folder changes; the home folder stays empty and adds no globs of its own.
  environment_.set("XDG_DATA_DIRS", "/usr/share");
  EXPECT_EQ(mimeTypeFor("html"), "text/html");  // above application/xhtml+xml by weight
  EXPECT_EQ(mimeTypeFor("HTML"), "text/html");
  EXPECT_EQ(mimeTypeFor("PNG"), "image/png");
  EXPECT_EQ(mimeTypeFor("png"), "image/png");
  EXPECT_EQ(mimeTypeFor("css"), "text/css");
  EXPECT_EQ(mimeTypeFor("no-such-extension-here"), std::nullopt);
}

TEST_F(UniformTypeTest, WeightsThenOrderDecideAndCorruptLinesAreSkipped) {
  // A line reads weight:type:glob, with optional flags such as "cs" for case-sensitive. Four lines
  // name *.bad and each breaks another rule: weight above 100, negative weight, type without a
  // slash, empty type. If one of them were accepted, the lookup of "bad" would show it. The last
  // line has no newline and must still count.
  writeGlobs(system(),
             "# a comment\n"
             "\n"
             "50:application/x-light:*.wt\n"
             "80:application/x-heavy:*.wt\n"
             "50:text/x-first:*.tie\n"
             "50:text/x-second:*.tie\n"
             "this line is corrupt\n"
             "150:text/x-overweight:*.bad\n"
             "-5:text/x-negative:*.bad\n"
             "50:no-slash:*.bad\n"
             "50:text/x-empty-glob:\n"
             "50::*.bad\n"
             "50:image/x-exact:*.Raw:cs\n"
             "50:text/x-manual:*.[1-9]\n"
             "50:application/x-library:*.so.[0-9]*\n"
             "50:text/x-readme:readme*\n"
             "60:inode/x-bundle:*.bndl\n"
             "40:application/x-bundle-data:*.bndl\n"
             "50:text/x-last:*.last");

  // In "so.1.2" the bracket takes the 1 and the star takes ".2". For "bndl" the inode type has the
  // higher weight, 60 against 40, but is passed over because the lookup asks for data. "raw" finds
  // nothing since its only glob is case-sensitive, and "a/last" fails because an extension cannot
  // contain a slash.
  const struct {
    std::string_view extension;
    std::optional<std::string> mimeType;
  } cases[] = {
      {"wt", "application/x-heavy"},        // higher weight, though listed later
      {"tie", "text/x-first"},              // equal weights: the first line
      {"TIE", "text/x-first"},              // letter case ignored
      {"bad", std::nullopt},                // only corrupt lines name it
      {"last", "text/x-last"},              // lines after corrupt ones are read
      {"Raw", "image/x-exact"},             // case-sensitive glob
      {"raw", std::nullopt},
      {"7", "text/x-manual"},               // bracket expression
      {"so.1.2", "application/x-library"},  // star in the pattern
      {"readme", std::nullopt},             // not an extension glob
      {"bndl", "application/x-bundle-data"},  // the inode type is not data
      {"", std::nullopt},
      {"a/last", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mimeTypeFor(c.extension), c.mimeType) << c.extension;
  }

  auto parsed = platform::mime::parseGlobs2("50:text/x-a:*.a\nbroken\n50:text/x-b\n101:text/x-c:*.c\n50:text/x-d:*.d\n");
  // Of the five lines, "broken", the one without a glob and the one with weight 101 are skipped;
  // *.a and *.d remain.
  EXPECT_EQ(parsed.skippedLines, 3u);
  EXPECT_EQ(parsed.globs.size(), 2u);
}

TEST_F(UniformTypeTest, MoreImportantFolderComesFirstAndCanDropGlobs) {
  // __NOGLOBS__ cancels the globs that less important folders give for that type. The system's
  // text/x-replaced would win "gone" with 90 against 50, but it is dropped and text/x-kept is
  // left.
  writeGlobs(home(),
             "50:text/x-home:*.both\n"
             "50:text/x-replaced:__NOGLOBS__\n"
             "40:text/x-light-home:*.heavy\n");
  writeGlobs(system(),
             "50:text/x-system:*.both\n"
             "90:text/x-replaced:*.gone\n"
             "50:text/x-kept:*.gone\n"
             "90:text/x-heavy-system:*.heavy\n");

  // Both weights are 50, so the home folder decides.
  EXPECT_EQ(mimeTypeFor("both"), "text/x-home");
  EXPECT_EQ(mimeTypeFor("gone"), "text/x-kept");
  EXPECT_EQ(mimeTypeFor("heavy"), "text/x-heavy-system");  // weight counts across folders
}

TEST_F(UniformTypeTest, ChangedDatabaseIsReadAgain) {
  writeGlobs(system(), "50:text/x-before:*.chg\n");
  EXPECT_EQ(mimeTypeFor("chg"), "text/x-before");
  // The second lookup must not answer from what the first one read, and removing the file below
  // must be noticed too.
  writeGlobs(system(), "50:text/x-after:*.chg\n");
  EXPECT_EQ(mimeTypeFor("chg"), "text/x-after");
  std::filesystem::remove(system() / "mime" / "globs2");
  EXPECT_EQ(mimeTypeFor("chg"), std::nullopt);
}

TEST_F(UniformTypeTest, DataFoldersFollowTheXdgRules) {
  // HOME matters because the relative XDG_DATA_HOME is ignored and the default, .local/share under
  // HOME, takes its place.
  environment_.set("HOME", folder_.path().string());
  environment_.set("XDG_DATA_HOME", "relative/share");  // not absolute: ignored
  // Splits into four parts, of which the empty and the relative one are dropped. The order is
  // kept, and so is the slash after /second, which counts when paths are compared.
  environment_.set("XDG_DATA_DIRS", "/first::relative:/second/");
  std::vector<std::filesystem::path> expected = {folder_.path() / ".local" / "share", "/first", "/second/"};
  EXPECT_EQ(platform::mime::dataDirectories(), expected);

  // With the variable unset, the two standard system folders take its place.
  environment_.unset("XDG_DATA_DIRS");
  expected = {folder_.path() / ".local" / "share", "/usr/local/share/", "/usr/share/"};
  EXPECT_EQ(platform::mime::dataDirectories(), expected);
}

TEST_F(UniformTypeTest, ConformanceToPlainData) {
  // The database gives both extensions a type, but inode/directory is not data, so "folder" finds
  // nothing at the end of this test.
  writeGlobs(system(), "50:text/x-note:*.note\n50:inode/directory:*.folder\n");
  const UniformType& data = UniformType::data();
  EXPECT_EQ(data.identifier(), "public.data");
  EXPECT_EQ(data.preferredMIMEType(), std::nullopt);
  EXPECT_TRUE(data.conforms(data));

  auto note = UniformType::withFilenameExtension("note");
  ASSERT_TRUE(note);
  EXPECT_TRUE(note->conforms(data));
  // Conformance runs from the special type to the general one and not back, though a type does
  // conform to itself.
  EXPECT_FALSE(data.conforms(*note));
  EXPECT_TRUE(note->conforms(*note));
  // The supertype may be the very type that is found.
  EXPECT_EQ(UniformType::withFilenameExtension("note", *note), note);

  EXPECT_EQ(UniformType::withFilenameExtension("folder"), std::nullopt);
}

TEST(MimeGlobMatching, Patterns) {
  // A pattern has to cover the whole text: "a*c" fails on "abbbd" because of the final d. In
  // "*x*y" against "axbxcy" the first star can take "a" and the second "bxc". A ']' directly after
  // the opening bracket is a member of the set, so "[]x]" matches "]". The ranges follow the case
  // flag as well: 'B' is in a-c only when case is ignored.
  const struct {
    std::string_view pattern;
    std::string_view text;
    bool caseSensitive;
    bool matches;
  } cases[] = {
      {"abc", "ABC", false, true},
      {"abc", "ABC", true, false},
      {"a*c", "abbbc", false, true},
      {"a*c", "abbbd", false, false},
      {"*x*y", "axbxcy", false, true},
      {"a?c", "abc", false, true},
      {"a?c", "ac", false, false},
      {"[a-c]x", "Bx", false, true},
      {"[a-c]x", "Bx", true, false},
      {"[!a-c]", "d", false, true},
      {"[!a-c]", "b", false, false},
      {"[]x]", "]", false, true},
      {"[ab", "[ab", false, true},  // an unclosed bracket is an ordinary character
      {"", "", false, true},
      {"*", "", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::mime::globMatches(c.pattern, c.text, c.caseSensitive), c.matches)
        << c.pattern << " / " << c.text;
  }
}

}  // namespace

namespace TOVEL_UNITY_ID {

TEST_F(UniformTypeTest, PackagesConformToThePackageTypeAndNotToData) {
  writeGlobs(system(), "50:text/x-note:*.note\n");
  const UniformType& package = UniformType::package();
  // The database written above has no entry for this extension, so the type must come from the
  // library itself, and letter case must not matter.
  auto tovel = UniformType::withFilenameExtension("TOVEL", package);
  ASSERT_TRUE(tovel);
  EXPECT_EQ(*tovel, UniformType::tovelPackage());
  EXPECT_EQ(tovel->identifier(), "dev.tovel.package");
  EXPECT_EQ(tovel->preferredFilenameExtension(), "tovel");
  EXPECT_EQ(tovel->preferredMIMEType(), std::nullopt);
  EXPECT_TRUE(tovel->conforms(package));
  EXPECT_FALSE(tovel->conforms(UniformType::data()));
  EXPECT_FALSE(package.conforms(UniformType::data()));
  // As plain data "tovel" is nothing the database knows; a note is no package.
  EXPECT_EQ(UniformType::withFilenameExtension("tovel"), std::nullopt);
  // The database does know "note", but its type is data, and the requested supertype filters it
  // out.
  EXPECT_EQ(UniformType::withFilenameExtension("note", package), std::nullopt);
}

TEST_F(UniformTypeTest, UnknownExtensionsGetDynamicTypesOfTheirSupertype) {
  writeGlobs(system(), "50:text/x-note:*.note\n");
  // A type from the database goes before a dynamic one.
  auto note = UniformType::withFilenameExtensionOrDynamic("note");
  ASSERT_TRUE(note);
  EXPECT_EQ(note->identifier(), "text/x-note");
  EXPECT_FALSE(note->isDynamic());

  auto tarball = UniformType::withFilenameExtensionOrDynamic("Tar.GZ");
  ASSERT_TRUE(tarball);
  EXPECT_TRUE(tarball->isDynamic());
  EXPECT_EQ(tarball->identifier(), "dyn:tar.gz@public.data");
  EXPECT_EQ(tarball->preferredFilenameExtension(), "tar.gz");
  EXPECT_EQ(tarball->preferredMIMEType(), std::nullopt);
  EXPECT_TRUE(tarball->conforms(UniformType::data()));
  EXPECT_FALSE(tarball->conforms(UniformType::package()));
  EXPECT_EQ(UniformType::withFilenameExtensionOrDynamic("tar.gz"), tarball);

  auto bundle = UniformType::withFilenameExtensionOrDynamic("bundle", UniformType::package());
  ASSERT_TRUE(bundle);
  EXPECT_TRUE(bundle->conforms(UniformType::package()));
  EXPECT_FALSE(bundle->conforms(UniformType::data()));
  // The supertype is part of a dynamic type's identity, so the same extension as a package and as
  // data gives two different types.
  EXPECT_NE(bundle, UniformType::withFilenameExtensionOrDynamic("bundle"));

  // An extension that is no extension gets nothing; any other text is looked up.
  EXPECT_EQ(UniformType::withFilenameExtensionOrDynamic(""), std::nullopt);
  EXPECT_EQ(UniformType::withFilenameExtensionOrDynamic("a/b"), std::nullopt);
  ASSERT_TRUE(UniformType::withFilenameExtensionOrDynamic("*"));
  // The star is kept as an ordinary character and does not act as a pattern.
  EXPECT_EQ(UniformType::withFilenameExtensionOrDynamic("*")->identifier(), "dyn:*@public.data");
}

TEST_F(UniformTypeTest, ApplicationBundlesAndDiskImagesAreKnownWithoutTheDatabase) {
  const UniformType& application = UniformType::applicationBundle();
  EXPECT_EQ(application.identifier(), "public.application-bundle");
  EXPECT_EQ(application.preferredFilenameExtension(), "app");
  EXPECT_EQ(application.preferredMIMEType(), std::nullopt);
  EXPECT_TRUE(application.conforms(UniformType::package()));
  EXPECT_FALSE(application.conforms(UniformType::data()));
  EXPECT_EQ(UniformType::withFilenameExtension("App", UniformType::package()), application);
  // An application bundle is a package and not data, so the lookup with the default supertype
  // finds nothing.
  EXPECT_EQ(UniformType::withFilenameExtension("app"), std::nullopt);

  const UniformType& image = UniformType::diskImage();
  EXPECT_EQ(image.identifier(), "application/x-zstd-compressed-tar");
  EXPECT_EQ(image.preferredMIMEType(), "application/x-zstd-compressed-tar");
  EXPECT_EQ(image.preferredFilenameExtension(), "tzst");
  EXPECT_TRUE(image.conforms(UniformType::data()));
  EXPECT_FALSE(image.conforms(application));
  EXPECT_FALSE(application.conforms(image));
  // No globs2 exists in the fixture's folders at this point, so this match comes from the built-in
  // type.
  EXPECT_EQ(UniformType::withFilenameExtension("TZST"), image);
  // The machine's database names the same type for the same files.
  environment_.set("XDG_DATA_DIRS", "/usr/share");
  EXPECT_EQ(UniformType::withFilenameExtension("tzst"), image);
}

TEST_F(UniformTypeTest, TheContentTypeOfAnItemGoesByItsKindAndName) {
  writeGlobs(system(), "50:text/x-note:*.note\n");
  const auto root = folder_.path() / "items";
  std::filesystem::create_directories(root / "Tovel.app" / "Contents");
  std::filesystem::create_directories(root / "Plain");
  // A directory with a data extension and, further down, a plain file with a package extension: in
  // both the name contradicts the kind.
  std::filesystem::create_directories(root / "Folder.tzst");
  std::filesystem::create_directories(root / "Ours.tovel");
  for (const char* file : {"Update.tzst", "File.app", "Note.note", "untyped", ".hidden"}) std::ofstream(root / file) << "x";
  // The link points to a real application bundle, yet the expected type is that of the link
  // itself, so the target must not be followed.
  std::filesystem::create_directory_symlink(root / "Tovel.app", root / "Link.app");
  // A pipe whose name looks like a disk image. The test stops here if it cannot be made, since a
  // row below needs it.
  ASSERT_EQ(::mkfifo((root / "Pipe.tzst").c_str(), 0600), 0);
  // The kind is decided first and limits what the name can say. A directory can only become a
  // package type, so "Folder.tzst" stays inode/directory; a regular file can only become a data
  // type, so "File.app" falls back to public.data. The leading dot of ".hidden" starts no
  // extension. Links and pipes get their inode type whatever their name is.
  const struct {
    const char* name;
    std::string identifier;
  } cases[] = {
      {"Tovel.app", "public.application-bundle"},
      {"Plain", "inode/directory"},
      {"Folder.tzst", "inode/directory"},
      {"Ours.tovel", "dev.tovel.package"},
      {"Update.tzst", "application/x-zstd-compressed-tar"},
      {"File.app", "public.data"},
      {"Note.note", "text/x-note"},
      {"untyped", "public.data"},
      {".hidden", "public.data"},
      {"Link.app", "inode/symlink"},
      {"Pipe.tzst", "inode/fifo"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UniformType::contentTypeOfItem(root / c.name).identifier(), c.identifier) << c.name;
  }
  EXPECT_TRUE(UniformType::contentTypeOfItem(root / "Tovel.app").conforms(UniformType::applicationBundle()));
  EXPECT_TRUE(UniformType::contentTypeOfItem(root / "Update.tzst").conforms(UniformType::diskImage()));
  // A plain directory is neither a package nor data.
  EXPECT_FALSE(UniformType::contentTypeOfItem(root / "Plain").conforms(UniformType::data()));
  try {
    // The name alone must not be enough for an answer: although "app" is a known extension, a
    // missing item has to raise ENOENT.
    UniformType::contentTypeOfItem(root / "Missing.app");
    ADD_FAILURE() << "a missing item has a type";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::error_code(ENOENT, std::generic_category()));
  }
}

}  // namespace TOVEL_UNITY_ID
