#pragma once
// Builders that turn the pieces of a declarative list (single values, optional
// values, sequences, optional parts, branches, loops) into one array,
// dictionary or set. `build(pieces...)` takes each piece through
// `buildExpression` and joins the parts with `buildBlock`.

#include <concepts>
#include <optional>
#include <ranges>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace pelmora {

namespace detail {

/// The part made of one piece of an array or set builder: an element, an
/// optional element (absent adds nothing) or a sequence of elements.
template <class Part, class Element, class Piece>
Part elementsOf(Piece&& piece) {
  using P = std::remove_cvref_t<Piece>;
  if constexpr (std::convertible_to<Piece, Element>) {
    return Part{Element(std::forward<Piece>(piece))};
  } else if constexpr (std::convertible_to<Piece, std::optional<Element>>) {
    std::optional<Element> value = std::forward<Piece>(piece);
    return value ? Part{std::move(*value)} : Part{};
  } else {
    static_assert(std::ranges::input_range<P>, "a piece is an element, an optional element or a sequence");
    return Part(std::ranges::begin(piece), std::ranges::end(piece));
  }
}

}  // namespace detail

template <class Element>
struct ArrayBuilder {
  using Part = std::vector<Element>;

  /// One element, an optional element (absent adds nothing) or a sequence of elements.
  template <class Piece>
  static Part buildExpression(Piece&& piece) {
    return detail::elementsOf<Part, Element>(std::forward<Piece>(piece));
  }
  static Part buildOptional(std::optional<Part> part) { return part ? std::move(*part) : Part{}; }
  static Part buildEither(Part part) { return part; }
  static Part buildArray(std::vector<Part> parts) {
    Part out;
    for (auto& part : parts) out.insert(out.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    return out;
  }
  template <class... Parts>
  static Part buildBlock(Parts&&... parts) {
    Part out;
    (out.insert(out.end(), std::ranges::begin(parts), std::ranges::end(parts)), ...);
    return out;
  }
  template <class... Pieces>
  static Part build(Pieces&&... pieces) {
    return buildBlock(buildExpression(std::forward<Pieces>(pieces))...);
  }
};

template <class Key, class Value>
struct DictBuilder {
  using Part = std::unordered_map<Key, Value>;

  /// A (key, value) pair, a (key, optional value) pair (absent adds nothing)
  /// or a sequence of pairs, where a later pair for a key wins.
  template <class Piece>
  static Part buildExpression(Piece&& piece) {
    using P = std::remove_cvref_t<Piece>;
    Part out;
    if constexpr (requires { piece.first; piece.second; } &&
                  !std::ranges::input_range<P>) {
      if constexpr (std::convertible_to<decltype(piece.second), Value>) {
        out.insert_or_assign(Key(piece.first), Value(piece.second));
      } else {
        if (piece.second) out.insert_or_assign(Key(piece.first), Value(*piece.second));
      }
    } else {
      for (auto&& [key, value] : piece) out.insert_or_assign(Key(key), Value(value));
    }
    return out;
  }
  static Part buildOptional(std::optional<Part> part) { return part ? std::move(*part) : Part{}; }
  static Part buildEither(Part part) { return part; }
  /// Merged in order; a later dictionary wins on a key conflict.
  static Part buildArray(std::vector<Part> parts) {
    Part out;
    for (auto& part : parts) merge(out, part);
    return out;
  }
  template <class... Parts>
  static Part buildBlock(Parts&&... parts) {
    Part out;
    (merge(out, parts), ...);
    return out;
  }
  template <class... Pieces>
  static Part build(Pieces&&... pieces) {
    return buildBlock(buildExpression(std::forward<Pieces>(pieces))...);
  }

 private:
  static void merge(Part& into, const Part& from) {
    for (const auto& [key, value] : from) into.insert_or_assign(key, value);
  }
};

template <class Element>
struct SetBuilder {
  using Part = std::unordered_set<Element>;

  template <class Piece>
  static Part buildExpression(Piece&& piece) {
    return detail::elementsOf<Part, Element>(std::forward<Piece>(piece));
  }
  static Part buildOptional(std::optional<Part> part) { return part ? std::move(*part) : Part{}; }
  static Part buildEither(Part part) { return part; }
  static Part buildArray(std::vector<Part> parts) {
    Part out;
    for (auto& part : parts) out.insert(part.begin(), part.end());
    return out;
  }
  template <class... Parts>
  static Part buildBlock(Parts&&... parts) {
    Part out;
    (out.insert(std::ranges::begin(parts), std::ranges::end(parts)), ...);
    return out;
  }
  template <class... Pieces>
  static Part build(Pieces&&... pieces) {
    return buildBlock(buildExpression(std::forward<Pieces>(pieces))...);
  }
};

}  // namespace pelmora
