#include "Platform/Views/ViewObserver.hpp"

#include "Platform/Views/NativeWidgetView.hpp"

namespace platform {

namespace {

/// Keeps the installed observer alive; `current_` is its plain pointer,
/// which views read on every change.
std::shared_ptr<ViewObserver>& installedViewObserver() {
  static auto* installed = new std::shared_ptr<ViewObserver>;  // alive for the whole process
  return *installed;
}

}  // namespace

void ViewObserver::install(std::shared_ptr<ViewObserver> observer) {
  current_ = observer.get();
  installedViewObserver() = std::move(observer);
}

void NativeWidgetView::nativeWidgetDidChange() {
  if (auto* observer = ViewObserver::current()) observer->nativeWidgetDidChange(*this);
}

}  // namespace platform
