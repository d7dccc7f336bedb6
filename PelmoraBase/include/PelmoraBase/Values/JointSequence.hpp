#pragma once
// A sequence over a fixed list of elements followed by a list produced on
// demand: the fall-back runs at most once, and only when the first list is
// used up. The sequence is its own iterator; a copy made before the fall-back
// ran holds the closure and calls it again on its own.

#include <cstddef>
#include <functional>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

namespace pelmora {

template <class Element>
class JointSequence {
 public:
  using Fallback = std::function<std::vector<Element>()>;

  JointSequence(std::vector<Element> elements, Fallback fallback)
      : elements_(std::move(elements)), remaining_(std::move(fallback)) {
    if (!*remaining_) remaining_.reset();
  }

  /// The next element, or absent at the end.
  std::optional<Element> next() {
    if (position_ < elements_.size()) return elements_[position_++];
    if (!remaining_) return std::nullopt;
    Fallback fallback = std::move(*remaining_);
    remaining_.reset();
    elements_ = fallback();
    position_ = 0;
    if (elements_.empty()) return std::nullopt;
    position_ = 1;
    return elements_[0];
  }

  /// Iterating walks a copy of the sequence.
  class Iterator {
   public:
    using value_type = Element;
    using difference_type = std::ptrdiff_t;

    const Element& operator*() const { return *current_; }
    Iterator& operator++() {
      current_ = sequence_.next();
      return *this;
    }
    void operator++(int) { ++*this; }
    friend bool operator==(const Iterator& it, std::default_sentinel_t) { return !it.current_; }

   private:
    friend class JointSequence;
    explicit Iterator(JointSequence sequence) : sequence_(std::move(sequence)), current_(sequence_.next()) {}
    JointSequence sequence_;
    std::optional<Element> current_;
  };

  Iterator begin() const { return Iterator(*this); }
  std::default_sentinel_t end() const { return {}; }

 private:
  std::vector<Element> elements_;
  std::size_t position_ = 0;
  std::optional<Fallback> remaining_;
};

}  // namespace pelmora
