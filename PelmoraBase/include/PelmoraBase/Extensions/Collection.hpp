#pragma once
// Sequence and collection operations.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <ranges>
#include <source_location>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Platform/Fatal.hpp"

namespace pelmora {

/// Transforms the elements in order, skips absent results and returns the
/// first present result that `predicate` accepts. Elements after it are not
/// transformed.
template <std::ranges::input_range R, class Transform, class Predicate>
auto firstNonNil(R&& sequence, Transform&& transform, Predicate&& predicate)
    -> std::invoke_result_t<Transform&, std::ranges::range_reference_t<R>> {
  for (auto&& element : sequence) {
    auto result = transform(std::forward<decltype(element)>(element));
    if (result && predicate(*result)) return result;
  }
  return std::nullopt;
}

/// Absent when `collection` is empty, otherwise the collection.
template <class C>
std::optional<std::remove_cvref_t<C>> nilOnEmpty(C&& collection) {
  if (std::ranges::empty(collection)) return std::nullopt;
  return std::forward<C>(collection);
}

/// The last `n` elements: all of them when n is at least the count, none when
/// n is 0 or negative.
template <std::ranges::forward_range C>
auto last(C& collection, std::ptrdiff_t n) {
  auto begin = std::ranges::begin(collection);
  auto end = std::ranges::end(collection);
  const auto count = std::ranges::distance(begin, end);
  const auto kept = n <= 0 ? 0 : (n < count ? n : count);
  return std::ranges::subrange(std::ranges::next(begin, count - kept), end);
}

/// Cuts `collection` into consecutive chunks of ceil(count / n) elements (at
/// least `minPerChunk` when given); the last chunk holds what is left. So 10
/// elements in 6 give 5 chunks of 2. `n` of 0 or less stops the process.
template <std::ranges::forward_range C>
auto chunked(C& collection, std::ptrdiff_t n, std::optional<std::ptrdiff_t> minPerChunk = std::nullopt,
             std::source_location where = std::source_location::current()) {
  using Chunk = std::ranges::subrange<std::ranges::iterator_t<C>>;
  if (n <= 0) platform::fatalError("The number of chunks must be greater than 0", where);
  std::vector<Chunk> chunks;
  const auto count = static_cast<std::ptrdiff_t>(std::ranges::distance(collection));
  if (count == 0) return chunks;
  // Integer ceiling: a float quotient loses precision above 2^24 elements.
  std::ptrdiff_t size = count / n + (count % n != 0 ? 1 : 0);
  if (minPerChunk && size < *minPerChunk) size = *minPerChunk;
  auto begin = std::ranges::begin(collection);
  const auto end = std::ranges::end(collection);
  while (begin != end) {
    auto next = std::ranges::next(begin, size, end);
    chunks.emplace_back(begin, next);
    begin = next;
  }
  return chunks;
}

/// The element at `index` when 0 <= index < size, otherwise absent.
template <std::ranges::random_access_range C>
auto elementAt(const C& collection, std::ptrdiff_t index)
    -> std::optional<std::ranges::range_value_t<C>> {
  if (index < 0 || index >= static_cast<std::ptrdiff_t>(std::ranges::size(collection))) return std::nullopt;
  return std::ranges::begin(collection)[index];
}

/// Removes and returns the first element; absent (and nothing removed) when empty.
template <class C>
  requires requires(C& c) {
    c.erase(c.begin());
    c.front();
  }
std::optional<typename C::value_type> popFirst(C& collection) {
  if (collection.empty()) return std::nullopt;
  std::optional<typename C::value_type> first(std::move(collection.front()));
  collection.erase(collection.begin());
  return first;
}

namespace detail {
template <class T>
struct IsBasicString : std::false_type {};
template <class Ch, class Tr, class A>
struct IsBasicString<std::basic_string<Ch, Tr, A>> : std::true_type {};

template <class C>
concept AppendableCollection = !IsBasicString<C>::value && requires(C& c, const typename C::value_type& e) {
  c.push_back(e);
};
template <class S>
concept InsertableSet = requires(S& s, const typename S::key_type& e) {
  typename S::key_type;
  s.insert(e);
} && std::same_as<typename S::key_type, typename S::value_type>;
}  // namespace detail

/// `collection + element` and `collection += element` (append), `set += element`
/// (insert). Bring them in with `using namespace pelmora::operators;`.
namespace operators {

template <detail::AppendableCollection C>
C operator+(C collection, const typename C::value_type& element) {
  collection.push_back(element);
  return collection;
}

template <detail::AppendableCollection C>
C& operator+=(C& collection, const typename C::value_type& element) {
  collection.push_back(element);
  return collection;
}

template <detail::InsertableSet S>
S& operator+=(S& set, const typename S::key_type& element) {
  set.insert(element);
  return set;
}

}  // namespace operators
}  // namespace pelmora
