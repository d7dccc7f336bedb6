#pragma once
// A store app for the store menu and update check tests: a bundle whose
// runtime files are a copy of the example app's, with a `package.json` the
// test shapes; the desktop folders, the private runtime folder and the
// temporary folder inside a temporary directory; a headless application,
// scripted alerts, recorded deep links and a fresh store identity.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Menus/HeadlessDialogs.hpp"
#include "Platform/Values/URL.hpp"
#include "TovelRuntimeCore/AppHost/HostStoreMenu.hpp"
#include "TovelRuntimeCore/Runtime/TovelHostServices.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace tovel::testing {

class StoreAppTest : public ::testing::Test {
 protected:
  StoreAppTest() {
    environment_.setDesktopFolders(dir_.path());
    const auto run = dir_.path() / "run";
    std::filesystem::create_directories(run);
    ::chmod(run.c_str(), 0700);
    environment_.set("XDG_RUNTIME_DIR", run.string());
    environment_.set("TMPDIR", (dir_.path() / "tmp").string());
    std::filesystem::create_directories(dir_.path() / "tmp");
    environment_.set("no_proxy", "127.0.0.1");
    environment_.unset("TOVEL_API_BASE_URL");
    platform::UserDefaults::resetStandardUserDefaults();

    savedFlavor_ = pelmora::BuildFlavor::unsafeCurrent;
    savedMainApp_ = pelmora::ReverseDNS::unsafeMainApp;
    pelmora::BuildFlavor::unsafeCurrent = pelmora::BuildFlavor::production;
    pelmora::ReverseDNS::unsafeMainApp = pelmora::ReverseDNS::parse("app.tovel.macos.main");
    platform::Application::install(application_);
    platform::AlertPresenter::install(alerts_);
    TovelHostServices::setURLOpener([this](const platform::URL& url) {
      opened.push_back(url);
      return true;
    });
    HostStoreMenu::resetStoreIdentity();
  }

  ~StoreAppTest() override {
    HostStoreMenu::resetStoreIdentity();
    TovelHostServices::setURLOpener({});
    platform::AlertPresenter::install(nullptr);
    platform::Application::install(nullptr);
    platform::Bundle::setMain(nullptr);
    platform::UserDefaults::resetStandardUserDefaults();
    pelmora::BuildFlavor::unsafeCurrent = savedFlavor_;
    pelmora::ReverseDNS::unsafeMainApp = savedMainApp_;
  }

  /// Installs an app bundle (display name `displayName`, if any) whose
  /// runtime files are the example app's, its `package.json` changed by
  /// `changes` (a null member removes the key).
  void installApp(const boost::json::object& changes, std::optional<std::string> displayName = std::nullopt) {
    const auto app = dir_.path() / "Applications" / "Hello.app";
    std::string entries = "<key>CFBundleIdentifier</key><string>app.tovel.macos.hello</string>";
    if (displayName) entries += "<key>CFBundleDisplayName</key><string>" + *displayName + "</string>";
    std::filesystem::create_directories(app / "Contents" / "Resources");
    std::ofstream(app / "Contents" / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" << entries << "</dict></plist>\n";

    const auto runtime = app / "Contents" / "Resources" / "tovel-runtime";
    std::filesystem::remove_all(runtime);
    std::filesystem::copy(exampleRuntime(), runtime, std::filesystem::copy_options::recursive);
    std::ifstream in(runtime / "package.json");
    std::stringstream text;
    text << in.rdbuf();
    auto manifest = boost::json::parse(text.str()).as_object();
    for (const auto& [key, value] : changes) {
      if (value.is_null()) {
        manifest.erase(key);
      } else {
        manifest[key] = value;
      }
    }
    std::ofstream(runtime / "package.json", std::ios::trunc) << boost::json::serialize(manifest);
    platform::Bundle::setMain(platform::Bundle::withPath(app));
    HostStoreMenu::resetStoreIdentity();
  }

  /// A store app "store-hello" of project "app.tovel.macos.hello", version "1.0.0".
  void installStoreApp(std::optional<std::string> displayName = std::nullopt) {
    installApp({{"storeAppId", "store-hello"}}, std::move(displayName));
  }

  static std::filesystem::path exampleRuntime() {
    const char* source = std::getenv("TOVEL_SOURCE_DIR");
    if (source == nullptr) ADD_FAILURE() << "TOVEL_SOURCE_DIR is not set (CTest sets it to the source tree)";
    return std::filesystem::path(source != nullptr ? source : "") / "examples" / "hello" / "tovel-runtime";
  }

  /// Runs `body` on the main actor, then lets the main actor run for a moment
  /// (deep links open in tasks of their own).
  void onMain(const std::function<void()>& body) {
    platform::testing::runOnMainActor([&body]() -> platform::Async<void> {
      body();
      co_return;
    });
    settle();
  }
  static void settle() {
    platform::testing::drainMainActor(2);
  }

  /// Lets the main actor run until `count` links were opened.
  void waitForLinks(std::size_t count) {
    platform::testing::runMainUntil([&] { return opened.size() >= count; });
  }

  /// The query item `name` of `url`.
  static std::optional<std::string> queryValue(const platform::URL& url, const std::string& name) {
    for (const auto& item : url.queryItems().value_or(std::vector<platform::URL::QueryItem>{})) {
      if (item.name == name) return item.value;
    }
    return std::nullopt;
  }

  std::vector<std::string> openedTexts() const {
    std::vector<std::string> texts;
    for (const auto& url : opened) texts.push_back(url.absoluteString());
    return texts;
  }

  platform::testing::TemporaryDirectory dir_;
  platform::testing::ScopedEnvironment environment_;
  pelmora::testing::LogCapture log_;
  std::shared_ptr<platform::HeadlessApplication> application_ = std::make_shared<platform::HeadlessApplication>();
  std::shared_ptr<platform::HeadlessAlertPresenter> alerts_ = std::make_shared<platform::HeadlessAlertPresenter>();
  std::vector<platform::URL> opened;

 private:
  std::optional<pelmora::BuildFlavor> savedFlavor_;
  std::optional<pelmora::ReverseDNS> savedMainApp_;
};

}  // namespace tovel::testing
