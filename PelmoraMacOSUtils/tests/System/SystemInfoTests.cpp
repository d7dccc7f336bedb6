/*
 * Checks how launch arguments, environment variables, raw enumeration values and system files
 * become answers about the process and the machine. The argument and environment tests first
 * change process-wide state and then call the argument-less queries, so that state has to be put
 * back afterwards. Model and battery tests build a small file tree with MachineFixture and pass
 * its root to SystemInfo, which keeps their results independent of the host. The exception is the
 * last translation check, which asks about the running test process itself.
 */
#include "PelmoraMacOSUtils/System/SystemInfo.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <string>

#include "PelmoraMacOSUtils/System/AppProcessInfo.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using platform::testing::ScopedEnvironment;
using platform::testing::TemporaryDirectory;

TEST(AppProcessInfoTest, LaunchSwitches) {
  struct Case {
    std::vector<std::string> arguments;
    bool expected;
  };
  // A switch is on when its name, with exactly one leading dash, is followed by an accepted value:
  // YES, On and 1 pass, while 0 and "enabled" do not. The first occurrence decides, so "false"
  // followed later by "true" stays off. A name that ends the list has no value and also counts as
  // off.
  const Case cases[] = {
      {{"app", "-WEBKIT_LOGGING", "YES"}, true},
      {{"app", "-WEBKIT_LOGGING", "On"}, true},
      {{"app", "-WEBKIT_LOGGING", "1"}, true},
      {{"app", "-WEBKIT_LOGGING", "0"}, false},
      {{"app", "-WEBKIT_LOGGING", "enabled"}, false},
      {{"app", "-WEBKIT_LOGGING"}, false},
      {{"app", "WEBKIT_LOGGING", "true"}, false},
      {{"app", "--WEBKIT_LOGGING", "true"}, false},
      {{"app", "-WEBKIT_LOGGING", "false", "-WEBKIT_LOGGING", "true"}, false},
      {{"app", "-WEBKIT_LOGGING", "true", "-WEBKIT_LOGGING", "false"}, true},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(AppProcessInfo::launchSwitch("WEBKIT_LOGGING", each.arguments), each.expected)
        << ::testing::PrintToString(each.arguments);
  }
}

TEST(AppProcessInfoTest, ReadsTheProcessArgumentsAndEnvironment) {
  // Clears the global argument list when the test ends, even if it is left by an exception. It
  // leaves an empty list rather than the arguments that were there before.
  struct Restore {
    ~Restore() { platform::ProcessInfo::setArguments({}); }
  } restore;
  // The first -FORCE_WS carries "true", so the later "no" has no effect. "--silent-restart=1" is
  // not the plain flag, which must match as a whole argument and takes no value.
  platform::ProcessInfo::setArguments({"app", "-FORCE_WS", "true", "-FORCE_WS", "no", "--silent-restart=1"});
  EXPECT_TRUE(AppProcessInfo::forceWebSockets());
  EXPECT_FALSE(AppProcessInfo::enableWebKitLogging());
  EXPECT_FALSE(AppProcessInfo::isSilentRestart());
  // The new list replaces the old one entirely, and the queries read it afresh: isSilentRestart,
  // false a moment ago, now answers true.
  platform::ProcessInfo::setArguments({"app", "--silent-restart", "-WEBKIT_LOGGING", "yes"});
  EXPECT_TRUE(AppProcessInfo::isSilentRestart());
  EXPECT_TRUE(AppProcessInfo::enableWebKitLogging());
  EXPECT_FALSE(AppProcessInfo::isLaunchedAtLogin());

  ScopedEnvironment environment;
  environment.unset("APPLE_DISPLAY_SAFE_AREA_COMPATIBILITY_MODE");
  EXPECT_FALSE(AppProcessInfo::isDisplaySafeAreaCompatibilityEnabled());
  // Presence alone turns the mode on: an empty value counts as enabled, and only an unset variable
  // counts as off.
  environment.set("APPLE_DISPLAY_SAFE_AREA_COMPATIBILITY_MODE", "");
  EXPECT_TRUE(AppProcessInfo::isDisplaySafeAreaCompatibilityEnabled());
}

TEST(SystemInfoTest, EnumerationsAndTheTranslationAnswer) {
  EXPECT_EQ(rawValue(SystemInfo::CPU::x86_64), "x86_64");
  EXPECT_EQ(cpuFromRaw("arm64"), SystemInfo::CPU::arm64);
  EXPECT_FALSE(cpuFromRaw("i386"));
  // The raw value -1 is a real case, unknown, whereas 2 and -2 match no case and give an empty
  // optional.
  EXPECT_EQ(processTranslationFromRaw(-1), SystemInfo::ProcessTranslation::unknown);
  EXPECT_FALSE(processTranslationFromRaw(2));
  EXPECT_FALSE(processTranslationFromRaw(-2));
  EXPECT_EQ(description(SystemInfo::ProcessTranslation::emulated), "emulated");

  using T = SystemInfo::ProcessTranslation;
  // The first argument is the value read, if there was one, and the second the error code of the
  // read. ENOENT means native, but another failure such as EPERM leaves the answer unknown.
  EXPECT_EQ(SystemInfo::processTranslation(std::nullopt, ENOENT), T::native);
  EXPECT_EQ(SystemInfo::processTranslation(std::nullopt, EPERM), T::unknown);
  EXPECT_EQ(SystemInfo::processTranslation(0, 0), T::native);
  EXPECT_EQ(SystemInfo::processTranslation(1, 0), T::emulated);
  // A successful read is still checked: 0 and 1 are the meaningful values, so 5 gives unknown
  // rather than emulated.
  EXPECT_EQ(SystemInfo::processTranslation(5, 0), T::unknown);
  EXPECT_EQ(SystemInfo::processTranslation(), T::native);
}

/// A fixture tree standing for "/": files written from a path-to-text map.
class MachineFixture {
 public:
  void write(const std::string& systemPath, const std::string& text) {
    // Dropping the leading slash is essential: appending an absolute path with operator/ would
    // discard the temporary directory and write to the real system path. "/sys/class/x" thus lands
    // at <temp>/sys/class/x.
    auto path = directory_.path() / std::filesystem::path(systemPath).relative_path();
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next query. Opening truncates, so a second write to the same path replaces the first.
    std::ofstream(path, std::ios::binary) << text;
  }
  /// One power supply with the given attributes ("type", "scope", ...).
  void supply(const std::string& name, const std::map<std::string, std::string>& attributes) {
    // Attributes missing from the map keep their earlier files, which lets a test change one
    // attribute of an existing supply. The newline is added here, so callers pass bare values.
    for (const auto& [key, value] : attributes) write("/sys/class/power_supply/" + name + "/" + key, value + "\n");
  }
  const std::filesystem::path& root() const { return directory_.path(); }

 private:
  // Owns the tree; the reference from root() is valid only while the fixture lives.
  TemporaryDirectory directory_;
};

TEST(SystemInfoTest, ModelNameFromTheDeviceTreeOrTheFirmware) {
  MachineFixture empty;
  EXPECT_FALSE(SystemInfo::modelName(empty.root()));

  MachineFixture pc;
  pc.write("/sys/class/dmi/id/product_name", "ThinkCentre M70q\n");
  EXPECT_EQ(SystemInfo::modelName(pc.root()), "ThinkCentre M70q");

  MachineFixture board;
  // The explicit length keeps the trailing NUL: 30 visible characters plus one make 31. The
  // expected name has no NUL, so the reader must strip it. The device tree also wins over the
  // product name written next.
  board.write("/proc/device-tree/model", std::string("Raspberry Pi 4 Model B Rev 1.4\0", 31));
  board.write("/sys/class/dmi/id/product_name", "ignored\n");
  EXPECT_EQ(SystemInfo::modelName(board.root()), "Raspberry Pi 4 Model B Rev 1.4");

  MachineFixture blank;  // an empty product name is no name
  blank.write("/sys/class/dmi/id/product_name", "\n");
  EXPECT_FALSE(SystemInfo::modelName(blank.root()));
}

TEST(SystemInfoTest, BatteryFacts) {
  MachineFixture desktop;
  desktop.supply("AC", {{"type", "Mains"}, {"online", "1"}});
  // A battery of scope "Device" does not count as the machine's own, so even its Discharging
  // status leaves both answers false.
  desktop.supply("hidpp_battery_0", {{"type", "Battery"}, {"scope", "Device"}, {"status", "Discharging"}});
  EXPECT_FALSE(SystemInfo::hasBattery(desktop.root()));
  EXPECT_FALSE(SystemInfo::isOnBatteryPower(desktop.root()));

  MachineFixture none;
  EXPECT_FALSE(SystemInfo::hasBattery(none.root()));
  EXPECT_FALSE(SystemInfo::isOnBatteryPower(none.root()));

  MachineFixture plugged;
  plugged.supply("ADP1", {{"type", "Mains"}, {"online", "1"}});
  plugged.supply("BAT0", {{"type", "Battery"}, {"status", "Charging"}});
  EXPECT_TRUE(SystemInfo::hasBattery(plugged.root()));
  EXPECT_FALSE(SystemInfo::isOnBatteryPower(plugged.root()));

  MachineFixture unplugged;
  // With the adapter offline the machine is on battery power although the battery reports "Not
  // charging"; the adapter outranks the battery's status. Scope "System" does not exclude a
  // battery as "Device" does.
  unplugged.supply("ADP1", {{"type", "Mains"}, {"online", "0"}});
  unplugged.supply("BAT0", {{"type", "Battery"}, {"scope", "System"}, {"status", "Not charging"}});
  EXPECT_TRUE(SystemInfo::isOnBatteryPower(unplugged.root()));

  MachineFixture batteryOnly;  // no adapter listed: the battery's own status decides
  batteryOnly.supply("BAT1", {{"type", "Battery"}, {"status", "Full"}});
  EXPECT_TRUE(SystemInfo::hasBattery(batteryOnly.root()));
  EXPECT_FALSE(SystemInfo::isOnBatteryPower(batteryOnly.root()));
  // Only the status file is rewritten; the type stays Battery from the first call, so the same
  // supply moves from Full to Discharging.
  batteryOnly.supply("BAT1", {{"status", "Discharging"}});
  EXPECT_TRUE(SystemInfo::isOnBatteryPower(batteryOnly.root()));

  MachineFixture usbPowered;
  // An online USB supply counts as external power just as Mains does, and it overrides the
  // battery's Discharging status.
  usbPowered.supply("ucsi-source-psy-USBC000:001", {{"type", "USB"}, {"online", "1"}});
  usbPowered.supply("BAT0", {{"type", "Battery"}, {"status", "Discharging"}});
  EXPECT_FALSE(SystemInfo::isOnBatteryPower(usbPowered.root()));
}

}  // namespace
}  // namespace pelmora
