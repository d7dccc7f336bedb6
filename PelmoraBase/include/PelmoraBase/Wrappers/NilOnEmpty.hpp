#pragma once
// An optional string that reads as absent when it holds the empty string.
// Writes are stored unchanged.

#include <optional>
#include <string>
#include <utility>

namespace pelmora {

/// `Text` is std::string or std::string_view.
template <class Text = std::string>
struct NilOnEmpty {
  std::optional<Text> value;

  NilOnEmpty() = default;
  NilOnEmpty(std::optional<Text> text) : value(std::move(text)) {}
  /// A literal is stored as present, even when it is empty.
  NilOnEmpty(const char* literal) : value(Text(literal)) {}

  std::optional<Text> wrappedValue() const {
    if (!value || value->empty()) return std::nullopt;
    return value;
  }
  void setWrappedValue(std::optional<Text> text) { value = std::move(text); }

  /// Starts from the read result (absent for an empty string) and stores the
  /// changed optional unchanged.
  template <class Body>
  decltype(auto) modifyWrappedValue(Body&& body) {
    std::optional<Text> current = wrappedValue();
    struct StoreOnExit {
      NilOnEmpty& owner;
      std::optional<Text>& current;
      ~StoreOnExit() { owner.value = std::move(current); }
    } guard{*this, current};
    return std::forward<Body>(body)(current);
  }
};

}  // namespace pelmora
