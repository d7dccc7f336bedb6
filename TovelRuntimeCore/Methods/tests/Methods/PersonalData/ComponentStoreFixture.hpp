#pragma once
// The fixture of the calendar and reminders store tests: a fresh store over
// the in-memory component store, with the helpers of PersonalDataTesting.hpp.
//
//   class ReminderStoreTest : public personaldatatesting::ComponentStoreTest<ReminderStoreService> {
//    protected:
//     ReminderStoreTest() : ComponentStoreTest(std::pair(Service::reminders, 3), "UTC") {}
//   };

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Platform/EventKit/ComponentStoreTesting.hpp"
#include "PersonalDataTesting.hpp"

namespace tovel::personaldatatesting {

/// A fresh `Store` over an in-memory component store, with a bus on which
/// the calendar service counts as there and a headless permission provider,
/// both installed for the test's life. The provider reports `status` and
/// the test runs in `timeZone` when given (both set before the store is
/// made); a test changes the environment through `environment_`.
template <class Store>
class ComponentStoreTest : public ::testing::Test {
 protected:
  explicit ComponentStoreTest(std::optional<std::pair<Service, std::int64_t>> status = std::nullopt,
                              std::optional<std::string> timeZone = std::nullopt) {
    if (timeZone) environment_.set("TZ", *timeZone);
    if (status) provider_->setStatus(status->first, status->second);
    platform::PermissionProvider::install(provider_);
    platform::eventkit::installComponentStore(memory_);
    store_ = Store::make();
  }
  ~ComponentStoreTest() override {
    memory_->setQueriesHeld(false);
    waitForSettledChanges();
    platform::eventkit::installComponentStore(std::shared_ptr<platform::eventkit::ComponentStore>());
    platform::PermissionProvider::install(nullptr);
  }

  /// Runs `operation` (a callable answering an `Async`) as a task to its end
  /// and answers its value; its error is thrown here.
  template <class F>
  auto run(F operation) {
    return platform::testing::runTask(std::move(operation));
  }

  platform::testing::ScopedEnvironment environment_;
  platform::testing::CalendarServiceBus bus_;
  std::shared_ptr<platform::HeadlessPermissionProvider> provider_ =
      std::make_shared<platform::HeadlessPermissionProvider>();
  std::shared_ptr<platform::eventkit::InMemoryComponentStore> memory_ =
      std::make_shared<platform::eventkit::InMemoryComponentStore>();
  std::shared_ptr<Store> store_;
};

}  // namespace tovel::personaldatatesting
