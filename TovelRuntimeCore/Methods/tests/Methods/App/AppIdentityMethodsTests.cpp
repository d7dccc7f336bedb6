/*
 * Checks what the app methods answer about the application itself: name, version, URL scheme,
 * folders, locale, build flavor and file icons. The fixture gives the process a desktop made of
 * temporary folders, and a test writes the bundle, user-dirs file or icon theme it needs there
 * before it calls a method. Main bundle, main identity, build flavor and environment are shared by
 * the process, so they are set for a scope and put back afterwards. Most checks are tables of
 * method, parameters and expected answer, run from top to bottom.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "Platform/Image/BitmapContext.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethods.hpp"
#include "TovelRuntimeCore/Images/DataURLImage.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/ImageTesting.hpp"
#include "../NativeMethodCalls.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
namespace json = boost::json;
using platform::testing::RGBA;

/// The app methods' answer to `method` with `params` (JSON text, "null" for
/// none), or the text of its failure prefixed with "error: ".
json::value callApp(const std::string& method, const std::string& params) {
  return testing::callNativeMethodJSON(testing::appMethodRegistry(), method, params);
}

struct Expectation {
  std::string method;
  std::string params;
  json::value expected;  // a string beginning "error: " for a failure
};

void expectAnswers(const std::vector<Expectation>& expectations) {
  for (const auto& expectation : expectations) {
    EXPECT_EQ(callApp(expectation.method, expectation.params), expectation.expected)
        << expectation.method << " " << expectation.params;
  }
}

// Makes the missing folders on the way, and the temporary stream has closed the file when the
// function returns. Binary mode keeps the bytes as they are, which the PNG files written with it
// need.
void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

/// A bundle "<folder>/<name>.app" whose Info.plist holds `entries` (plist
/// XML of a dictionary's content), installed as the main bundle for the
/// scope, with an executable when `executable` is given.
class InfoBundle {
 public:
  // `entries` and the executable's name go into the XML as they are, so they have to be valid
  // there. Both files are written before the bundle is opened, so its Info.plist is in place by
  // then.
  InfoBundle(const fs::path& folder, const std::string& name, const std::string& entries,
             const std::optional<std::string>& executable = std::nullopt)
      : path_(folder / (name + ".app")) {
    std::string info = entries;
    if (executable) {
      info += "<key>CFBundleExecutable</key><string>" + *executable + "</string>";
      writeText(path_ / "Contents/MacOS" / *executable, "#!/bin/sh\n");
    }
    writeText(path_ / "Contents/Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + info + "</dict></plist>\n");
    platform::Bundle::setMain(platform::Bundle::withPath(path_));
  }
  // Leaves no main bundle installed, not the one from before. A bundle nested in another's scope
  // therefore has to be the last thing a test uses.
  ~InfoBundle() { platform::Bundle::setMain(nullptr); }
  // Not copyable, since the end of a copy would take the main bundle away while the first object
  // still stands for it.
  InfoBundle(const InfoBundle&) = delete;
  InfoBundle& operator=(const InfoBundle&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

/// A desktop of the test's own: home, XDG folders, a temporary folder and
/// the main application's identity.
class AppIdentityMethods : public ::testing::Test {
 protected:
  AppIdentityMethods() {
    // GLib, which tells image formats apart for the image reader, reads the
    // XDG folders once, at its first use in the process; this program's
    // desktop for it is set as the program loads (see the protocol handler
    // methods' tests). Let GLib read them now, before the test points the
    // folders at its own.
    writeText(dir / "probe.png", platform::testing::solidPNG(1, 1, {0, 0, 0, 255}));
    // This call is what makes GLib read its folders, so it has to stay ahead of
    // `setDesktopFolders`.
    EXPECT_TRUE(platform::imageFileInfo(dir / "probe.png"));
    environment.setDesktopFolders(dir.path());
    // Written with its closing slash, and app.getPath must answer "temp" with that slash still
    // there.
    environment.set("TMPDIR", (dir / "tmp/").string());
    // Names the folder that "sharedUserData" answers with, apart from the main bundle's own
    // identifier.
    pelmora::ReverseDNS::unsafeMainApp = pelmora::ReverseDNS::parse("app.tovel.macos.main");
  }
  // The identity is a global, so it is emptied again for the tests that follow.
  ~AppIdentityMethods() override { pelmora::ReverseDNS::unsafeMainApp.reset(); }

  fs::path home() const { return dir / "home"; }
  // The user's own data folder. It is not the `data` folder in which the icon test puts its type
  // table and theme.
  fs::path data() const { return dir / "home-data"; }

  // Declared before `environment`, so it is destroyed after it and the folders outlive the
  // settings that point to them.
  platform::testing::TemporaryDirectory dir;
  platform::testing::ScopedEnvironment environment;
};

}  // namespace TOVEL_UNITY_ID
using namespace TOVEL_UNITY_ID;

TEST_F(AppIdentityMethods, NamesVersionsSchemesAndFoldersComeFromTheBundle) {
  // There is no line for documents, so that folder has no answer. $HOME is replaced by the test's
  // home, an absolute path such as /srv/music stays as it is, and the slash that closes
  // "Downloads/" is dropped.
  writeText(dir / "config/user-dirs.dirs",
            "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
            "XDG_DOWNLOAD_DIR=\"$HOME/Downloads/\"\n"
            "XDG_MUSIC_DIR=\"/srv/music\"\n"
            "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
            "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n");
  // CFBundleName is present and so wins over "Shown", although it is empty. The scheme is searched
  // entry by entry: the first is passed over for its number, the second has no schemes, and in the
  // third the blank string is skipped, which leaves "myapp".
  const InfoBundle bundle(dir / "Applications/Tools", "Identity",
                          "<key>CFBundleIdentifier</key><string>com.example.Identity</string>"
                          "<key>CFBundleName</key><string></string>"
                          "<key>CFBundleDisplayName</key><string>Shown</string>"
                          "<key>CFBundleShortVersionString</key><string>2.5.1</string>"
                          "<key>CFBundleURLTypes</key><array>"
                          "<dict><key>CFBundleURLSchemes</key>"
                          "<array><string>first</string><integer>5</integer></array></dict>"
                          "<dict><key>CFBundleURLName</key><string>no schemes</string></dict>"
                          "<dict><key>CFBundleURLSchemes</key>"
                          "<array><string>  </string><string>myapp</string></array></dict>"
                          "</array>",
                          "Identity");
  // The folder named after the bundle's identifier. It answers for userData and sessionData, and
  // logs and crashDumps lie inside it.
  const std::string own = (data() / "com.example.Identity").string();
  // app.setName answers true, yet the name read afterwards is still the bundle's. Path names are
  // matched exactly, so "Home" is unknown, while a name that is not a string gets the text for a
  // missing one.
  expectAnswers({
      {"app.getName", "null", ""},  // an empty name is the name
      {"app.setName", R"({"name":"Other"})", true},
      {"app.getName", "null", ""},
      {"app.getVersion", "null", "2.5.1"},
      {"app.getUrlScheme", "null", "myapp"},  // an entry with a number among its schemes has none
      {"app.isPackaged", "null", true},
      {"app.getPath", R"({"name":"home"})", json::value(home().string())},
      {"app.getPath", R"({"name":"appData"})", json::value(data().string())},
      {"app.getPath", R"({"name":"userData"})", json::value(own)},
      {"app.getPath", R"({"name":"sessionData"})", json::value(own)},
      {"app.getPath", R"({"name":"temp"})", json::value((dir / "tmp/").string())},
      {"app.getPath", R"({"name":"exe"})", json::value((bundle.path() / "Contents/MacOS/Identity").string())},
      {"app.getPath", R"({"name":"module"})", json::value(bundle.path().string())},
      {"app.getPath", R"({"name":"desktop"})", json::value((home() / "Schreibtisch").string())},
      {"app.getPath", R"({"name":"documents"})", ""},  // the file names none
      {"app.getPath", R"({"name":"downloads"})", json::value((home() / "Downloads").string())},
      {"app.getPath", R"({"name":"music"})", "/srv/music"},
      {"app.getPath", R"({"name":"pictures"})", json::value((home() / "Bilder").string())},
      {"app.getPath", R"({"name":"videos"})", json::value((home() / "Videos").string())},
      {"app.getPath", R"({"name":"logs"})", json::value(own + "/Logs")},
      {"app.getPath", R"({"name":"crashDumps"})", json::value(own + "/Crashpad")},
      {"app.getPath", R"({"name":"cache"})", json::value((dir / "cache").string())},
      {"app.getPath", R"({"name":"sharedUserData"})", json::value((data() / "app.tovel.macos.main").string())},
      {"app.getPath", R"({"name":"Home"})", "error: Invalid parameters: Unknown path name: Home"},
      {"app.getPath", R"({"name":""})", "error: Invalid parameters: Unknown path name: "},
      {"app.getPath", R"({"name":5})", "error: Invalid parameters: name is required"},
      {"app.getPath", "{}", "error: Invalid parameters: name is required"},
      {"app.getPath", "null", "error: Invalid parameters: name is required"},
      {"app.getFileIcon", R"({"path":null})", "error: Invalid parameters: path is required"},
      {"app.getFileIcon", "null", "error: Invalid parameters: path is required"},
  });
  // Asking for a path just works it out; the folders are left for others to make.
  EXPECT_FALSE(fs::exists(data()));  // nothing is created
}

TEST_F(AppIdentityMethods, ABundleWithoutItsKeysFallsBack) {
  // Neither name nor identifier is given, and the version is a number where a string is needed, so
  // it counts as missing.
  const InfoBundle bundle(dir / "elsewhere", "Plain",
                          "<key>CFBundleShortVersionString</key><integer>3</integer>"
                          "<key>CFBundleURLTypes</key><array>"
                          "<dict><key>CFBundleURLSchemes</key><array><string> spaced </string></array></dict>"
                          "</array>");
  // Without an identifier two different names step in: userData and crashDumps lie under
  // app.tovel.macos.app, while logs lie under com.tovel.app. With no executable in the bundle,
  // "exe" has no path.
  expectAnswers({
      {"app.getName", "null", json::value(platform::ProcessInfo::processName())},
      {"app.getVersion", "null", "0.0.0"},
      {"app.getUrlScheme", "null", " spaced "},  // answered as written
      {"app.isPackaged", "null", false},
      {"app.getPath", R"({"name":"exe"})", ""},
      {"app.getPath", R"({"name":"userData"})", json::value((data() / "app.tovel.macos.app").string())},
      {"app.getPath", R"({"name":"logs"})", json::value((data() / "com.tovel.app/Logs").string())},
      {"app.getPath", R"({"name":"crashDumps"})", json::value((data() / "app.tovel.macos.app/Crashpad").string())},
      {"app.getPath", R"({"name":"desktop"})", ""},  // no user-dirs file
  });
  {
    // Without CFBundleName the display name is used, ahead of the process name. A URL type that is
    // not a dictionary is passed over and gives no scheme.
    const InfoBundle display(dir / "display", "Display",
                             "<key>CFBundleDisplayName</key><string>Shown</string>"
                             "<key>CFBundleURLTypes</key><array><string>not a dictionary</string></array>");
    expectAnswers({{"app.getName", "null", "Shown"}, {"app.getUrlScheme", "null", ""}});
  }
}

TEST_F(AppIdentityMethods, LocaleIsReadFromTheEnvironmentOnEveryCall) {
  // With these two out of the way, LC_ALL alone decides the locale in the cases below.
  environment.unset("LC_MESSAGES");
  environment.unset("LANG");
  struct Case {
    const char* locale;
    const char* identifier;
    const char* country;
    const char* system;
  };
  // For "de_CH.UTF-8@euro" the codeset and the modifier are cut off, which leaves de_CH, the
  // country CH and, with a hyphen, de-CH. In zh_Hant_TW the country is TW and not the script in
  // the middle, and "fr" has none.
  for (const Case& c : {Case{"zh_Hant_TW", "zh_Hant_TW", "TW", "zh-Hant-TW"},
                        Case{"de_CH.UTF-8@euro", "de_CH", "CH", "de-CH"}, Case{"fr", "fr", "", "fr"}}) {
    // Changed while the process runs, so an answer kept from the case before would fail the next
    // one.
    environment.set("LC_ALL", c.locale);
    expectAnswers({{"app.getLocale", "null", c.identifier},
                   {"app.getLocaleCountryCode", "null", c.country},
                   {"app.getSystemLocale", "null", c.system}});
  }
  environment.set("LC_ALL", "de_DE.UTF-8");
  environment.set("LANGUAGE", "fr_CH:de");
  // The entries of LANGUAGE come first, split at the colon, and the locale from LC_ALL follows:
  // fr-CH, de, de-DE. Underscores become hyphens and the codeset is dropped.
  expectAnswers({{"app.getPreferredSystemLanguages", "null", json::array{"fr-CH", "de", "de-DE"}}});
}

TEST_F(AppIdentityMethods, BuildFlavorNamesItsFlavorWithoutAKeyForStaging) {
  // The flavor is a global that the loop overwrites, so it is kept here and put back at the end.
  // The loop uses EXPECT, so a wrong answer doesn't leave before that.
  const auto saved = pelmora::BuildFlavor::unsafeCurrent;
  // Staging has no flag of its own: all three are false and just the name tells it apart.
  const std::vector<std::pair<pelmora::BuildFlavor, std::string>> flavors = {
      {pelmora::BuildFlavor::development,
       R"({"flavor":"Development","isDevelopment":true,"isInternal":false,"isProduction":false})"},
      {pelmora::BuildFlavor::internal,
       R"({"flavor":"Internal","isDevelopment":false,"isInternal":true,"isProduction":false})"},
      {pelmora::BuildFlavor::staging,
       R"({"flavor":"Staging","isDevelopment":false,"isInternal":false,"isProduction":false})"},
      {pelmora::BuildFlavor::production,
       R"({"flavor":"Production","isDevelopment":false,"isInternal":false,"isProduction":true})"},
  };
  for (const auto& [flavor, expected] : flavors) {
    pelmora::BuildFlavor::unsafeCurrent = flavor;
    const json::value answer = callApp("app.getBuildFlavor", "null");
    // Compared as text because two JSON objects are equal whatever the order of their keys.
    EXPECT_EQ(json::serialize(answer), expected);  // keys in this order
  }
  pelmora::BuildFlavor::unsafeCurrent = saved;
}

TEST_F(AppIdentityMethods, FileIconsAreTheThemesIconAtTheAskedSizeAndTwiceIt) {
  // One plain color, so a single pixel in the middle is enough to recognize the icon after it has
  // been scaled.
  constexpr RGBA teal{0, 128, 128, 255};
  // Maps names ending in .txt to text/plain, whose icon in the theme below is called text-plain.
  // Without this line the theme's only icon would not be found by the file's type.
  writeText(dir / "data/mime/globs2", "50:text/plain:*.txt\n");
  writeText(dir / "data/icons/hicolor/index.theme",
            "[Icon Theme]\nName=Hicolor\nDirectories=64x64/mimetypes\n\n[64x64/mimetypes]\nSize=64\nType=Fixed\n");
  // The theme has this one size, so the other sizes, from 16 up to 256 pixels, have to be scaled
  // from 64.
  writeText(dir / "data/icons/hicolor/64x64/mimetypes/text-plain.png", platform::testing::solidPNG(64, 64, teal));

  struct Case {
    std::string size;  // JSON of the size parameter; empty for none
    long points;
  };
  // The names are matched exactly: "small" is 16 points and "large" is 128. "Large" with a
  // capital, the number 128 and a missing size all fall back to 32.
  for (const Case& c : {Case{R"("small")", 16}, Case{R"("large")", 128}, Case{R"("Large")", 32},
                        Case{"128", 32}, Case{"", 32}}) {
    // The file doesn't exist, so its type can come from its name alone.
    const std::string params =
        R"({"path":"/no/such/folder/notes.txt")" + (c.size.empty() ? "" : R"(,"size":)" + c.size) + "}";
    const json::value icon = callApp("app.getFileIcon", params);
    // A failure is answered as a string, on which the lookups below would throw, so the test stops
    // here.
    ASSERT_TRUE(icon.is_object()) << params << " " << icon;
    const json::object size{{"width", c.points}, {"height", c.points}};
    EXPECT_EQ(icon.at("size"), size) << params;
    // The text is parsed to get floating-point numbers, since in Boost.JSON an integer 1 does not
    // equal 1.0.
    EXPECT_EQ(icon.at("scaleFactors"), json::parse("[1.0, 2.0]")) << params;
    const json::array& representations = icon.at("representations").as_array();
    ASSERT_EQ(representations.size(), 2u) << params;
    // The icon's own data URL is that of the single-scale representation, the first of the two.
    EXPECT_EQ(icon.at("dataURL"), representations[0].at("dataURL"));
    for (std::size_t index = 0; index < 2; ++index) {
      // The size is in points, so it is the same for both representations although their pixels
      // differ.
      EXPECT_EQ(representations[index].at("size"), size);
      const auto image = imageFromDataURL(representations[index].at("dataURL").as_string());
      ASSERT_TRUE(image);
      const auto bitmap = image->cgImage();
      // The second image has twice the pixels: "small" gives 16 and then 32, "large" gives 128 and
      // then 256.
      EXPECT_EQ(bitmap->width(), static_cast<std::size_t>(c.points) * (index + 1)) << params;
      EXPECT_EQ(platform::testing::pixelAt(*bitmap, bitmap->width() / 2, bitmap->height() / 2), teal);
    }
  }

  // Without any icon in the desktop's themes: the empty image.
  fs::remove_all(dir / "data/icons");
  // The theme was removed after icons had been answered from it in this same process, so those
  // must not be answered again. The empty image has neither scale factors nor representations.
  expectAnswers({{"app.getFileIcon", R"({"path":"notes.txt"})",
                  json::parse(R"({"dataURL":"","size":{"width":0,"height":0}})")}});
}

}  // namespace tovel
