#pragma once
// The error the view layer raises for a request it cannot carry out: an edit
// that would make a view, layer or view controller its own ancestor, a
// position relative to a view that is not a subview, coordinates converted
// or constraints activated between views that share no tree, a constraint
// that cannot be made, a tracking area added to two views, a view controller
// whose `loadView` set no view, or a layer transaction committed without
// having begun. Nothing is changed when it is thrown.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace platform {

class ViewError : public std::logic_error {
 public:
  enum class Kind : std::uint8_t {
    /// A view, layer or controller would become its own ancestor.
    hierarchyCycle,
    /// A view named as a sibling or as a member is not where the call needs it.
    notInHierarchy,
    /// Two views (or their layout items) lie in no common view tree.
    noCommonAncestor,
    /// Two views lie in different windows.
    differentWindows,
    /// The attributes, items or values of a constraint do not make one.
    invalidConstraint,
    /// A tracking area already belongs to another view.
    trackingAreaInUse,
    /// A view controller's `loadView` left it without a view.
    noView,
    /// `Transaction::commit` without a matching `begin`.
    unbalancedTransaction,
  };

  ViewError(Kind kind, const std::string& message) : std::logic_error(message), kind_(kind) {}

  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

}  // namespace platform
