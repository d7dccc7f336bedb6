#pragma once
// A desktop of its own for the whole test program, set while the program
// loads: GLib reads the home and XDG folders once, at its first use, so
// every test file that reaches the desktop's applications shares this one
// (include it and keep a reference to `privateGLibDesktop()` at namespace
// scope). Applications: the app "com.example.App.desktop" (installed for
// the user, naming no type), "browser.desktop" (https, the default, and
// "tovel-shared") and "com.example.lower.desktop", the default of
// "tovel-lower". Desktop entries have a green 32-point icon in the
// theme every desktop has.

#include <filesystem>
#include <string>
#include <utility>

#include "Platform/Application/Workspace.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/ImageTesting.hpp"
#include "TovelTesting/PrivateGLibFolders.hpp"
#include "AppModel/AppModelFixtures.hpp"

namespace tovel::testing {

struct PrivateGLibDesktop {
  PrivateGLibDesktop() {
    writeFile(root / "system/applications/browser.desktop",
              "[Desktop Entry]\nType=Application\nName=Browser\nExec=/bin/true browser %u\n"
              "MimeType=x-scheme-handler/https;x-scheme-handler/tovel-shared;\n");
    writeFile(root / "system/applications/com.example.lower.desktop",
              "[Desktop Entry]\nType=Application\nName=Lower\nExec=/bin/true lower %u\n");
    writeFile(root / "system/applications/mimeinfo.cache",
              "[MIME Cache]\nx-scheme-handler/https=browser.desktop;\n"
              "x-scheme-handler/tovel-shared=browser.desktop;\n");
    writeFile(root / "data/applications/com.example.App.desktop",
              "[Desktop Entry]\nType=Application\nName=Example\nExec=/bin/true example %u\n");
    writeFile(root / "system/icons/hicolor/index.theme",
              "[Icon Theme]\nName=Hicolor\nDirectories=32x32/mimetypes\n\n"
              "[32x32/mimetypes]\nSize=32\nType=Fixed\n");
    writeFile(root / "system/icons/hicolor/32x32/mimetypes/application-x-desktop.png",
              platform::testing::solidPNG(32, 32, {0, 128, 0, 255}));
    writeFile(root / "config/mimeapps.list",
              "[Default Applications]\nx-scheme-handler/https=browser.desktop\n"
              "x-scheme-handler/tovel-lower=com.example.lower.desktop\n");
  }

  platform::testing::PrivateGLibFolders folders;
  const std::filesystem::path& root = folders.root();
};

inline const PrivateGLibDesktop& privateGLibDesktop() {
  static const PrivateGLibDesktop instance;
  return instance;
}

/// Gives `scheme` back to the default application it had (or to none) when
/// the scope ends, for a test that hands a scheme of the shared desktop to
/// another application.
class ScopedSchemeDefault {
 public:
  explicit ScopedSchemeDefault(std::string scheme) : scheme_(std::move(scheme)) {
    const auto application = platform::Workspace::shared().defaultApplicationForURLScheme(scheme_);
    if (application && !application->desktopId.empty()) saved_ = application->desktopId;
  }
  ~ScopedSchemeDefault() { platform::Workspace::shared().setDefaultApplicationForURLScheme(scheme_, saved_); }
  ScopedSchemeDefault(const ScopedSchemeDefault&) = delete;
  ScopedSchemeDefault& operator=(const ScopedSchemeDefault&) = delete;

 private:
  std::string scheme_;
  std::string saved_{platform::Workspace::noApplication};
};

}  // namespace tovel::testing
