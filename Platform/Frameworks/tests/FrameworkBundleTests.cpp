/*
 * Checks how bundles are found by path and how classes answer questions about ancestry and
 * protocols. A small bundle with a single class stands in for a real framework, and a temporary
 * folder supplies a path that exists with nothing installed there.
 */
#include "Platform/Frameworks/FrameworkBundle.hpp"

#include <gtest/gtest.h>

#include "TovelTesting/FileTesting.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

class OneClassBundle final : public FrameworkBundle {
 public:
  bool load() override { return true; }
  std::shared_ptr<RuntimeClass> classNamed(std::string_view name) const override {
    return name == type->name() ? type : nullptr;
  }
  // Can name `Plain` before its declaration because member initialisers are compiled as if the
  // whole class had been seen.
  std::shared_ptr<RuntimeClass> type = std::make_shared<Plain>();

 private:
  class Plain final : public RuntimeClass {
   public:
    Plain() : RuntimeClass("XSession", {"XBase", "NSObject"}, {"NSObject"}) {}
    bool respondsToSelector(std::string_view) const override { return false; }
    std::any perform(std::string_view, std::vector<std::any>) override { return {}; }
  };
};

TEST(FrameworkBundleTest, InstalledBundlesFolderBundlesAndMissingOnes) {
  testing::TemporaryDirectory folder;
  EXPECT_EQ(FrameworkBundle::withPath(folder / "Missing.framework"), nullptr);

  auto unloadable = FrameworkBundle::withPath(folder.path());
  ASSERT_NE(unloadable, nullptr);
  EXPECT_FALSE(unloadable->load());
  EXPECT_EQ(unloadable->classNamed("XSession"), nullptr);

  auto bundle = std::make_shared<OneClassBundle>();
  FrameworkBundle::install("/Library/Frameworks/X.framework", bundle);
  // Asked for with a trailing slash though installed without one; both must lead to the same
  // bundle.
  EXPECT_EQ(FrameworkBundle::withPath("/Library/Frameworks/X.framework/"), bundle);
  // The map of installed bundles outlives the test, so the entry is taken out again.
  FrameworkBundle::install("/Library/Frameworks/X.framework", nullptr);
  EXPECT_EQ(FrameworkBundle::withPath("/Library/Frameworks/X.framework"), nullptr);
}

TEST(FrameworkBundleTest, ClassesKnowTheirAncestorsAndAdoptProtocolsAddedLater) {
  OneClassBundle bundle;
  auto type = bundle.classNamed("XSession");
  ASSERT_NE(type, nullptr);
  EXPECT_TRUE(type->isSubclassOf("NSObject"));
  EXPECT_TRUE(type->isSubclassOf("XSession"));
  EXPECT_FALSE(type->isSubclassOf("NSProxy"));
  class Instance final : public RuntimeInstance {
   public:
    using RuntimeInstance::RuntimeInstance;
    bool respondsToSelector(std::string_view) const override { return false; }
    std::any perform(std::string_view, std::vector<std::any>) override { return {}; }
  } instance(type);
  EXPECT_TRUE(instance.conformsToProtocol("NSObject"));
  EXPECT_FALSE(instance.conformsToProtocol("XSessionProtocol"));
  // Added after the instance was made: it asks its class each time and keeps no copy, so the
  // answer changes.
  type->addProtocol("XSessionProtocol");
  EXPECT_TRUE(instance.conformsToProtocol("XSessionProtocol"));
  EXPECT_EQ(RuntimeObject::cast(std::any(42)), nullptr);
}

}  // namespace
}  // namespace platform
