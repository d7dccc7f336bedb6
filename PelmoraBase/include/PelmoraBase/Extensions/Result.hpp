#pragma once
// A success value or a failure error. The failure type defaults to any error
// (std::exception_ptr); a `void` success type holds the empty value.

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "Platform/Concurrency/Async.hpp"

namespace pelmora {

template <class Success, class Failure = std::exception_ptr>
class Result {
 public:
  using SuccessValue = std::conditional_t<std::is_void_v<Success>, std::monostate, Success>;

  static Result success(SuccessValue value) { return Result(std::in_place_index<0>, std::move(value)); }
  static Result success()
    requires std::is_void_v<Success>
  {
    return Result(std::in_place_index<0>, std::monostate{});
  }
  static Result failure(Failure error) { return Result(std::in_place_index<1>, std::move(error)); }

  /// Runs `body`: a returned value gives success, a thrown `Failure` gives
  /// failure (any thrown error when `Failure` is std::exception_ptr).
  template <class Body>
    requires(!platform::detail::IsAsync<std::invoke_result_t<Body&>>::value)
  static Result catching(Body&& body) {
    if constexpr (std::is_same_v<Failure, std::exception_ptr>) {
      try {
        return run(std::forward<Body>(body));
      } catch (...) {
        return failure(std::current_exception());
      }
    } else {
      try {
        return run(std::forward<Body>(body));
      } catch (const Failure& error) {
        return failure(error);
      }
    }
  }

  /// The asynchronous form: awaits the body's `Async` result. Name the call,
  /// then await it (see `platform::AsyncCall`):
  ///   auto call = Result<int>::catching([url]() -> platform::Async<int> { ... });
  ///   Result<int> result = co_await call;
  template <class Body>
    requires platform::detail::IsAsync<std::invoke_result_t<Body&>>::value
  static platform::AsyncCallOf<Result> catching(Body body) {
    return platform::AsyncCallOf<Result>(catchingAsync(std::move(body)));
  }

  bool isSuccess() const noexcept { return storage_.index() == 0; }
  bool isFailure() const noexcept { return storage_.index() == 1; }

  const SuccessValue& successValue() const { return std::get<0>(storage_); }
  const Failure& failureError() const { return std::get<1>(storage_); }

  /// The success value, or throws the failure.
  SuccessValue get() const {
    if (isSuccess()) return std::get<0>(storage_);
    if constexpr (std::is_same_v<Failure, std::exception_ptr>) {
      std::rethrow_exception(std::get<1>(storage_));
    } else {
      throw std::get<1>(storage_);
    }
  }

  template <class Operation>
  const Result& onSuccess(Operation&& operation) const {
    if (isSuccess()) std::forward<Operation>(operation)(std::get<0>(storage_));
    return *this;
  }
  template <class Operation>
  const Result& onFailure(Operation&& operation) const {
    if (isFailure()) std::forward<Operation>(operation)(std::get<1>(storage_));
    return *this;
  }

  /// A success becomes the failure `operation(value)`; a failure stays.
  template <class Operation>
  void unconditionallyFail(Operation&& operation) {
    if (isSuccess()) *this = failure(std::forward<Operation>(operation)(std::get<0>(storage_)));
  }
  /// A failure becomes the success `operation(error)`; a success stays.
  template <class Operation>
  void unconditionallySucceed(Operation&& operation) {
    if (isFailure()) *this = success(std::forward<Operation>(operation)(std::get<1>(storage_)));
  }

 private:
  template <class Body>
  static platform::Async<Result> catchingAsync(Body body) {
    if constexpr (std::is_same_v<Failure, std::exception_ptr>) {
      std::exception_ptr caught;
      try {
        Result result = co_await runAsync(body);
        co_return result;
      } catch (...) {
        caught = std::current_exception();
      }
      co_return failure(caught);
    } else {
      std::optional<Failure> caught;
      try {
        Result result = co_await runAsync(body);
        co_return result;
      } catch (const Failure& error) {
        caught.emplace(error);
      }
      co_return failure(std::move(*caught));
    }
  }

  template <class Body>
  static platform::Async<Result> runAsync(Body& body) {
    if constexpr (std::is_void_v<Success>) {
      co_await body();
      co_return success();
    } else {
      co_return success(co_await body());
    }
  }

  template <class Body>
  static Result run(Body&& body) {
    if constexpr (std::is_void_v<Success>) {
      std::forward<Body>(body)();
      return success();
    } else {
      return success(std::forward<Body>(body)());
    }
  }
  template <std::size_t I, class V>
  Result(std::in_place_index_t<I> index, V&& value) : storage_(index, std::forward<V>(value)) {}

  std::variant<SuccessValue, Failure> storage_;
};

}  // namespace pelmora
