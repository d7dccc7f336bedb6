/*
 * Implements an exception whose name, optional reason and call stack sit in one immutable State
 * shared by its copies. The stack is taken in the constructor, so it shows where the object was
 * made, even if it is thrown later. The same object also answers as an error with a domain, code
 * and user info.
 */
#include "Platform/Objects/Exception.hpp"

#include <execinfo.h>

#include <cstdlib>

namespace platform {

namespace {

std::vector<std::string> captureCallStack() {
  constexpr int maxFrames = 128;
  void* frames[maxFrames];
  int count = ::backtrace(frames, maxFrames);
  std::vector<std::string> symbols;
  // The strings live inside the single block that backtrace_symbols allocates, so they are copied
  // first and only the outer pointer is freed.
  if (char** names = ::backtrace_symbols(frames, count)) {
    symbols.assign(names, names + count);
    std::free(names);  // NOLINT: allocated by backtrace_symbols
  }
  if (symbols.empty()) symbols.emplace_back("<no call stack>");
  return symbols;
}

}  // namespace

struct Exception::State {
  std::string name;
  std::optional<std::string> reason;
  std::vector<std::string> callStackSymbols;
};

Exception::Exception(std::string name, std::optional<std::string> reason)
    : state_(std::make_shared<const State>(State{std::move(name), std::move(reason), captureCallStack()})) {}

void Exception::raise(std::string name, std::string reason) { throw Exception(std::move(name), std::move(reason)); }

const std::string& Exception::name() const noexcept { return state_->name; }
const std::optional<std::string>& Exception::reason() const noexcept { return state_->reason; }
const std::vector<std::string>& Exception::callStackSymbols() const noexcept { return state_->callStackSymbols; }

const char* Exception::what() const noexcept {
  return state_->reason ? state_->reason->c_str() : state_->name.c_str();
}

std::string Exception::errorDomain() const { return state_->name; }
std::int64_t Exception::errorCode() const { return 0; }

UserInfo Exception::errorUserInfo() const {
  UserInfo info;
  info.set(std::string(NSUnderlyingErrorKey), *this);
  // Without a reason the description key stays absent, whereas what() falls back to the name.
  if (state_->reason) info.set(std::string(NSLocalizedDescriptionKey), *state_->reason);
  info.set(std::string(callStackSymbolsErrorKey), state_->callStackSymbols);
  return info;
}

}  // namespace platform
