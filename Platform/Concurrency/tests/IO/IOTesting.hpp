#pragma once
// Helpers for the I/O tests: child processes started with posix_spawn, and
// bytes from text.

#include <spawn.h>
#include <sys/types.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "Platform/IO/IOError.hpp"

extern char** environ;

namespace platform::io::testing {

inline std::span<const std::byte> bytesOf(std::string_view text) { return std::as_bytes(std::span(text)); }

/// Starts `/bin/sh -c script`; `standardInput` / `standardOutput` (when >= 0)
/// become its descriptors 0 / 1.
inline pid_t spawnShell(const std::string& script, int standardInput = -1, int standardOutput = -1) {
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (standardInput >= 0) ::posix_spawn_file_actions_adddup2(&actions, standardInput, 0);
  if (standardOutput >= 0) ::posix_spawn_file_actions_adddup2(&actions, standardOutput, 1);
  std::string shell = "/bin/sh";
  std::string dashC = "-c";
  std::string body = script;
  char* argv[] = {shell.data(), dashC.data(), body.data(), nullptr};
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw IOError(error, "posix_spawn");
  return pid;
}

}  // namespace platform::io::testing
