#pragma once
// The general pasteboard on the X clipboard (GTK's CLIPBOARD selection).
//
// Writing takes the clipboard and offers the items' types as targets: text
// under GTK's text targets (UTF8_STRING first), "public.png" as image/png,
// "public.tiff" as image/tiff, the file URLs of every item as one
// text/uri-list, and any other type under its MIME type ("public.html" as
// text/html) or, when it has none, under its own name (a property list such
// as "NSFilenamesPboardType" as its XML text under that name). While we own
// the clipboard, reads answer our own items.
//
// Reading another owner's clipboard asks for its targets and their data
// asynchronously and turns the main loop until every answer came or the
// read limit passed; an owner that does not answer within the limit reads
// as an empty pasteboard. The change count grows with each of our writes
// and whenever another program takes the clipboard. Main thread only.

#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Pasteboard/Pasteboard.hpp"

namespace platform::gtk {

/// The X target (MIME type or our own name) a pasteboard type travels under;
/// text travels under GTK's text targets instead.
std::string clipboardTargetForType(const PasteboardType& type);
/// The pasteboard type of X target `target`; nothing for the selection's own
/// targets (TARGETS, TIMESTAMP, ...) and the text targets.
std::optional<PasteboardType> pasteboardTypeForTarget(std::string_view target);

class GtkPasteboard final : public Pasteboard {
 public:
  static constexpr std::chrono::milliseconds defaultReadLimit{2000};

  explicit GtkPasteboard(GtkClipboard* clipboard);
  ~GtkPasteboard() override;
  GtkPasteboard(const GtkPasteboard&) = delete;
  GtkPasteboard& operator=(const GtkPasteboard&) = delete;

  std::optional<std::vector<PasteboardItemRef>> pasteboardItems() const override;
  std::int64_t clearContents() override;
  bool writeObjects(const std::vector<PasteboardItemRef>& items) override;
  std::int64_t changeCount() const override;
  bool setData(Data data, const PasteboardType& type) override;

  /// How long a read of another owner's clipboard may take.
  void setReadLimit(std::chrono::milliseconds limit) { readLimit_ = limit; }
  /// Whether this pasteboard owns the clipboard now.
  bool ownsClipboard() const { return owner_; }

 private:
  /// Takes the clipboard with the targets of `items_`; false when X refused.
  bool claim();
  std::vector<PasteboardItemRef> readForeign() const;

  static void provide(GtkClipboard* clipboard, GtkSelectionData* selection, guint info, gpointer self);
  static void lost(GtkClipboard* clipboard, gpointer self);
  static void ownerChanged(GtkClipboard* clipboard, GdkEvent* event, gpointer self);

  GtkClipboard* clipboard_;
  gulong ownerChangeHandler_ = 0;
  std::vector<PasteboardItemRef> items_;
  /// What each target of the last claim holds: its type (text for the text targets).
  std::vector<PasteboardType> offered_;
  bool owner_ = false;
  bool claiming_ = false;
  std::int64_t changeCount_ = 0;
  std::chrono::milliseconds readLimit_ = defaultReadLimit;
};

/// Installs the general pasteboard on the CLIPBOARD selection.
void installGtkPasteboard();

}  // namespace platform::gtk
