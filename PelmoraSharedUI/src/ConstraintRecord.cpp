/*
 * Remembers, for each view or layout guide, the last constraint recorded per attribute slot, and
 * finds constraints again by item and attribute. recordConstraint writes to one process-wide table
 * keyed by the item's address. findConstraint asks that table first and searches the view tree
 * only when the slot is empty; what the search finds is returned without being recorded, so the
 * next lookup searches again. The named lookups at the end fix the attribute and go through
 * findConstraint. The table has no lock, so callers must keep to one thread.
 */
#include "PelmoraSharedUI/ConstraintRecord.hpp"

#include <array>
#include <cstddef>
#include <unordered_map>


namespace pelmora {
namespace {

using platform::LayoutAttribute;
using platform::LayoutConstraint;
using platform::LayoutItem;

/// Slots 0 ... 9 for left ... centerY; slot 10 for every other attribute.
constexpr std::size_t kSlotCount = 11;

// The slot is the attribute's number minus one, so number 1 gives slot 0 and number 10 gives slot
// 9. Attributes outside the range share slot 10, where a record for one replaces the record for
// another.
std::size_t slotOf(LayoutAttribute attribute) {
  const auto number = static_cast<std::int64_t>(attribute);
  if (number >= static_cast<std::int64_t>(LayoutAttribute::left) &&
      number <= static_cast<std::int64_t>(LayoutAttribute::centerY)) {
    return static_cast<std::size_t>(number - 1);
  }
  return kSlotCount - 1;
}

/// The record of one item. The item is held weakly so that an entry left by
/// an item that is gone (whose address a new item may take) is recognised.
struct ItemRecord {
  std::weak_ptr<LayoutItem> item;
  // These are strong references: a recorded constraint lives at least until its slot is
  // overwritten or the entry is erased.
  std::array<std::shared_ptr<LayoutConstraint>, kSlotCount> slots;
};

class RecordTable {
 public:
  static RecordTable& shared() {
    static RecordTable table;
    return table;
  }

  // An entry whose item is gone is erased here, so a new item at a reused address does not get the
  // old item's constraints. The returned pointer survives later insertions, but not the erasure of
  // its entry.
  ItemRecord* find(const LayoutItem& item) {
    auto found = records_.find(&item);
    if (found == records_.end()) return nullptr;
    if (found->second.item.expired()) {
      records_.erase(found);
      return nullptr;
    }
    return &found->second;
  }

  ItemRecord& findOrMake(const std::shared_ptr<LayoutItem>& item) {
    if (ItemRecord* existing = find(*item)) return *existing;
    // The sweep has to come before the insertion: a record just made has an empty weak pointer,
    // counts as expired and would be erased.
    dropRecordsOfItemsThatAreGone();
    ItemRecord& record = records_[item.get()];
    record.item = item;
    return record;
  }

 private:
  /// Sweeps when the table has doubled since the last sweep, so that
  /// records of released items do not pile up.
  void dropRecordsOfItemsThatAreGone() {
    if (records_.size() < sweepAt_) return;
    std::erase_if(records_, [](const auto& entry) { return entry.second.item.expired(); });
    // With 100 records left, the next sweep waits for 200; with 20 left, it waits for the minimum
    // of 64.
    sweepAt_ = std::max<std::size_t>(64, records_.size() * 2);
  }

  std::unordered_map<const LayoutItem*, ItemRecord> records_;
  std::size_t sweepAt_ = 64;
};

// Items are compared by address and either side counts, so a constraint made on another item
// matches too when this item is its second one.
bool names(const LayoutConstraint& constraint, const LayoutItem& item, LayoutAttribute attribute) {
  if (constraint.firstAttribute() == attribute && constraint.firstItem().get() == &item) return true;
  return constraint.secondAttribute() == attribute && constraint.secondItem().get() == &item;
}

/// The first constraint of `view`'s tree, in pre-order, that names the item
/// with the attribute.
std::shared_ptr<LayoutConstraint> searchTree(const platform::View& view, const LayoutItem& item,
                                             LayoutAttribute attribute) {
  for (const auto& constraint : view.constraints()) {
    if (names(*constraint, item, attribute)) return constraint;
  }
  for (const auto& subview : view.subviews()) {
    if (auto found = searchTree(*subview, item, attribute)) return found;
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<LayoutConstraint> recordedConstraint(const LayoutItem& item, LayoutAttribute attribute) {
  ItemRecord* record = RecordTable::shared().find(item);
  return record ? record->slots[slotOf(attribute)] : nullptr;
}

void recordConstraint(const std::shared_ptr<LayoutItem>& item, LayoutAttribute attribute,
                      std::shared_ptr<LayoutConstraint> constraint) {
  if (!item) return;
  if (!dynamic_cast<const platform::View*>(item.get()) && !dynamic_cast<const platform::LayoutGuide*>(item.get())) {
    return;
  }
  // A null constraint empties the slot, after which findConstraint falls back to the tree search.
  std::shared_ptr<LayoutConstraint>& slot = RecordTable::shared().findOrMake(item).slots[slotOf(attribute)];
  if (slot != constraint) {
    slot.reset();
    slot = std::move(constraint);
  }
}

std::shared_ptr<LayoutConstraint> findConstraint(const LayoutItem& item, LayoutAttribute attribute) {
  // The recorded constraint wins without a check that it is active or still part of the view tree.
  if (auto recorded = recordedConstraint(item, attribute)) return recorded;

  std::shared_ptr<platform::View> start;
  if (const auto* view = dynamic_cast<const platform::View*>(&item)) {
    start = view->owningViewForLayout();
  } else if (const auto* guide = dynamic_cast<const platform::LayoutGuide*>(&item)) {
    start = guide->owningView();
  }
  // The search starts at the topmost superview because a constraint naming the item may be held by
  // an ancestor or by a view elsewhere in the tree.
  if (!start) return nullptr;
  while (auto superview = start->superview()) start = std::move(superview);
  return searchTree(*start, item, attribute);
}

std::shared_ptr<LayoutConstraint> leadingConstraint(const LayoutItem& item) {
  return findConstraint(item, LayoutAttribute::leading);
}
std::shared_ptr<LayoutConstraint> trailingConstraint(const LayoutItem& item) {
  return findConstraint(item, LayoutAttribute::trailing);
}
std::shared_ptr<LayoutConstraint> leftConstraint(const LayoutItem& item) {
  return findConstraint(item, LayoutAttribute::left);
}
std::shared_ptr<LayoutConstraint> rightConstraint(const LayoutItem& item) {
  return findConstraint(item, LayoutAttribute::right);
}
std::shared_ptr<LayoutConstraint> topConstraint(const LayoutItem& item) {
  return findConstraint(item, LayoutAttribute::top);
}
std::shared_ptr<LayoutConstraint> bottomConstraint(const LayoutItem& item) {
  return findConstraint(item, LayoutAttribute::bottom);
}
std::shared_ptr<LayoutConstraint> centerXConstraint(const LayoutItem& item) {
  return findConstraint(item, LayoutAttribute::centerX);
}
std::shared_ptr<LayoutConstraint> centerYConstraint(const LayoutItem& item) {
  return findConstraint(item, LayoutAttribute::centerY);
}
std::shared_ptr<LayoutConstraint> widthConstraint(const LayoutItem& item) {
  return findConstraint(item, LayoutAttribute::width);
}
std::shared_ptr<LayoutConstraint> heightConstraint(const LayoutItem& item) {
  return findConstraint(item, LayoutAttribute::height);
}

}  // namespace pelmora
