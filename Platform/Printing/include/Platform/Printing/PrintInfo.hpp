#pragma once
// Print information: the printer, paper and margins a print operation uses.
// The application's shared information names the system's default printer
// (chosen when a job is sent, so a default changed meanwhile is followed);
// operations work on a copy, so changing it leaves the shared one as it was.
//
//   auto info = platform::PrintInfo::shared()->copy();
//   info->setPrinter(*platform::Printer::printerWithName("Office"));
//
// Lengths are in points (72 to the inch). Main actor.

#include <memory>
#include <optional>

#include "Platform/Geometry/Geometry.hpp"
#include "Platform/Printing/Printer.hpp"

namespace platform {

class PrintInfo {
 public:
  PrintInfo() = default;

  /// The application's shared print information.
  static std::shared_ptr<PrintInfo> shared();
  /// A new information with this one's values.
  std::shared_ptr<PrintInfo> copy() const;

  /// The chosen printer; none: the system's default printer.
  const std::optional<Printer>& printer() const { return printer_; }
  void setPrinter(Printer printer) { printer_ = std::move(printer); }

  /// The paper (US Letter, 612 × 792, at first).
  CGSize paperSize() const { return paperSize_; }
  void setPaperSize(CGSize size) { paperSize_ = size; }
  /// Margins (72 left and right, 90 top and bottom, at first).
  CGFloat leftMargin() const { return leftMargin_; }
  CGFloat rightMargin() const { return rightMargin_; }
  CGFloat topMargin() const { return topMargin_; }
  CGFloat bottomMargin() const { return bottomMargin_; }
  void setMargins(CGFloat left, CGFloat right, CGFloat top, CGFloat bottom);
  /// The paper less its margins, from the bottom left (at least 1 × 1).
  CGRect imageablePageBounds() const;

 private:
  std::optional<Printer> printer_;
  CGSize paperSize_{612, 792};
  CGFloat leftMargin_ = 72;
  CGFloat rightMargin_ = 72;
  CGFloat topMargin_ = 90;
  CGFloat bottomMargin_ = 90;
};

}  // namespace platform
