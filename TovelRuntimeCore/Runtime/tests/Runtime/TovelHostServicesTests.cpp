/*
 * Checks how versions are displayed in each build flavor, and what the host services do when no
 * host has installed its own alert presenter or URL opener. Alerts then go to the platform's
 * presenter, here a headless one with scripted answers, and URLs go to the xdg-open program, here
 * a script that writes down its arguments. The fixture restores the flavor and main app name and
 * clears the installed services after each test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "PelmoraBase/Build/BuildFlavor.hpp"
#include "PelmoraBase/Build/ReverseDNS.hpp"
#include "PelmoraBase/Build/Version.hpp"
#include "Platform/Application/Application.hpp"
#include "Platform/Logging/UnifiedLog.hpp"
#include "Platform/Menus/HeadlessDialogs.hpp"
#include "TovelRuntimeCore/Runtime/TovelHostServices.hpp"
#include "TovelRuntimeCore/Runtime/VersionTovelDisplay.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using pelmora::BuildFlavor;
using platform::URL;

class HostServicesTest : public ::testing::Test {
 protected:
  HostServicesTest() {
    savedFlavor_ = BuildFlavor::unsafeCurrent;
    savedMainApp_ = pelmora::ReverseDNS::unsafeMainApp;
    pelmora::ReverseDNS::unsafeMainApp = pelmora::ReverseDNS::parse("app.tovel.macos.main");
  }
  // Clearing here, not in the tests, also covers a test that an ASSERT has ended early.
  ~HostServicesTest() override {
    BuildFlavor::unsafeCurrent = savedFlavor_;
    pelmora::ReverseDNS::unsafeMainApp = savedMainApp_;
    TovelHostServices::setURLOpener({});
    platform::Application::install(nullptr);
    platform::AlertPresenter::install(nullptr);
  }

  pelmora::testing::LogCapture log_;

 private:
  std::optional<BuildFlavor> savedFlavor_;
  std::optional<pelmora::ReverseDNS> savedMainApp_;
};

TEST_F(HostServicesTest, TheDisplayVersionDropsTheInternalNumberOnlyInProduction) {
  // The fourth number, 7, is the internal one; the other version has none and so looks the same in
  // each flavor.
  const pelmora::Version withInternal(2, 0, 1, 7);
  const pelmora::Version plain(2, 0, 1, std::nullopt);
  for (const BuildFlavor& flavor : BuildFlavor::allCases()) {
    BuildFlavor::unsafeCurrent = flavor;
    SCOPED_TRACE(std::string(flavor.rawValue()));
    EXPECT_EQ(tovelDisplayDescription(withInternal), flavor.isProduction() ? "2.0.1" : "2.0.1.7");
    EXPECT_EQ(tovelDisplayDescription(plain), "2.0.1");
    // An internal number of 0 is still a number: outside production it is shown.
    EXPECT_EQ(tovelDisplayDescription(std::string_view("0.14.1.0")), flavor.isProduction() ? "0.14.1" : "0.14.1.0");
    EXPECT_EQ(tovelDisplayDescription(std::string_view("latest")), "latest");
  }
}

TEST_F(HostServicesTest, WithoutAPresenterAnAlertRunsAsThePlatformsModalAlert) {
  auto application = std::make_shared<platform::HeadlessApplication>();
  platform::Application::install(application);
  auto alerts = std::make_shared<platform::HeadlessAlertPresenter>();
  platform::AlertPresenter::install(alerts);
  // Only one answer is scripted, so the first run uses it up and the second finds none.
  alerts->answerNext(platform::AlertAnswer::pressing("Quit"));
  const auto run = [] {
    return platform::testing::runOnMainActor([]() -> platform::Async<std::size_t> {
      TovelAlert alert;
      alert.messageText = "Update Tovel to run Notes";
      alert.informativeText = "Notes needs Tovel 2.0.0 or later.";
      alert.style = TovelAlert::Style::critical;
      alert.buttons = {"Update Tovel", "Quit"};
      // The answer is the index of the pressed button in `buttons`: "Update Tovel" is 0 and "Quit"
      // is 1.
      std::size_t answer = co_await TovelHostServices::runModal(alert);
      co_return answer;
    });
  };
  EXPECT_EQ(run(), 1u);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run(), 0u);  // unscripted: its first button
  // With no scripted answer left, the headless presenter writes the alert's text to standard
  // error.
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Update Tovel to run Notes"), std::string::npos);

  // Both runs ask for activation, so that the alert does not stay behind other windows.
  EXPECT_EQ(application->activationRequests(), 2);
  const auto shown = alerts->presented();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].style, platform::AlertStyle::critical);
  EXPECT_EQ(shown[0].messageText, "Update Tovel to run Notes");
  EXPECT_EQ(shown[0].informativeText, "Notes needs Tovel 2.0.0 or later.");
  EXPECT_EQ(shown[0].buttons, (std::vector<std::string>{"Update Tovel", "Quit"}));
  EXPECT_EQ(shown[0].presentation, platform::DialogPresentation::modal);
}

TEST_F(HostServicesTest, TheDefaultOpenerPassesTheURLAsOneArgumentWithoutAShell) {
  platform::testing::TemporaryDirectory dir;
  platform::testing::ScopedEnvironment environment;
  const fs::path arguments = dir.path() / "arguments";
  const fs::path script = dir.path() / "xdg-open";
  {
    std::ofstream out(script);
    // The script writes one argument per line to a temporary file and renames it at the end. The
    // test waits for the final name, so it can't read a half-written list.
    out << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << arguments.string() << ".tmp'\nmv '"
        << arguments.string() << ".tmp' '" << arguments.string() << "'\n";
  }
  fs::permissions(script, fs::perms::owner_all);
  // The script's folder comes first so that it is found before a real xdg-open. The system folders
  // stay because the script itself needs mv.
  environment.set("PATH", dir.path().string() + ":/usr/bin:/bin");

  // The link is full of characters that a shell would act on: a semicolon, an ampersand, quotes
  // and a command substitution.
  const std::string link = "tovel://open/a;b?q=$(touch%20x)&r='1'";
  ASSERT_TRUE(URL::fromString(link));
  const bool opened = platform::testing::runOnMainActor([url = *URL::fromString(link)]() -> platform::Async<bool> {
    auto opening = TovelHostServices::open(url);
    const bool result = co_await std::move(opening);
    co_return result;
  });
  EXPECT_TRUE(opened);
  // A true result does not mean that the script has finished, so its output file is waited for.
  ASSERT_TRUE(platform::MainRunLoop::runUntil([&] { return fs::exists(arguments); }));
  std::ifstream in(arguments);
  std::stringstream seen;
  seen << in.rdbuf();
  // One line equal to the link means one unsplit argument, since a second argument would add a
  // second line.
  EXPECT_EQ(seen.str(), link + "\n");
  // A file "x" in the working folder would mean that the touch inside the link had been run.
  EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
}

}  // namespace
}  // namespace tovel
