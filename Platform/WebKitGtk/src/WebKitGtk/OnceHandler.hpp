#pragma once
// The completion handlers a WebKitGTK view gives its delegates: the first
// call answers, a second raises `WebKitError`
// ("NSInternalInconsistencyException"), as the headless engine's do.
//
// Main thread only. Private to the WebKitGTK engine.

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "Platform/WebKit/UserContentController.hpp"

namespace platform::webkitgtk {

/// A handler named `name` for a delegate: its first call runs `answer`, a
/// second raises. Dropped uncalled, `fallback` (when given) answers.
template <class... Args>
std::function<void(Args...)> onceHandler(std::string name, std::type_identity_t<std::function<void(Args...)>> answer,
                                         std::function<void()> fallback = {}) {
  struct State {
    std::function<void(Args...)> answer;
    std::function<void()> fallback;
    bool called = false;
    ~State() {
      if (!called && fallback) fallback();
    }
  };
  // Made in place: a copy's end would answer.
  auto state = std::make_shared<State>();
  state->answer = std::move(answer);
  state->fallback = std::move(fallback);
  return [state, name = std::move(name)](Args... arguments) {
    if (state->called) {
      throw WebKitError("NSInternalInconsistencyException",
                        "Completion handler passed to " + name + " was called more than once");
    }
    state->called = true;
    state->fallback = nullptr;
    // What the answer holds (WebKit's request) goes with it.
    auto answer = std::move(state->answer);
    state->answer = nullptr;
    answer(std::forward<Args>(arguments)...);
  };
}

}  // namespace platform::webkitgtk
