// The calendar service's component store.

#include "ComponentStore.hpp"
#include "EventMapping.hpp"

namespace platform::eventkit {

namespace componentstoreeds {

/// Until the service's client lands: every call says the service is missing.
class UnavailableStore final : public ComponentStore {
 public:
  [[noreturn]] static void fail() { throwStoreError("The calendar service is not available."); }
  std::vector<SourceFacts> sources() override { fail(); }
  std::optional<std::string> defaultSourceUid(EntityType) override { fail(); }
  std::string createSource(EntityType, const std::string&, const std::string&, const std::string&) override { fail(); }
  void modifySource(const std::string&, const std::optional<std::string>&, const std::optional<std::string>&) override {
    fail();
  }
  void removeSource(const std::string&) override { fail(); }
  bool isReadOnly(EntityType, const std::string&) override { fail(); }
  std::string calendarEmailAddress(EntityType, const std::string&) override { fail(); }
  std::vector<std::string> objectsInRange(EntityType, const std::string&, Date, Date) override { fail(); }
  std::vector<std::string> objectsForUid(EntityType, const std::string&, const std::string&) override { fail(); }
  std::vector<std::string> allObjects(EntityType, const std::string&) override { fail(); }
  std::vector<std::string> createObjects(EntityType, const std::string&, const std::vector<std::string>&) override {
    fail();
  }
  void modifyObjects(EntityType, const std::string&, const std::vector<std::string>&, ModifyScope) override { fail(); }
  void removeObject(EntityType, const std::string&, const std::string&, const std::string&, ModifyScope) override {
    fail();
  }
  std::optional<std::string> timezone(EntityType, const std::string&, const std::string&) override { fail(); }
  void addTimezone(EntityType, const std::string&, const std::string&) override { fail(); }
  std::optional<std::string> addressBookHoldingContact(const std::string&) override { return std::nullopt; }
  int addListener(Listener) override { return 0; }
  void removeListener(int) override {}
};

}  // namespace componentstoreeds

std::shared_ptr<ComponentStore> makeServiceComponentStore() {
  return std::make_shared<componentstoreeds::UnavailableStore>();
}

}  // namespace platform::eventkit
