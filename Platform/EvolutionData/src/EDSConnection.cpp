// The connection's calls (the thread, registry and clients follow).

#include "Platform/EvolutionData/EDSConnection.hpp"

#include "Platform/Values/Error.hpp"

namespace platform::eds {

struct Connection::Impl {};

namespace {
[[noreturn]] void throwUnreachable() {
  throw Error(std::string(edsErrorDomain), 1,
              {{std::string(NSLocalizedDescriptionKey), std::string("The calendar service cannot be reached.")}});
}
}  // namespace

Connection& Connection::shared() {
  static Connection connection;
  return connection;
}

Connection::Connection() : impl_(std::make_unique<Impl>()) {}
Connection::~Connection() = default;

std::vector<SourceInfo> Connection::sources() { throwUnreachable(); }
std::optional<std::string> Connection::defaultSourceUid(ClientKind) { throwUnreachable(); }
std::string Connection::createSource(ClientKind, const std::string&, const std::string&, const std::string&) {
  throwUnreachable();
}
void Connection::modifySource(const std::string&, const std::optional<std::string>&,
                              const std::optional<std::string>&) {
  throwUnreachable();
}
void Connection::removeSource(const std::string&) { throwUnreachable(); }
bool Connection::isReadOnly(ClientKind, const std::string&) { throwUnreachable(); }
std::string Connection::calendarEmailAddress(ClientKind, const std::string&) { throwUnreachable(); }
std::vector<std::string> Connection::objectsInRange(ClientKind, const std::string&, Date, Date) {
  throwUnreachable();
}
std::vector<std::string> Connection::objectsForUid(ClientKind, const std::string&, const std::string&) {
  throwUnreachable();
}
std::vector<std::string> Connection::allObjects(ClientKind, const std::string&) { throwUnreachable(); }
std::vector<std::string> Connection::createObjects(ClientKind, const std::string&, const std::vector<std::string>&) {
  throwUnreachable();
}
void Connection::modifyObjects(ClientKind, const std::string&, const std::vector<std::string>&, ModifyScope) {
  throwUnreachable();
}
void Connection::removeObject(ClientKind, const std::string&, const std::string&, const std::string&, ModifyScope) {
  throwUnreachable();
}
std::optional<std::string> Connection::timezone(ClientKind, const std::string&, const std::string&) {
  throwUnreachable();
}
void Connection::addTimezone(ClientKind, const std::string&, const std::string&) { throwUnreachable(); }
int Connection::addListener(Listener) { throwUnreachable(); }
void Connection::removeListener(int) {}

}  // namespace platform::eds
