#pragma once
// Platform exceptions (`platform::Exception`, raised by objects misused by
// name) turned into thrown error records, so callers can log them and go on
// instead of unwinding out of the program.
//
// The record of a caught exception: domain = the exception's name, code 0,
// user info `NSUnderlyingErrorKey` = the exception, `NSLocalizedDescriptionKey`
// = its reason (left out when it has none), "CallStackSymbols" = the frames
// captured when it was raised.

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "Platform/Values/Error.hpp"
#include "Platform/Objects/Exception.hpp"

namespace pelmora {

class PELException {
 public:
  PELException() = delete;

  /// Runs `block`. True when it ran to its end (`error` untouched); false
  /// when a platform exception was raised inside it, `error` then holding
  /// its record. Anything else thrown is not caught.
  static bool catchException(const std::function<void()>& block, std::optional<platform::Error>& error);
};

struct NSException {
  NSException() = delete;

  /// Runs `perform` and returns its result. A platform exception raised
  /// inside is thrown as its error record; any other error `perform` throws
  /// is rethrown unchanged. `perform` is not kept. (`catch` is a keyword,
  /// hence the underscore.)
  template <class Perform>
  static std::invoke_result_t<Perform&> catch_(Perform&& perform) {
    using Result = std::invoke_result_t<Perform&>;
    std::exception_ptr failure;
    std::optional<platform::Error> error;
    if constexpr (std::is_void_v<Result>) {
      bool finished = PELException::catchException([&] { run(perform, failure); }, error);
      rethrow(finished, error, failure);
    } else {
      std::optional<Result> result;
      bool finished = PELException::catchException([&] { run([&] { result.emplace(perform()); }, failure); }, error);
      rethrow(finished, error, failure);
      return std::move(*result);
    }
  }

 private:
  /// Runs `body`, keeping every error but a platform exception for later.
  template <class Body>
  static void run(Body&& body, std::exception_ptr& failure) {
    try {
      body();
    } catch (const platform::Exception&) {
      throw;
    } catch (...) {
      failure = std::current_exception();
    }
  }

  static void rethrow(bool finished, const std::optional<platform::Error>& error, const std::exception_ptr& failure) {
    if (!finished) throw *error;
    if (failure) std::rethrow_exception(failure);
  }
};

}  // namespace pelmora
