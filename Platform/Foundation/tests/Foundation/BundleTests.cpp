/*
 * Tests how a bundle answers from files on disk: its Info.plist, resources, localizations and name
 * table. DemoApp lays out a structured bundle in a temporary directory and controls the language
 * variables; tests then change files or preferences under one bundle object and ask again. The
 * parsed Info.plist is kept until the file's time, size or identity changes, so how a test
 * rewrites it matters: write() truncates in place, while a rename swaps in another file. The last
 * test replaces the process-wide main bundle and has to put it back.
 */
#include "Platform/Foundation/Bundle.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "FilesTestSupport.hpp"

namespace TOVEL_UNITY_ID {

using platform::Bundle;
using platform::CFString;
using platform::cfCast;
using platform::testing::ScopedEnvironment;
using platform::testing::TemporaryDirectory;

// Truncates an existing file in place, so the path keeps its file identity and a concurrent reader
// could see it half written. The stream is a temporary, closed at the end of the statement, so
// whatever runs next sees the full text.
void write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

std::string plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\"><dict>" + body + "</dict></plist>\n";
}

// Gives a marker text for a value that is not a string, so a wrong type shows up as a failed
// comparison and not as a null dereference.
std::string stringOf(const platform::CFTypeRef& value) {
  auto text = cfCast<CFString>(value);
  return text ? text->string() : "(not a string)";
}

// Demo.app with an Info.plist, an executable, a name table and two localizations.
struct DemoApp {
  // Must stay declared before app, whose initializer reads it.
  TemporaryDirectory dir;
  std::filesystem::path app = dir / "Demo.app";
  ScopedEnvironment environment;

  DemoApp() {
    write(app / "Contents/Info.plist",
          plist("<key>CFBundleIdentifier</key><string>com.example.demo</string>"
                "<key>CFBundleName</key><string>Demo</string>"
                "<key>CFBundleExecutable</key><string>Demo</string>"
                "<key>CFBundleDevelopmentRegion</key><string>en</string>"
                "<key>CFBundleShortVersionString</key><string>1.2</string>"));
    write(app / "Contents/MacOS/Demo", "#!/bin/sh\n");
    // French exists in this table alone, without an lproj folder, and the English entry is a
    // string where a dictionary is expected; the tests below depend on both.
    write(app / "Contents/Resources/InfoPlist.loctable",
          plist("<key>de</key><dict><key>CFBundleDisplayName</key><string>Demo DE</string></dict>"
                "<key>fr</key><dict><key>CFBundleName</key><string>Démo</string></dict>"
                "<key>en</key><string>not a dictionary</string>"));
    write(app / "Contents/Resources/icon.png", "png");
    write(app / "Contents/Resources/de.lproj/Help.txt", "Hilfe");
    write(app / "Contents/Resources/en.lproj/Help.txt", "Help");
    write(app / "Contents/Resources/en.lproj/Only.txt", "en only");
    write(app / "Contents/Resources/web/index.html", "<html>");
    // LC_ALL and LC_MESSAGES take precedence over LANG, so the machine's own settings could
    // otherwise decide the language.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) environment.unset(name);
  }
  // LANGUAGE is a colon-separated list, first choice first. By gettext's rule it is ignored under
  // the C locale, so LANG is set to a real locale along with it.
  void prefer(const char* language, const char* locale = "de_DE.UTF-8") {
    environment.set("LANGUAGE", language);
    environment.set("LANG", locale);
  }
};

TEST(Bundle, StructuredBundleReadsItsInfoAndFindsItsParts) {
  DemoApp demo;
  EXPECT_FALSE(Bundle::withPath(demo.dir / "Missing.app"));
  // The trailing "/./" must be normalized away, since bundlePath is compared with the plain path.
  const auto bundle = Bundle::withPath(demo.app.string() + "/./");
  ASSERT_TRUE(bundle);
  EXPECT_TRUE(bundle->isStructured());
  EXPECT_EQ(bundle->bundlePath(), demo.app.string());
  EXPECT_EQ(bundle->bundleIdentifier(), "com.example.demo");
  EXPECT_EQ(stringOf(bundle->infoDictionary()->get("CFBundleShortVersionString")), "1.2");
  EXPECT_EQ(bundle->resourcePath(), (demo.app / "Contents/Resources").string());
  EXPECT_EQ(bundle->executablePath(), (demo.app / "Contents/MacOS/Demo").string());
  // Follows the lproj folders, so the table's "fr" is not listed.
  EXPECT_EQ(bundle->localizations(), (std::vector<std::string>{"de", "en"}));
  EXPECT_EQ(bundle->developmentLocalization(), "en");

  // Each answer reads the files again.
  write(demo.app / "Contents/Info.plist", plist("<key>CFBundleIdentifier</key><string>changed</string>"));
  EXPECT_EQ(bundle->bundleIdentifier(), "changed");
  // The executable is still in its folder, but the new Info.plist no longer names it.
  EXPECT_FALSE(bundle->executablePath());
  write(demo.app / "Contents/Info.plist", "not a property list");
  EXPECT_FALSE(bundle->infoDictionary());
  EXPECT_FALSE(bundle->bundleIdentifier());
}

TEST(Bundle, TheInfoPlistIsParsedOncePerVersionOfTheFile) {
  using namespace std::chrono_literals;
  DemoApp demo;
  const auto bundle = Bundle::withPath(demo.app);
  const auto info = demo.app / "Contents/Info.plist";
  const auto withIdentifier = [](const std::string& identifier) {
    return plist("<key>CFBundleIdentifier</key><string>" + identifier + "</string>");
  };
  write(info, withIdentifier("com.example.one"));
  ASSERT_EQ(bundle->bundleIdentifier(), "com.example.one");
  const auto written = std::filesystem::last_write_time(info);

  // Rewritten in place to the same size and given its time back, the file
  // looks unchanged: the answers are those parsed before, from every reader.
  write(info, withIdentifier("com.example.two"));
  // Only the content differs after this. Both identifiers end in three letters, so the size
  // matches, and the time is put back. A cache that also compared the inode's change time could
  // fail here.
  std::filesystem::last_write_time(info, written);
  EXPECT_EQ(bundle->bundleIdentifier(), "com.example.one");
  EXPECT_EQ(stringOf(bundle->infoDictionary()->get("CFBundleIdentifier")), "com.example.one");
  EXPECT_EQ(stringOf(bundle->objectForInfoDictionaryKey("CFBundleIdentifier")), "com.example.one");

  // Another modification time, another size, another file (here of the same
  // size and time) or none at all is seen at once.
  std::filesystem::last_write_time(info, written + 1s);
  EXPECT_EQ(bundle->bundleIdentifier(), "com.example.two");
  write(info, withIdentifier("com.example.three"));
  EXPECT_EQ(bundle->bundleIdentifier(), "com.example.three");
  const auto replacement = demo.app / "Contents/Info.plist.new";
  // "fours" has as many letters as "three", and the time is copied next, so after the rename only
  // the file's identity can give the change away.
  write(replacement, withIdentifier("com.example.fours"));
  std::filesystem::last_write_time(replacement, std::filesystem::last_write_time(info));
  std::filesystem::rename(replacement, info);
  EXPECT_EQ(bundle->bundleIdentifier(), "com.example.fours");
  std::filesystem::remove(info);
  EXPECT_FALSE(bundle->bundleIdentifier());
  EXPECT_FALSE(bundle->infoDictionary());
  write(info, withIdentifier("com.example.fours"));
  EXPECT_EQ(bundle->bundleIdentifier(), "com.example.fours");

  // What is handed out is the caller's own: changing it changes no answer.
  const auto mine = bundle->infoDictionary();
  mine->set("CFBundleIdentifier", CFString::create("mine"));
  EXPECT_EQ(bundle->bundleIdentifier(), "com.example.fours");
  EXPECT_EQ(stringOf(bundle->infoDictionary()->get("CFBundleIdentifier")), "com.example.fours");
}

TEST(Bundle, ReadersOnSeveralThreadsSeeWholeVersionsWhileTheFileIsReplaced) {
  DemoApp demo;
  const auto bundle = Bundle::withPath(demo.app);
  const auto info = demo.app / "Contents/Info.plist";
  const std::string versions[] = {"com.example.a", "com.example.bb"};
  write(info, plist("<key>CFBundleIdentifier</key><string>" + versions[0] + "</string>"));
  std::atomic<bool> writing{true};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int index = 0; index < 4; ++index) {
    readers.emplace_back([&] {
      // Runs the body at least once, so each reader checks something even if the writer has
      // already finished.
      do {
        const auto identifier = bundle->bundleIdentifier();
        const auto copy = bundle->infoDictionary();
        const bool known = identifier && (*identifier == versions[0] || *identifier == versions[1]);
        // Counts a missing answer as well as an unknown one. The two calls may fall on either side
        // of a replacement, so the identifier is not compared with the dictionary.
        if (!known || !copy) ++wrong;
      } while (writing.load());
    });
  }
  for (int round = 0; round < 200; ++round) {
    const auto next = demo.app / "Contents/Info.plist.next";
    write(next, plist("<key>CFBundleIdentifier</key><string>" + versions[round % 2] + "</string>"));
    // The rename swaps whole files in one step, so a reader opens either the old or the new
    // version; writing straight to info would expose an empty or partial one. Both paths lie in
    // one folder, as a rename cannot cross file systems.
    std::filesystem::rename(next, info);
  }
  writing = false;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
  // The last round is 199, and 199 % 2 is 1.
  EXPECT_EQ(bundle->bundleIdentifier(), versions[1]);
}

TEST(Bundle, ResourcesAreFoundUnlocalizedFirstThenByPreferredLocalization) {
  DemoApp demo;
  const auto bundle = Bundle::withPath(demo.app);
  const auto resources = demo.app / "Contents/Resources";
  demo.prefer("de");
  EXPECT_EQ(bundle->pathForResource("icon", "png"), (resources / "icon.png").string());
  EXPECT_EQ(bundle->pathForResource("icon", ".png"), (resources / "icon.png").string());
  EXPECT_EQ(bundle->pathForResource("index", "html", "web"), (resources / "web/index.html").string());
  EXPECT_EQ(bundle->pathForResource("Help", "txt"), (resources / "de.lproj/Help.txt").string());
  EXPECT_EQ(bundle->pathForResource("Only", "txt"), (resources / "en.lproj/Only.txt").string());  // development
  EXPECT_FALSE(bundle->pathForResource("missing", "png"));
  // LANG still says de_DE and a German Help.txt exists, yet English is expected: the list in
  // LANGUAGE goes before LANG. There is no ja.lproj, so ja is passed over.
  demo.prefer("ja:en");
  EXPECT_EQ(bundle->pathForResource("Help", "txt"), (resources / "en.lproj/Help.txt").string());
}

TEST(Bundle, LocalizedInfoDictionaryComesFromTheNameTable) {
  DemoApp demo;
  const auto bundle = Bundle::withPath(demo.app);
  // The table has no de_AT entry; its "de" answers instead.
  demo.prefer("de_AT");
  ASSERT_TRUE(bundle->localizedInfoDictionary());
  EXPECT_EQ(stringOf(bundle->objectForInfoDictionaryKey("CFBundleDisplayName")), "Demo DE");
  EXPECT_EQ(stringOf(bundle->objectForInfoDictionaryKey("CFBundleName")), "Demo");  // not localized: info's

  demo.prefer("fr:de");
  EXPECT_EQ(stringOf(bundle->objectForInfoDictionaryKey("CFBundleName")), "Démo");
  // "en" is preferred but its entry is no dictionary: the next preferred entry answers.
  demo.prefer("en:fr", "en_US.UTF-8");
  EXPECT_EQ(stringOf(bundle->localizedInfoDictionary()->get("CFBundleName")), "Démo");

  std::filesystem::remove(demo.app / "Contents/Resources/InfoPlist.loctable");
  // The same bundle object notices that the table is gone, and lookups fall back to Info.plist.
  EXPECT_FALSE(bundle->localizedInfoDictionary());
  EXPECT_EQ(stringOf(bundle->objectForInfoDictionaryKey("CFBundleName")), "Demo");
}

TEST(Bundle, FlatFolderAndMainBundle) {
  TemporaryDirectory dir;
  write(dir / "Info.plist", plist("<key>CFBundleIdentifier</key><string>flat</string>"));
  write(dir / "data.json", "{}");
  const auto flat = Bundle::withPath(dir.path());
  ASSERT_TRUE(flat);
  EXPECT_FALSE(flat->isStructured());
  EXPECT_EQ(flat->bundleIdentifier(), "flat");
  EXPECT_EQ(flat->pathForResource("data", "json"), (dir / "data.json").string());

  // Without an installed bundle the test binary's own folder is the main bundle.
  const auto own = Bundle::main();
  ASSERT_TRUE(own);
  EXPECT_EQ(own->bundlePath(), std::filesystem::read_symlink("/proc/self/exe").parent_path().string());
  Bundle::setMain(flat);
  EXPECT_EQ(Bundle::main(), flat);
  // Passing null brings back the default. The main bundle is shared by the whole process, so
  // leaving flat installed would hand later tests a bundle whose folder is deleted with dir.
  Bundle::setMain(nullptr);
  EXPECT_EQ(Bundle::main()->bundlePath(), own->bundlePath());
}

}  // namespace
