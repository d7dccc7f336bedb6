#pragma once
// A temporary preferences folder for each test, a fresh standard store, and
// the error records the foundation domain writes to the unified log meanwhile.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TovelTesting/LogCapture.hpp"
#include "PelmoraFoundation/Log/FoundationLogDomain.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "TestSupport.hpp"

namespace pelmora::testing {

class DefaultsTest : public ::testing::Test {
 protected:
  DefaultsTest() {
    environment.set("XDG_CONFIG_HOME", (folder.path() / "config").string());
    platform::UserDefaults::resetStandardUserDefaults();
  }
  ~DefaultsTest() override { platform::UserDefaults::resetStandardUserDefaults(); }

  /// The texts of the error records of the foundation domain so far.
  std::vector<std::string> loggedErrors() const {
    std::vector<std::string> texts;
    for (const auto& record : log.records()) {
      if (record.type == platform::OSLogType::error && record.category == Log::Domains::Foundation::id) {
        texts.push_back(record.text);
      }
    }
    return texts;
  }

  TemporaryDirectory folder;
  ScopedEnvironment environment;
  LogCapture log;
};

}  // namespace pelmora::testing
