#pragma once
// Named notifications: a registration gives a token and receives every post
// of its name as a call of its handler on the queue it chose.
//
//   int token = 0;
//   std::uint32_t status = notifyRegisterDispatch("com.example.changed", token,
//                                                 DispatchQueue::main(), [](int) { reload(); });
//   ...
//   notifyCancel(token);
//
// Status codes follow the system's: 0 for success, 1 for an invalid name, 2
// for an unknown token. Posts reach the registrations of this process; no
// other process posts to them. A handler whose registration was cancelled
// before it ran on its queue is not called.

#include <cstdint>
#include <functional>
#include <string_view>

#include "Platform/Concurrency/DispatchQueue.hpp"

namespace platform {

inline constexpr std::uint32_t NOTIFY_STATUS_OK = 0;
inline constexpr std::uint32_t NOTIFY_STATUS_INVALID_NAME = 1;
inline constexpr std::uint32_t NOTIFY_STATUS_INVALID_TOKEN = 2;

/// Registers `handler` (called with the token) for posts of `name`, on
/// `queue`; sets `token` on success. An empty name is invalid.
std::uint32_t notifyRegisterDispatch(std::string_view name, int& token, DispatchQueue queue,
                                     std::function<void(int)> handler);

/// Ends the registration of `token`.
std::uint32_t notifyCancel(int token);

/// Delivers a post of `name` to each of its registrations. An empty name is
/// invalid.
std::uint32_t notifyPost(std::string_view name);

}  // namespace platform
