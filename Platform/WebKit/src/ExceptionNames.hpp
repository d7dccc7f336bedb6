#pragma once
// The names of the engine's exceptions that its errors carry.

namespace platform {

inline constexpr const char* webKitInvalidArgument = "NSInvalidArgumentException";
inline constexpr const char* webKitInternalInconsistency = "NSInternalInconsistencyException";

}  // namespace platform
