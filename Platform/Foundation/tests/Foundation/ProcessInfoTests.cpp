/*
 * Checks how facts about the process and the system are read: text parsers are fed literal
 * shell-style assignments, version strings and cpuinfo excerpts, and the live queries are compared
 * with what the running test binary can know about itself. Parsing chains: an assignment text
 * becomes a map, and that map together with a kernel release gives a distribution version. Some
 * tests change process-wide state, namely the installed feature level, the argument list, the
 * environment and the reasons against termination, and put it back before they end.
 */
#include "Platform/Foundation/ProcessInfo.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "Foundation/SystemFactsParsing.hpp"
#include "Platform/Foundation/HeadlessSystemFeatureLevel.hpp"

namespace TOVEL_UNITY_ID {

using platform::OperatingSystemVersion;
using platform::ProcessInfo;
namespace detail = platform::detail;

TEST(ProcessInfo, AssignmentFilesHonourShellQuoting) {
  const auto values = detail::parseAssignmentFile(
      "# comment\n"
      "NAME=\"Debian GNU/Linux\"\n"
      "VERSION_ID=\"12\"\n"
      "  PRETTY_HOSTNAME='Alex\"s \\ laptop'  \n"
      "ESCAPED=\"say \\\"hi\\\"\"\n"
      "BARE=plain\\ text\n"
      "=nokey\n"
      "garbage line\n");
  EXPECT_EQ(values.at("NAME"), "Debian GNU/Linux");
  EXPECT_EQ(values.at("VERSION_ID"), "12");
  // Inside single quotes a double quote and a backslash are ordinary characters, and the blanks
  // around the whole line are dropped.
  EXPECT_EQ(values.at("PRETTY_HOSTNAME"), "Alex\"s \\ laptop");
  EXPECT_EQ(values.at("ESCAPED"), "say \"hi\"");
  // Without quotes the backslash escapes the blank after it and then disappears, so the value does
  // not end at the blank.
  EXPECT_EQ(values.at("BARE"), "plain text");
  // Eight lines go in and five entries come out: the comment, the line with an empty key and the
  // line without an equals sign are skipped without spoiling the rest.
  EXPECT_EQ(values.size(), 5u);
}

TEST(ProcessInfo, VersionTexts) {
  struct Case {
    const char* text;
    std::optional<OperatingSystemVersion> expected;
  };
  // Missing parts count as zero, and reading stops at the first text that is no number, so
  // "1.2rc1" gives 1.2.0. A fourth part is ignored, blanks around the number are accepted, and
  // text that does not start with a number gives no version at all.
  const Case cases[] = {
      {"12", OperatingSystemVersion{12, 0, 0}},       {"22.04", OperatingSystemVersion{22, 4, 0}},
      {"3.18.4", OperatingSystemVersion{3, 18, 4}},   {"1.2rc1", OperatingSystemVersion{1, 2, 0}},
      {" 40\n", OperatingSystemVersion{40, 0, 0}},    {"1.2.3.4", OperatingSystemVersion{1, 2, 3}},
      {"rolling", std::nullopt},                      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::parseOperatingSystemVersion(c.text), c.expected) << c.text;
}

TEST(ProcessInfo, DistributionVersionFallsBackToTheKernelRelease) {
  struct Case {
    const char* osRelease;
    std::optional<std::string_view> kernel;
    std::optional<OperatingSystemVersion> expected;
  };
  // A readable VERSION_ID wins over the kernel: Debian gives 12.0.0 although its kernel is 6.1.0.
  // With neither source the result is empty, not 0.0.0.
  const Case cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "6.1.0-18-amd64", OperatingSystemVersion{12, 0, 0}},
      {"NAME=Ubuntu\nVERSION_ID=\"22.04\"\n", "5.15.0-91-generic", OperatingSystemVersion{22, 4, 0}},
      // Rolling releases name no version (or none that reads as one): the kernel's.
      {"NAME=\"Arch Linux\"\nBUILD_ID=rolling\n", "6.6.1-arch1-1", OperatingSystemVersion{6, 6, 1}},
      {"NAME=Gentoo\nVERSION_ID=rolling\n", "6.1.0-18-amd64", OperatingSystemVersion{6, 1, 0}},
      {"NAME=Custom\n", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::distributionVersion(detail::parseAssignmentFile(c.osRelease), c.kernel), c.expected) << c.osRelease;
  }
  EXPECT_TRUE(ProcessInfo::distributionVersion());  // this machine has a kernel release at least
}

TEST(ProcessInfo, SystemVersionChecksAskTheBackendsFeatureLevel) {
  // Headless: one fixed level below 26 on every distribution.
  EXPECT_EQ(ProcessInfo::operatingSystemVersion(), (OperatingSystemVersion{15, 0, 0}));
  struct Case {
    OperatingSystemVersion asked;
    bool atLeast;
  };
  // Parts are compared in order of weight: 14.9.9 is below 15.0.0 in spite of its larger minor and
  // patch numbers, while 15.0.1 fails on the patch number alone.
  const Case headless[] = {
      {{15, 0, 0}, true}, {{14, 9, 9}, true}, {{15, 0, 1}, false}, {{15, 1, 0}, false}, {{26, 0, 0}, false},
  };
  for (const auto& c : headless) {
    EXPECT_EQ(ProcessInfo::isOperatingSystemAtLeast(c.asked), c.atLeast) << c.asked.majorVersion << "." << c.asked.minorVersion;
  }

  // The test keeps its own pointer to the installed level so that it can change the level later,
  // without another install.
  auto forced = std::make_shared<platform::HeadlessSystemFeatureLevel>(OperatingSystemVersion{26, 0, 0});
  platform::SystemFeatureLevel::install(forced);
  EXPECT_TRUE(ProcessInfo::isOperatingSystemAtLeast({26, 0, 0}));
  EXPECT_FALSE(ProcessInfo::isOperatingSystemAtLeast({27, 0, 0}));
  forced->setFeatureLevel({27, 1, 0});
  EXPECT_TRUE(ProcessInfo::isOperatingSystemAtLeast({27, 0, 0}));
  // Installing null brings the default level back; without this the forced level would reach the
  // tests that run afterwards.
  platform::SystemFeatureLevel::install(nullptr);
  EXPECT_EQ(ProcessInfo::operatingSystemVersion(), platform::HeadlessSystemFeatureLevel::defaultLevel);
}

TEST(ProcessInfo, CpuBrandFromProcFiles) {
  // Two model names are given and the first one wins, as a cpuinfo text repeats the entry for
  // further processors.
  EXPECT_EQ(detail::cpuBrandFromCpuinfo("processor\t: 0\nvendor_id\t: AuthenticAMD\n"
                                         "model name\t: AMD EPYC 7B13\nmodel name\t: other\n"),
            "AMD EPYC 7B13");
  EXPECT_EQ(detail::cpuBrandFromCpuinfo("processor\t: 0\nHardware\t: BCM2835\n"), "BCM2835");
  // A model name with nothing after the colon counts as absent, not as an empty brand.
  EXPECT_EQ(detail::cpuBrandFromCpuinfo("processor\t: 0\nmodel name\t:\n"), std::nullopt);
}

TEST(ProcessInfo, LiveFactsOfThisProcess) {
  EXPECT_EQ(ProcessInfo::processIdentifier(), ::getpid());
  const auto arguments = ProcessInfo::arguments();
  ASSERT_FALSE(arguments.empty());
  // Both this check and the next depend on the file name of the test binary, so renaming the build
  // target breaks them.
  EXPECT_NE(arguments.front().find("PlatformFoundationTests"), std::string::npos);
  EXPECT_EQ(ProcessInfo::processName(), "PlatformFoundationTests");

  // The replaced list also changes the process name, which is the last path component of the first
  // argument.
  ProcessInfo::setArguments({"/opt/App/bin/Demo", "-FORCE_WS", "yes"});
  EXPECT_EQ(ProcessInfo::arguments(), (std::vector<std::string>{"/opt/App/bin/Demo", "-FORCE_WS", "yes"}));
  EXPECT_EQ(ProcessInfo::processName(), "Demo");
  // An empty list takes the replacement away and does not leave the process without arguments: the
  // list read at the start comes back.
  ProcessInfo::setArguments({});
  EXPECT_EQ(ProcessInfo::arguments(), arguments);

  ::setenv("TOVEL_PROCESS_INFO_TEST", "value=with=equals", 1);
  // Only the first equals sign separates name from value, so the later ones stay in the value.
  EXPECT_EQ(ProcessInfo::environment().at("TOVEL_PROCESS_INFO_TEST"), "value=with=equals");
  ::unsetenv("TOVEL_PROCESS_INFO_TEST");

  EXPECT_GT(ProcessInfo::physicalMemory(), 0u);
  EXPECT_FALSE(ProcessInfo::operatingSystemName().empty());
  EXPECT_TRUE(ProcessInfo::kernelRelease());

  const double uptime = ProcessInfo::systemUptime();
  EXPECT_GT(uptime, 0);
  EXPECT_GE(ProcessInfo::systemUptime(), uptime);
  const auto launched = ProcessInfo::launchDate();
  ASSERT_TRUE(launched);
  const auto now = platform::Date::now();
  EXPECT_LE(*launched, now.addingTimeInterval(1));  // tick granularity
  EXPECT_GT(*launched, now.addingTimeInterval(-3600));  // this test binary started recently
}

}  // namespace

namespace TOVEL_UNITY_ID {

TEST(ProcessInfo, AutomaticTerminationIsCountedByReason) {
  using Reasons = std::vector<std::string>;
  // The reasons are shared by the whole process, and the expectations below count from an empty
  // list, so the test stops here if something is already in force.
  ASSERT_EQ(ProcessInfo::automaticTerminationDisablingReasons(), Reasons{});
  ProcessInfo::enableAutomaticTermination("never disabled");  // nothing in force: nothing changes
  EXPECT_EQ(ProcessInfo::automaticTerminationDisablingReasons(), Reasons{});

  ProcessInfo::disableAutomaticTermination("Tovel parity autotest");
  ProcessInfo::disableAutomaticTermination("export");
  ProcessInfo::disableAutomaticTermination("Tovel parity autotest");
  // Reasons keep the order in which they were given, and a repeated reason is held twice, so it
  // needs two enables.
  EXPECT_EQ(ProcessInfo::automaticTerminationDisablingReasons(),
            (Reasons{"Tovel parity autotest", "export", "Tovel parity autotest"}));

  ProcessInfo::enableAutomaticTermination("export");
  EXPECT_EQ(ProcessInfo::automaticTerminationDisablingReasons(),
            (Reasons{"Tovel parity autotest", "Tovel parity autotest"}));
  ProcessInfo::enableAutomaticTermination("other");  // an unknown reason still takes back one disable
  EXPECT_EQ(ProcessInfo::automaticTerminationDisablingReasons(), Reasons{"Tovel parity autotest"});
  ProcessInfo::enableAutomaticTermination("Tovel parity autotest");
  EXPECT_EQ(ProcessInfo::automaticTerminationDisablingReasons(), Reasons{});
}

}  // namespace
