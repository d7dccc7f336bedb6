/*
 * Holds the page setup for printing: one shared instance, copies that can change without touching
 * it, and the area inside the margins.
 */
#include "Platform/Printing/PrintInfo.hpp"

#include <algorithm>
#include <cmath>

namespace platform {

std::shared_ptr<PrintInfo> PrintInfo::shared() {
  static const auto info = std::make_shared<PrintInfo>();  // alive for the whole process
  return info;
}

std::shared_ptr<PrintInfo> PrintInfo::copy() const { return std::make_shared<PrintInfo>(*this); }

void PrintInfo::setMargins(CGFloat left, CGFloat right, CGFloat top, CGFloat bottom) {
  leftMargin_ = left;
  rightMargin_ = right;
  topMargin_ = top;
  bottomMargin_ = bottom;
}

CGRect PrintInfo::imageablePageBounds() const {
  // NaN, infinity and values below 1 become 1: paper 100 wide with margins of 60 and 60 gives 1,
  // not -20.
  auto atLeastOne = [](CGFloat value) { return std::isfinite(value) ? std::max<CGFloat>(value, 1) : 1; };
  return CGRect(leftMargin_, bottomMargin_, atLeastOne(paperSize_.width - leftMargin_ - rightMargin_),
                atLeastOne(paperSize_.height - topMargin_ - bottomMargin_));
}

}  // namespace platform
