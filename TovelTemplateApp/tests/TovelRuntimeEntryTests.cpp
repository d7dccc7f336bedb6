/*
 * Exercises the runtime entry from start to finish inside the test process, with bundles built in
 * a temporary folder, a headless alert presenter and a recorder in place of the process exit. The
 * fixture saves and clears the process-wide identity before each test and restores it afterwards,
 * so one test's start cannot decide the outcome of another. The tests cover a start from a bundle,
 * a start from paths and the refusal of an app without a usable identifier. Where the process must
 * really end, a death test runs the start in a child and the parent checks how it ended.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "PendingDefaultsTesting.hpp"
#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/BuildNumber.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "PelmoraBase/Build/Version.hpp"
#include "Platform/Events/SessionBusNotificationCenter.hpp"
#include "Platform/Menus/Alert.hpp"
#include "Platform/Menus/HeadlessDialogs.hpp"
#include "TovelRuntimeCore/Runtime/TovelRuntimeContext.hpp"
#include "TovelTemplateApp/Application.hpp"
#include "TovelTemplateApp/TovelRuntimeEntry.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;

/// Puts back every process-wide value the entry writes.
class RuntimeEntryTest : public ::testing::Test {
 protected:
  RuntimeEntryTest()
      : flavor_(pelmora::BuildFlavor::unsafeCurrent),
        number_(pelmora::BuildNumber::unsafeCurrent),
        version_(pelmora::Version::unsafeCurrent),
        current_(pelmora::ReverseDNS::unsafeCurrent),
        mainApp_(pelmora::ReverseDNS::unsafeMainApp) {
    // The initializers have already copied these values, so clearing them loses nothing. Starting
    // from empty lets a test tell that the entry itself set a value, or left it unset.
    pelmora::BuildFlavor::unsafeCurrent.reset();
    pelmora::BuildNumber::unsafeCurrent.reset();
    pelmora::Version::unsafeCurrent.reset();
    pelmora::ReverseDNS::unsafeCurrent.reset();
    pelmora::ReverseDNS::unsafeMainApp.reset();
    // The entry joins the session bus: a private one for each test.
    environment_.set("XDG_RUNTIME_DIR", temp_.path().string());
    // A shared application left in place would stop the start if it were of another class, as the
    // last test shows.
    platform::Application::install(nullptr);
    alerts_ = std::make_shared<platform::HeadlessAlertPresenter>();
    platform::AlertPresenter::install(alerts_);
    // The recorder returns instead of ending the process, so a failed start comes back to the
    // test, which can then inspect the status and the alert.
    TovelRuntimeEntry::setProcessExit([this](int status) { exits_.push_back(status); });
  }
  ~RuntimeEntryTest() override {
    // The recorder holds `this`, so it has to go before the fixture does. An empty function
    // selects the real process exit.
    TovelRuntimeEntry::setProcessExit({});
    TovelRuntimeEntry::reset();
    TovelRuntimeContext::reset();
    platform::AlertPresenter::install(nullptr);
    platform::Application::install(nullptr);
    platform::Bundle::setMain(nullptr);
    pelmora::BuildFlavor::unsafeCurrent = flavor_;
    pelmora::BuildNumber::unsafeCurrent = number_;
    pelmora::Version::unsafeCurrent = version_;
    pelmora::ReverseDNS::unsafeCurrent = current_;
    pelmora::ReverseDNS::unsafeMainApp = mainApp_;
  }

  /// "<name>.app" with an Info.plist holding `identifier` (none: no key).
  fs::path appBundle(const std::string& name, const std::optional<std::string>& identifier) {
    // For example, `appBundle("Hello", ...)` gives Hello.app in the temporary folder. Calling it
    // again with the same name truncates and rewrites the Info.plist.
    const fs::path app = temp_.path() / (name + ".app");
    fs::create_directories(app / "Contents" / "Resources");
    std::ofstream plist(app / "Contents" / "Info.plist");
    plist << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";
    // This tests presence, not content: an empty string still writes the key with an empty value,
    // while `nullopt` leaves the key out. The text goes in unescaped, so it must not contain XML
    // markup characters.
    if (identifier) plist << "<key>CFBundleIdentifier</key><string>" << *identifier << "</string>";
    plist << "<key>CFBundleExecutable</key><string>" << name << "</string></dict></plist>\n";
    return app;
  }

  // Declared before `environment_`, so the folder is destroyed after the object that points
  // XDG_RUNTIME_DIR at it.
  platform::testing::TemporaryDirectory temp_;
  platform::testing::ScopedEnvironment environment_;
  std::shared_ptr<platform::HeadlessAlertPresenter> alerts_;
  std::vector<int> exits_;

 private:
  // The process-wide values as they stood before the test; absent ones are restored as absent.
  std::optional<pelmora::BuildFlavor> flavor_;
  std::optional<pelmora::BuildNumber> number_;
  std::optional<pelmora::Version> version_;
  std::optional<pelmora::ReverseDNS> current_;
  std::optional<pelmora::ReverseDNS> mainApp_;
};

TEST_F(RuntimeEntryTest, StartFixesTheIdentityRecordsTheBundlesAndInstallsTheDelegate) {
  const auto app = platform::Bundle::withPath(appBundle("Hello", "app.tovel.macos.hello"));
  // No library path is given here, so the runtime's bundle has to be found from where the running
  // code lies.
  TovelRuntimeEntry::startWithAppBundle(app);

  // The plist holds only an identifier and an executable name, so the flavor, number and version
  // below come from the entry. Each `ASSERT_TRUE` guards the dereference after it by leaving the
  // test when the value is absent.
  ASSERT_TRUE(pelmora::BuildFlavor::unsafeCurrent);
  EXPECT_EQ(pelmora::BuildFlavor::unsafeCurrent->rawValue(), "Production");
  ASSERT_TRUE(pelmora::BuildNumber::unsafeCurrent);
  EXPECT_EQ(pelmora::BuildNumber::unsafeCurrent->value(), 0);
  ASSERT_TRUE(pelmora::Version::unsafeCurrent);
  EXPECT_EQ(pelmora::Version::unsafeCurrent->description(), "0.14.1.0");
  ASSERT_TRUE(pelmora::ReverseDNS::unsafeCurrent);
  // The current identifier comes from the app's plist, while the main app's is the same constant
  // whatever app is started.
  EXPECT_EQ(pelmora::ReverseDNS::unsafeCurrent->rawValue(), "app.tovel.macos.hello");
  EXPECT_EQ(pelmora::ReverseDNS::mainApp().rawValue(), "app.tovel.macos.main");

  EXPECT_EQ(TovelRuntimeContext::appBundle(), app);
  // Code linked into this test program lies in the program's own folder.
  ASSERT_TRUE(TovelRuntimeContext::loadedRuntimeBundle());
  EXPECT_EQ(fs::path(TovelRuntimeContext::loadedRuntimeBundle()->bundlePath()),
            fs::canonical("/proc/self/exe").parent_path());

  const auto shared = platform::Application::shared();
  EXPECT_TRUE(std::dynamic_pointer_cast<Application>(shared));
  EXPECT_EQ(shared, App());
  ASSERT_TRUE(TovelRuntimeEntry::delegate());
  EXPECT_EQ(shared->delegate(), TovelRuntimeEntry::delegate());
  // URLs handed over by other processes arrive over the session bus.
  EXPECT_TRUE(std::dynamic_pointer_cast<platform::SessionBusNotificationCenter>(
      platform::DistributedNotificationCenter::defaultCenter()));
  EXPECT_TRUE(alerts_->presented().empty());
  EXPECT_TRUE(exits_.empty());
}

TEST_F(RuntimeEntryTest, StartFromPathsMakesTheAppTheMainBundleAndFindsTheLendingApplication) {
  const fs::path app = appBundle("Hello", "app.tovel.macos.hello");
  const fs::path host = appBundle("Tovel", "app.tovel.macos.main");
  // Three levels up from the library is TovelRuntime.bundle, and three more up is Tovel.app, the
  // application expected as the lender.
  const fs::path library = host / "Contents" / "Resources" / "TovelRuntime.bundle" / "Contents" / "MacOS" / "TovelRuntime";
  fs::create_directories(library.parent_path());
  // The temporary stream closes at the end of the statement, so the file exists before the start.
  // It is plain text, so the start can use its location but could not load it.
  std::ofstream(library) << "code";

  TovelRuntimeEntry::startWithAppBundlePath(app, library);

  EXPECT_EQ(fs::path(platform::Bundle::main()->bundlePath()), app);
  EXPECT_EQ(fs::path(TovelRuntimeContext::appBundle()->bundlePath()), app);
  ASSERT_TRUE(TovelRuntimeContext::loadedRuntimeBundle());
  // `fs::canonical` resolves symbolic links in the temporary path, matching the form in which the
  // runtime's location is reported; the app's own path is compared as it was passed.
  EXPECT_EQ(fs::path(TovelRuntimeContext::loadedRuntimeBundle()->bundlePath()),
            fs::canonical(host / "Contents" / "Resources" / "TovelRuntime.bundle"));
  ASSERT_TRUE(TovelRuntimeContext::tovelAppBundle());
  EXPECT_EQ(fs::path(TovelRuntimeContext::tovelAppBundle()->bundlePath()), fs::canonical(host));
}

TEST_F(RuntimeEntryTest, AppWithoutUsableIdentifierGetsAnAlertAndEndsWithStatusOne) {
  struct Case {
    const char* what;
    std::optional<std::string> identifier;
    bool bundleExists;
    std::string detail;
  };
  // An absent identifier and an empty one get different messages: the first counts as missing, the
  // second as invalid. A path without a bundle reads as a missing identifier.
  const std::vector<Case> cases = {
      {"no identifier", std::nullopt, true, "The app's bundle has no bundle identifier."},
      {"not reverse-DNS", "not an identifier", true,
       "The app's bundle identifier \"not an identifier\" is not a valid reverse-DNS identifier."},
      {"empty", "", true, "The app's bundle identifier \"\" is not a valid reverse-DNS identifier."},
      {"no bundle at the path", std::nullopt, false, "The app's bundle has no bundle identifier."},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    // Exits and alerts are renewed for each row, so the checks for exactly one of each do not
    // count earlier rows.
    exits_.clear();
    alerts_ = std::make_shared<platform::HeadlessAlertPresenter>();
    platform::AlertPresenter::install(alerts_);
    const fs::path app = row.bundleExists ? appBundle("Broken", row.identifier) : temp_.path() / "Missing.app";
    const fs::path library = temp_.path() / "runtime.so";

    TovelRuntimeEntry::startWithAppBundlePath(app, library);

    // Comparing the whole vector also proves that the exit was requested just once.
    EXPECT_EQ(exits_, std::vector<int>{1});
    const auto shown = alerts_->presented();
    ASSERT_EQ(shown.size(), 1U);
    EXPECT_EQ(shown.at(0).style, platform::AlertStyle::critical);
    EXPECT_EQ(shown.at(0).messageText, "Unable to start app");
    // For the second row this reads: The app's bundle identifier "not an identifier" is not a
    // valid reverse-DNS identifier. Tovel cannot start this app. The path of Broken.app follows
    // after a blank line.
    EXPECT_EQ(shown.at(0).informativeText, row.detail + " Tovel cannot start this app.\n\n" + app.string());
    EXPECT_EQ(shown.at(0).buttons, std::vector<std::string>{"Quit"});
    // Nothing after the identity is set.
    EXPECT_FALSE(pelmora::ReverseDNS::unsafeCurrent);
    EXPECT_FALSE(pelmora::ReverseDNS::unsafeMainApp);
    EXPECT_FALSE(TovelRuntimeContext::loadedRuntimeBundle());
    EXPECT_FALSE(TovelRuntimeEntry::delegate());
  }
}

TEST_F(RuntimeEntryTest, TheRealEndAfterTheAlertWritesTheDefaultsWhoseWriteWaits) {
  // In this style the child runs the test program again and repeats this test from its start,
  // fixture included, instead of continuing from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::removeChildConfigFolder();
  const fs::path app = appBundle("Broken", std::nullopt);
  // The child restores the real exit, leaves a default waiting to be written and starts the broken
  // app. Status 5 means the default could not be set up and 6 that the start returned, so only 1
  // shows that the entry ended the process itself.
  EXPECT_EXIT(
      {
        TovelRuntimeEntry::setProcessExit({});
        if (!testing::setPendingDefault()) ::_exit(5);
        TovelRuntimeEntry::startWithAppBundlePath(app, temp_.path() / "runtime.so");
        ::_exit(6);
      },
      ::testing::ExitedWithCode(1), "");
  // The child has ended by now, so the value must have outlived it to be found here.
  EXPECT_EQ(testing::savedPendingDefault(), testing::pendingDefaultValue);
  testing::removeChildConfigFolder();
}

TEST_F(RuntimeEntryTest, StartAfterSomethingMadeTheSharedApplicationStopsTheProcess) {
  const auto app = platform::Bundle::withPath(appBundle("Hello", "app.tovel.macos.hello"));
  platform::Application::install(std::make_shared<platform::HeadlessApplication>());
  // The start runs in a child process, whose error output must contain this text; the parent
  // carries on to the fixture's cleanup.
  EXPECT_DEATH(TovelRuntimeEntry::startWithAppBundle(app), "already exists as another class");
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
