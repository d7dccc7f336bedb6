// PLACEHOLDER (store)
#include "TovelRuntimeCore/AppHost/HostStoreUpdateChecker.hpp"

namespace tovel {

void HostStoreUpdateChecker::checkOnLaunch() {}

}  // namespace tovel
