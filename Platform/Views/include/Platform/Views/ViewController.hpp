#pragma once
// View controllers: each manages one view, made on first use, and may hold
// child controllers. Asking for the view of a controller whose view is not
// loaded runs `loadView` (which must set one with `setView`; the controller
// made in code overrides it), then `viewDidLoad`. A `loadView` that sets no
// view makes `view()` throw `ViewError` (`noView`); while `loadView` runs,
// `view()` answers what has been set so far.
//
// A controller is the next responder of its view and passes events on to
// the view's superview (see View.hpp).
//
// Used on the main thread.

#include <cstddef>
#include <memory>
#include <vector>

#include "Platform/Events/Responder.hpp"

namespace platform {

class View;

class ViewController : public Responder {
 public:
  ViewController() = default;
  ~ViewController() override;

  /// The view, loaded when needed (see the top of this file).
  std::shared_ptr<View> view();
  void setView(const std::shared_ptr<View>& view);
  bool isViewLoaded() const { return view_ != nullptr; }
  void loadViewIfNeeded() { (void)view(); }
  /// Makes the view and sets it; sets none here.
  virtual void loadView();
  /// Told once the view is loaded; nothing here.
  virtual void viewDidLoad();

  // Children, in order. Adding a child that has a parent moves it; adding a
  // controller to itself or to one of its own descendants throws
  // `ViewError` (`hierarchyCycle`). An index past the end places it last.
  const std::vector<std::shared_ptr<ViewController>>& children() const { return children_; }
  std::shared_ptr<ViewController> parent() const { return parent_.lock(); }
  void addChild(const std::shared_ptr<ViewController>& child);
  void insertChild(const std::shared_ptr<ViewController>& child, std::size_t index);
  void removeFromParent();

 private:
  friend class View;
  std::shared_ptr<ViewController> sharedController();

  std::shared_ptr<View> view_;
  bool loading_ = false;
  std::vector<std::shared_ptr<ViewController>> children_;
  std::weak_ptr<ViewController> parent_;
};

}  // namespace platform
