#pragma once
// Stacks and spacers: a row (`HorizontalStack`) or a column (`VerticalStack`)
// of views with a fixed spacing and a cross-axis alignment, laid out once,
// when the stack is made, with constraints only.
//
//   auto row = pelmora::HorizontalStack::make(8, pelmora::HorizontalStackAlignment::center, [&] {
//     return pelmora::PlatformViewBuilder::buildBlock(icon, label, pelmora::HSpacer::make(), button);
//   });
//   row->updateSpacing(12);
//
// With spacers among the views, the views run from edge to edge and the
// spacers share the slack equally (each spacer's length is 10000 points at
// the platform's default-low priority, 250, and never below 0). Without
// spacers, the views sit centred along the axis between two layout guides of
// equal length that the stack owns. An empty stack keeps its two guides, the
// second one 10000 points long at priority 250.
//
// Every constraint here has priority 1000 and offset 0 unless named
// otherwise. The constraint a later step may change is recorded on its item
// (ConstraintRecord.hpp): the leading (top) constraint of each arranged view,
// the guides' own leading/trailing (top/bottom) and length constraints, and
// the edge the alignment pins (none for `full`). `updateSpacing` changes the
// leading (top) constraint recorded for, or else found for, each subview from
// the second on: a later builder operation that records another one for a
// view moves the change to that constraint.
//
// Nothing here changes a view's hugging or compression resistance, and a
// stack leaves its own autoresizing-mask translation alone (the builder entry
// point that places it in its superview switches it off). Adding or removing
// subviews later rearranges nothing. The views are made only through `make`.
//
// Used on the main thread.

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Platform/Geometry/Geometry.hpp"
#include "Platform/Views/LayoutConstraint.hpp"
#include "Platform/Views/View.hpp"

namespace pelmora {

/// Turns a block of view expressions into the list a stack arranges.
struct PlatformViewBuilder {
  using Views = std::vector<std::shared_ptr<platform::View>>;

  PlatformViewBuilder() = delete;

  /// The views (and lists of views) of one block, in order.
  template <class... Components>
  static Views buildBlock(Components&&... components) {
    Views views;
    (append(views, std::forward<Components>(components)), ...);
    return views;
  }
  /// An `if` without `else`: the list, or an empty one.
  static Views buildOptional(std::optional<Views> views) { return views ? std::move(*views) : Views{}; }
  /// The branch taken, unchanged.
  static Views buildEitherFirst(Views views) { return views; }
  static Views buildEitherSecond(Views views) { return views; }
  /// A loop: the lists concatenated in order.
  static Views buildArray(const std::vector<Views>& lists);

 private:
  template <std::derived_from<platform::View> V>
  static void append(Views& views, std::shared_ptr<V> view) {
    views.push_back(std::move(view));
  }
  static void append(Views& views, Views more) {
    for (auto& view : more) views.push_back(std::move(view));
  }
};

/// The block that gives a stack its views.
using PlatformViewsBlock = std::function<PlatformViewBuilder::Views()>;

enum class HorizontalStackAlignment { top, center, bottom, full };
enum class VerticalStackAlignment { leading, center, trailing, full };

/// A view that takes the free width of a horizontal stack.
class HSpacer final : public platform::View {
  struct Key {};

 public:
  /// A spacer whose two width constraints are already active.
  static std::shared_ptr<HSpacer> make();
  explicit HSpacer(Key) {}
};

/// A view that takes the free height of a vertical stack.
class VSpacer final : public platform::View {
  struct Key {};

 public:
  static std::shared_ptr<VSpacer> make();
  explicit VSpacer(Key) {}
};

class HorizontalStack final : public platform::View {
  struct Key {};

 public:
  /// Makes the stack and lays the views of `views` out in it.
  static std::shared_ptr<HorizontalStack> make(platform::CGFloat spacing, HorizontalStackAlignment alignment,
                                               const PlatformViewsBlock& views);
  HorizontalStack(Key, platform::CGFloat spacing, HorizontalStackAlignment alignment);

  platform::CGFloat spacing() const { return spacing_; }
  /// Read only while laying out: changing it later has no effect.
  HorizontalStackAlignment alignment() const { return alignment_; }
  /// Stores `spacing` and makes it the gap before every subview from the second on.
  void updateSpacing(platform::CGFloat spacing);

 private:
  friend struct StackLayoutAccess;
  std::shared_ptr<platform::LayoutGuide> leadingLayoutGuide_;
  std::shared_ptr<platform::LayoutGuide> trailingLayoutGuide_;
  platform::CGFloat spacing_;
  HorizontalStackAlignment alignment_;
};

class VerticalStack final : public platform::View {
  struct Key {};

 public:
  static std::shared_ptr<VerticalStack> make(platform::CGFloat spacing, VerticalStackAlignment alignment,
                                             const PlatformViewsBlock& views);
  VerticalStack(Key, platform::CGFloat spacing, VerticalStackAlignment alignment);

  platform::CGFloat spacing() const { return spacing_; }
  VerticalStackAlignment alignment() const { return alignment_; }
  /// Stores `spacing` and makes it the gap above every subview from the second on.
  void updateSpacing(platform::CGFloat spacing);

 private:
  friend struct StackLayoutAccess;
  std::shared_ptr<platform::LayoutGuide> topLayoutGuide_;
  std::shared_ptr<platform::LayoutGuide> bottomLayoutGuide_;
  platform::CGFloat spacing_;
  VerticalStackAlignment alignment_;
};

}  // namespace pelmora
