#pragma once
// What the safe-storage sources share inside the library: the log domain,
// elapsed milliseconds and the worker's state.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "PelmoraLog/Log/Logger.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Security/SecretBytes.hpp"
#include "TovelRuntimeCore/Runtime/LogDomains.hpp"
#include "TovelRuntimeCore/SafeStorage/SafeStorage.hpp"

namespace tovel::safestorage {

inline constexpr auto& logDomain = pelmora::Log::Domains::app;

/// Seconds of system uptime (the continuous clock).
inline double uptimeNow() {
  return std::chrono::duration<double>(platform::ContinuousClock::now().time_since_epoch()).count();
}

/// Whole milliseconds since `since`, truncated toward zero, in decimal.
inline std::string durationSince(double since) {
  return std::to_string(static_cast<long long>((uptimeNow() - since) * 1000.0));
}

struct CachedSafeStorageEncryptionKey {
  std::string cacheKey;
  platform::SecretBytes key;
};

/// The process's environment (absent until first use) and key cache; used
/// on the worker only.
struct SharedState {
  std::optional<SafeStorageEnvironment> environment;
  std::optional<CachedSafeStorageEncryptionKey> cache;
};
SharedState& sharedState();

/// Fills `buffer` from the secure random source; 0 on success, else the
/// source's status.
std::int32_t fillRandom(std::uint8_t* buffer, std::size_t count);

}  // namespace tovel::safestorage
