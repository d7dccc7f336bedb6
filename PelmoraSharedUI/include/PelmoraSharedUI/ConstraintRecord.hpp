#pragma once
// The constraint record: for every view and layout guide, one slot per
// layout attribute holding the last constraint that a single-constraint
// builder operation (or a stack or spacer) made for that attribute of that
// item. Slots are keyed by the attribute's number: left 1 ... centerY 10;
// every other attribute shares an eleventh slot. A slot keeps its constraint
// alive (also after it is deactivated or removed) until another constraint
// replaces it; the replaced one is only forgotten, never deactivated. The
// record of an item is dropped some time after the item itself.
//
// The ten lookups answer the recorded constraint when there is one, active
// or not. Otherwise they search the item's tree: from the view (for a guide,
// its owning view; none without one) up to the topmost ancestor, then the
// constraints installed in that whole tree in pre-order (a view's own list,
// then each subview's in subview order); the first constraint that names the
// item with the attribute, as either its first or its second item, is the
// answer.
//
// Used on the main thread; nothing here is locked.

#include <memory>

#include "Platform/Views/LayoutConstraint.hpp"
#include "Platform/Views/View.hpp"

namespace pelmora {

/// The constraint recorded for `attribute` of `item`, or null.
std::shared_ptr<platform::LayoutConstraint> recordedConstraint(const platform::LayoutItem& item,
                                                               platform::LayoutAttribute attribute);
/// Records `constraint` for `attribute` of `item` (a view or a guide; other
/// items are not recorded), replacing what the slot held.
void recordConstraint(const std::shared_ptr<platform::LayoutItem>& item, platform::LayoutAttribute attribute,
                      std::shared_ptr<platform::LayoutConstraint> constraint);

/// The recorded constraint, else the first one found in the item's tree
/// (see the top of this file), else null.
std::shared_ptr<platform::LayoutConstraint> findConstraint(const platform::LayoutItem& item,
                                                           platform::LayoutAttribute attribute);

std::shared_ptr<platform::LayoutConstraint> leadingConstraint(const platform::LayoutItem& item);
std::shared_ptr<platform::LayoutConstraint> trailingConstraint(const platform::LayoutItem& item);
std::shared_ptr<platform::LayoutConstraint> leftConstraint(const platform::LayoutItem& item);
std::shared_ptr<platform::LayoutConstraint> rightConstraint(const platform::LayoutItem& item);
std::shared_ptr<platform::LayoutConstraint> topConstraint(const platform::LayoutItem& item);
std::shared_ptr<platform::LayoutConstraint> bottomConstraint(const platform::LayoutItem& item);
std::shared_ptr<platform::LayoutConstraint> centerXConstraint(const platform::LayoutItem& item);
std::shared_ptr<platform::LayoutConstraint> centerYConstraint(const platform::LayoutItem& item);
std::shared_ptr<platform::LayoutConstraint> widthConstraint(const platform::LayoutItem& item);
std::shared_ptr<platform::LayoutConstraint> heightConstraint(const platform::LayoutItem& item);

}  // namespace pelmora
