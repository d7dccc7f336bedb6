#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/PropertyList/PropertyListSerialization.hpp"
#include "TovelRuntimeCore/AppHost/AppTerminationRuntime.hpp"
#include "TovelTemplateApp/TemplateAppDelegate.hpp"

namespace tovel::testing {
namespace TOVEL_UNITY_ID {

/// The preferences folder the children of the test process `pid` use.
std::filesystem::path childConfigFolder(pid_t pid) {
  return std::filesystem::temp_directory_path() / ("tovel-process-end-" + std::to_string(pid));
}

TEST(ProcessEndDeathTest, TheRealLastStepWritesTheDefaultsWhoseWriteWaitsAndEndsWithTheCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The delegate's own step, and the termination runtime's end (as
  // will-terminate and "app.exit" reach it) once a delegate installed it.
  struct Case {
    bool throughTerminationRuntime;
    int code;
  };
  for (const Case c : {Case{false, 0}, Case{true, 3}}) {
    SCOPED_TRACE(c.code);
    const auto folder = childConfigFolder(::getpid());
    std::filesystem::remove_all(folder);
    EXPECT_EXIT(
        {
          ::setenv("XDG_CONFIG_HOME", childConfigFolder(::getppid()).c_str(), 1);
          auto defaults = platform::UserDefaults::standard();
          defaults->setObject(platform::CFString::create(std::string("10 20 300 200 ")), "NSWindow Frame main",
                              platform::DefaultsWrite::coalesced);
          if (std::filesystem::exists(platform::UserDefaults::folder())) ::_exit(5);  // written too soon
          if (c.throughTerminationRuntime) {
            TemplateAppDelegate::setProcessEnd({});  // this binary's guard put a test's in place
            TemplateAppDelegate::installProcessEnd();
            AppTerminationRuntime::endProcess(c.code);
            ::_exit(6);
          }
          TemplateAppDelegate::endProcessNow();
        },
        ::testing::ExitedWithCode(c.code), "");

    std::string saved = "(none)";
    const auto defaultsFolder = folder / "tovel" / "defaults";
    if (std::filesystem::exists(defaultsFolder)) {
      for (const auto& entry : std::filesystem::directory_iterator(defaultsFolder)) {
        auto values = platform::cfCast<platform::CFDictionary>(
            platform::PropertyListSerialization::propertyListFromData(
                platform::FileManager::contentsOfFile(entry.path())));
        auto text = values ? platform::cfCast<platform::CFString>(values->get("NSWindow Frame main")) : nullptr;
        if (text) saved = text->string();
      }
    }
    EXPECT_EQ(saved, "10 20 300 200 ");
    std::filesystem::remove_all(folder);
  }
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel::testing
