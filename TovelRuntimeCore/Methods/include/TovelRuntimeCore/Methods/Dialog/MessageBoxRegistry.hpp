#pragma once
// The message boxes that carry a caller's identifier and are shown as
// sheets, by that identifier, so that "dialog.closeMessageBox" and the
// parity-autotest methods can find, inspect and end them. A box is listed
// from just before it is shown until it ends; a box shown as a window of its
// own is never listed. The one registry lives for the process. Main actor
// only.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include <boost/json/value.hpp>

namespace platform {
class Alert;
class Window;
}  // namespace platform

namespace tovel {

class MessageBoxRegistry {
 public:
  struct Entry {
    /// The box's alert, kept while it is listed.
    std::shared_ptr<platform::Alert> alert;
    /// The window-server number of the window it was shown on; none
    /// without a parent window.
    std::optional<std::int64_t> parentWindowNumber;
  };

  /// The process's registry, made at first use.
  static MessageBoxRegistry& shared();

  /// Ends the listed box `id` as if its button `response` (counted from 0)
  /// was pressed, and unlists it. A sheet ends with the alert code 1000 +
  /// `response` (held within 64 bits); a box no longer attached as a sheet
  /// has its window closed, which ends it with that code too. Nothing when
  /// no box is listed under `id`.
  void close(std::int64_t id, std::int64_t response);
  /// The description of the box listed under `id`, else of the first box
  /// (in identifier order) shown on `window` (with no window: shown on no
  /// window); none when nothing matches.
  std::optional<boost::json::object> info(std::optional<std::int64_t> id, const platform::Window* window) const;
  /// Ticks or clears the checkbox of the box listed under `id`. Throws
  /// `executionFailed` "Message box not found: <id>" when none is listed,
  /// and "Message box does not have a checkbox" when it shows none.
  void setCheckbox(std::int64_t id, bool on);

  /// The listed boxes by identifier.
  std::map<std::int64_t, Entry> alerts;
};

/// The description of a box: the 15 members "id", "message", "detail",
/// "buttons", "buttonKeyEquivalents", "defaultButtonIndex",
/// "cancelButtonIndex", "checkboxLabel", "checkboxChecked", "hasIcon",
/// "iconSize", "iconPixelSize", "accessoryWidth", "attachedAsSheet" and
/// "style".
boost::json::object messageBoxDescription(std::int64_t id, const platform::Alert& alert);

/// The alert code of button `response` (counted from 0): 1000 + `response`,
/// held within 64 bits.
std::int64_t messageBoxReturnCode(std::int64_t response);

}  // namespace tovel
