#pragma once
// What the calendar, reminders and contacts tests, and their end-to-end
// tests, share: the message a call fails with, the JSON of a record, waiting
// for the change events of a test, a store app that declares its
// capabilities and the fixture of a family's method gate. The fixture of a
// store over the in-memory component store is in ComponentStoreFixture.hpp.
//
//   class RemindersMethodsGateTest : public personaldatatesting::MethodsGateTest {
//    protected:
//     RemindersMethodsGateTest()
//         : MethodsGateTest("reminders", registerRemindersMethods, Service::reminders, 2) {}
//   };

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/json.hpp>

#include "AppModel/AppModelFixtures.hpp"
#include "Platform/Concurrency/Async.hpp"
#include "Platform/Foundation/JSONEncoder.hpp"
#include "Platform/Permissions/PermissionProvider.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/PersonalData/PersonalDataChangeEmitter.hpp"
#include "TovelTesting/CalendarServiceBus.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "../NativeMethodCalls.hpp"

namespace tovel::personaldatatesting {

using Service = platform::HeadlessPermissionProvider::Service;

/// The text of the native-method failure `action` throws; "" when it succeeds.
inline std::string failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const NativeMethodError& error) {
    return error.text();
  }
  return "";
}

/// The same for an operation (a callable answering an `Async`) run as a task
/// to its end.
template <class F>
std::string taskFailureOf(F operation) {
  return failureOf([&] { platform::testing::runTask(std::move(operation)); });
}

/// The message of the provider's own error that `request` ends with, as it
/// came; a success, or a native-method failure wrapping the error, fails the
/// test and gives "".
inline std::string providerErrorOf(const std::function<void()>& request) {
  try {
    request();
    ADD_FAILURE() << "the request succeeded";
  } catch (const NativeMethodError& error) {
    ADD_FAILURE() << "wrapped: " << error.text();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

/// `record` as the methods encode it.
template <class Record>
boost::json::value jsonOf(const Record& record) {
  return platform::JSONEncoder().encodeToJSONValue(record);
}

/// "[TOVEL_PERSONAL_DATA_ERROR:<code>] <sentence>".
inline std::string personalDataError(const std::string& code, const std::string& sentence) {
  return "[TOVEL_PERSONAL_DATA_ERROR:" + code + "] " + sentence;
}

/// What a method call answers when its function throws.
inline const std::string callFailed = "error: Execution failed: ";

/// Runs the main loop until every store change heard so far has had its
/// backend event sent or dropped. A fixture that changes the environment
/// calls it before putting the environment back: an event still on its way
/// reads the environment on another thread (the backend connection is made
/// at the first send), and changing it then is a data race.
inline void waitForSettledChanges() {
  platform::testing::runMainUntil([] { return PersonalDataChangeEmitter::shared()->isSettled(); });
}

/// A store app (`identifier`, in a folder of its own) whose capabilities the
/// test declares, with a log capture and a headless permission provider
/// installed for its life.
class StoreApp {
 public:
  explicit StoreApp(const std::string& identifier) : bundle(folder.path() / "store", identifier) {
    platform::PermissionProvider::install(provider);
  }
  ~StoreApp() { platform::PermissionProvider::install(nullptr); }
  StoreApp(const StoreApp&) = delete;
  StoreApp& operator=(const StoreApp&) = delete;

  std::string manifest() const { return (bundle.resources() / "tovel-runtime" / "package.json").string(); }
  /// Writes the manifest's "tovel.capabilities" (JSON).
  void declare(const std::string& capabilities) const {
    tovel::testing::writeFile(manifest(), R"({"tovel": {"capabilities": )" + capabilities + "}}");
  }

  platform::testing::TemporaryDirectory folder;
  pelmora::testing::LogCapture logs;
  tovel::testing::ScopedMainBundle bundle;
  std::shared_ptr<platform::HeadlessPermissionProvider> provider =
      std::make_shared<platform::HeadlessPermissionProvider>();
};

/// One method of a family with parameters its own checks accept, and
/// whether it reads (else it writes; the access methods are neither).
struct MethodCall {
  std::string method;
  std::string params;
  bool reads = false;
};

/// A store app whose declaration for one family the test writes, with the
/// family's methods in `registry` and no session bus: the provider reports
/// `status` for `service`, and no call that passes the gate gets further
/// than the store's access check.
class MethodsGateTest : public ::testing::Test, protected StoreApp {
 protected:
  MethodsGateTest(std::string family, void (*registerMethods)(NativeMethodRegistry&), Service service,
                  std::int64_t status)
      : StoreApp("app.tovel.macos.store.sample"), family_(std::move(family)) {
    environment.setDesktopFolders(folder.path());
    registerMethods(registry);
    provider->setStatus(service, status);
  }

  boost::json::value call(const MethodCall& each) {
    return tovel::testing::callNativeMethodJSON(registry, each.method, each.params);
  }

  // The gate's refusals, as a call answers them.
  std::string notDeclared() const {
    return callFailed + "[TOVEL_CAPABILITY_NOT_DECLARED] Capability \"" + family_ +
           "\" must be declared in tovel.capabilities in " + manifest() + ".";
  }
  std::string noUsage() const {
    return callFailed + personalDataError("USAGE_DESCRIPTION_NOT_DECLARED",
                                          "A non-empty usage string must be declared in tovel.capabilities." +
                                              family_ + ".usage.");
  }
  std::string operationMissing(const std::string& operation) const {
    return callFailed + personalDataError("OPERATION_NOT_DECLARED", "Operation \"" + operation +
                                                                        "\" must be declared in tovel.capabilities." +
                                                                        family_ + ".operations.");
  }

  platform::testing::ScopedEnvironment environment;
  platform::testing::NoSessionBus noBus;
  NativeMethodRegistry registry;

 private:
  std::string family_;
};

}  // namespace tovel::personaldatatesting
