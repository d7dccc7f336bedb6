/*
 * Keeps a coder's options behind a lock; readers copy a State snapshot and then work without the
 * lock.
 */
#include "PelmoraFoundation/PropertyList/CFCoderOptions.hpp"

namespace pelmora {

CFCoderOptions::CFCoderOptions() : state_(State{std::make_shared<const platform::CodingUserInfo>(), true}) {}

CFCoderOptions::State CFCoderOptions::options() const {
  return state_.withLock([](const State& state) { return state; });
}

platform::CodingUserInfo CFCoderOptions::userInfo() const { return *options().userInfo; }

// Swaps in a new map and leaves the old one unchanged, so a snapshot taken earlier keeps the user
// info it started with.
void CFCoderOptions::setUserInfo(platform::CodingUserInfo userInfo) {
  auto shared = std::make_shared<const platform::CodingUserInfo>(std::move(userInfo));
  state_.withLock([&](State& state) { state.userInfo = std::move(shared); });
}

bool CFCoderOptions::allowExtendedTypes() const { return options().allowExtendedTypes; }

void CFCoderOptions::setAllowExtendedTypes(bool allow) {
  state_.withLock([&](State& state) { state.allowExtendedTypes = allow; });
}

}  // namespace pelmora
