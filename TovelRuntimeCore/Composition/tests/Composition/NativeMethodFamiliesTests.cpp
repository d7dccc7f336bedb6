/*
 * Checks that the list of method families and the registries built from it agree. The first test
 * fills a separate registry for each family that has a registration function, checks the names in
 * it, and compares the summed sizes with one registry filled by registerBuiltInMethods. It then
 * looks for those names in the process's shared registry. The second test looks up four
 * systemPreferences names and checks the concrete type behind each.
 */
#include "TovelRuntimeCore/Composition/NativeMethodRegistryFamilies.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Permission/SystemPreferencesNotificationMethods.hpp"
#include "TovelRuntimeCore/Methods/Permission/SystemPreferencesUserDefaultsMethods.hpp"
#include "TovelRuntimeCore/Methods/System/SystemMethods.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using platform::testing::runOnMainActor;

TEST(NativeMethodRegistry, BuildingRegistersEachFamilyOnceUnderItsOwnNames) {
  std::set<std::string_view> families;
  NativeMethodRegistry all;
  std::size_t registrations = 0;
  for (const auto& family : nativeMethodFamilies()) {
    SCOPED_TRACE(std::string(family.name));
    EXPECT_TRUE(families.insert(family.name).second) << "listed twice";
    // A family may be listed without a registration function. Its name still takes part in the
    // duplicate check above, but it adds nothing to the sum.
    if (family.registerMethods == nullptr) continue;
    NativeMethodRegistry own;
    family.registerMethods(own);
    EXPECT_FALSE(own.methods.empty());
    for (const auto& [name, method] : own.methods) {
      // The dot is part of the comparison: for "system" the first seven characters must be
      // "system.", so a name starting with "systemPreferences." would fail there.
      EXPECT_EQ(name.substr(0, family.name.size() + 1), std::string(family.name) + ".") << name;
      EXPECT_EQ(method->name(), name);
    }
    registrations += own.methods.size();
  }
  ASSERT_FALSE(nativeMethodFamilies().empty());
  EXPECT_EQ(nativeMethodFamilies().front().name, "system");

  registerBuiltInMethods(all);
  // Methods are held by name, so a name registered by two families takes one entry here but was
  // counted twice in the sum.
  EXPECT_EQ(all.methods.size(), registrations) << "a name is registered by two families";
  EXPECT_TRUE(std::dynamic_pointer_cast<GetSystemInfoMethod>(all.methods.at("system.getInfo")));
  EXPECT_TRUE(std::dynamic_pointer_cast<OpenURLMethod>(all.methods.at("system.openURL")));
  EXPECT_TRUE(std::dynamic_pointer_cast<RevealInFinderMethod>(all.methods.at("system.revealInFinder")));

  // The process's registry is built the same way at its first use.
  NativeMethodRegistry* shared = runOnMainActor([]() -> platform::Async<NativeMethodRegistry*> {
    co_return &NativeMethodRegistry::shared();
  });
  // The comparison runs one way: further names in the shared registry do not fail the test.
  for (const auto& [name, method] : all.methods) EXPECT_TRUE(shared->methods.contains(name)) << name;
}

TEST(NativeMethodRegistry, TheSystemPreferencesFamilyHoldsTheMethodsOfEachOfItsAreas) {
  NativeMethodRegistry all;
  registerBuiltInMethods(all);
  EXPECT_TRUE(std::dynamic_pointer_cast<SystemPreferencesSetUserDefaultMethod>(
      all.methods.at("systemPreferences.setUserDefault")));
  EXPECT_TRUE(std::dynamic_pointer_cast<SystemPreferencesRemoveUserDefaultMethod>(
      all.methods.at("systemPreferences.removeUserDefault")));
  EXPECT_TRUE(std::dynamic_pointer_cast<SystemPreferencesSubscribeWorkspaceNotificationMethod>(
      all.methods.at("systemPreferences.subscribeWorkspaceNotification")));
  EXPECT_TRUE(std::dynamic_pointer_cast<SystemPreferencesPostNotificationMethod>(
      all.methods.at("systemPreferences.postNotification")));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
