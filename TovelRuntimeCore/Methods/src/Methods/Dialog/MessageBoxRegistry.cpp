/*
 * Looks up open message boxes by id, closes them, changes their checkbox and describes them as
 * JSON. The shared registry's alerts map ties an id to its alert and to the number of a parent
 * window, if there is one. Closing takes the entry out of the map before ending the window, while
 * a description reads the live alert and leaves the map as it is. Button responses are shifted by
 * a fixed base before they reach the window.
 */
#include "TovelRuntimeCore/Methods/Dialog/MessageBoxRegistry.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "Platform/Menus/Alert.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"

namespace tovel {

namespace {

constexpr std::int64_t messageBoxFirstButtonCode = 1000;

/// A size in points as JSON: a whole number as an integer, as the page
/// would read it.
boost::json::value messageBoxPoints(double value) {
  // The finite test must come first, since converting NaN or infinity to an integer is undefined.
  // The bound stays just under 2 to the 53rd, where a double still holds whole numbers exactly. So
  // 16.0 becomes 16, while 16.5 and very large values stay doubles.
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9.0e15) {
    return boost::json::value(static_cast<std::int64_t>(value));
  }
  return boost::json::value(value);
}

boost::json::object messageBoxSize(double width, double height) {
  return boost::json::object{{"width", messageBoxPoints(width)}, {"height", messageBoxPoints(height)}};
}

const char* messageBoxStyleName(platform::AlertStyle style) {
  switch (style) {
    case platform::AlertStyle::warning:
      return "warning";
    case platform::AlertStyle::informational:
      return "informational";
    case platform::AlertStyle::critical:
      return "critical";
  }
  // Reached when the value matches none of the three cases, so the caller still gets a printable
  // string.
  return "unknown";
}

}  // namespace

// Adds the base with an overflow check: response 0 gives 1000 and 2 gives 1002. A sum beyond 64
// bits is pinned to the maximum instead of wrapping to a negative code.
std::int64_t messageBoxReturnCode(std::int64_t response) {
  std::int64_t code = 0;
  if (__builtin_add_overflow(messageBoxFirstButtonCode, response, &code)) {
    return std::numeric_limits<std::int64_t>::max();  // only a positive response can overflow
  }
  return code;
}

MessageBoxRegistry& MessageBoxRegistry::shared() {
  static MessageBoxRegistry* registry = new MessageBoxRegistry;  // lives for the process
  return *registry;
}

// An unknown id is ignored, so closing the same box twice does nothing the second time.
void MessageBoxRegistry::close(std::int64_t id, std::int64_t response) {
  const auto found = alerts.find(id);
  if (found == alerts.end()) return;
  // This copy of the shared pointer keeps the alert alive once its map entry is erased. Erasing
  // first means that a lookup made while the window is ending no longer finds the box.
  const std::shared_ptr<platform::Alert> alert = found->second.alert;
  alerts.erase(found);
  const platform::ModalResponse code{messageBoxReturnCode(response)};
  const auto& window = alert->window();
  // A box attached to a parent has to end as a sheet; a free-standing one is closed directly. Both
  // paths pass on the same code.
  if (window->sheetParent()) {
    window->endSheet(code);
  } else {
    window->close(code);
  }
}

// An id that is given but not found does not end the search: it falls through to the match by
// window. With a null window, the match is a box without a parent number. If several boxes match,
// the first in map order is described.
std::optional<boost::json::object> MessageBoxRegistry::info(std::optional<std::int64_t> id,
                                                            const platform::Window* window) const {
  if (id) {
    if (const auto found = alerts.find(*id); found != alerts.end()) {
      return messageBoxDescription(found->first, *found->second.alert);
    }
  }
  for (const auto& [entryId, entry] : alerts) {
    const bool matches = window != nullptr ? entry.parentWindowNumber == window->windowNumber()
                                           : !entry.parentWindowNumber.has_value();
    if (matches) return messageBoxDescription(entryId, *entry.alert);
  }
  return std::nullopt;
}

// Unlike close, this throws for an unknown id, and also when the alert shows no checkbox to set.
void MessageBoxRegistry::setCheckbox(std::int64_t id, bool on) {
  const auto found = alerts.find(id);
  if (found == alerts.end()) throw NativeMethodError::executionFailed("Message box not found: " + std::to_string(id));
  platform::Alert& alert = *found->second.alert;
  if (!alert.showsSuppressionButton()) throw NativeMethodError::executionFailed("Message box does not have a checkbox");
  alert.setSuppressionButtonState(on ? platform::ControlStateValue::on : platform::ControlStateValue::off);
}

// Titles and key equivalents are built in one pass, so the same index in both arrays means the
// same button.
boost::json::object messageBoxDescription(std::int64_t id, const platform::Alert& alert) {
  boost::json::array buttons;
  boost::json::array keyEquivalents;
  std::int64_t defaultIndex = -1;
  std::int64_t cancelIndex = -1;
  for (std::size_t index = 0; index < alert.buttons().size(); ++index) {
    const platform::AlertButton& button = alert.button(index);
    buttons.emplace_back(button.title);
    keyEquivalents.emplace_back(button.keyEquivalent);
    // The first button with the key wins, and -1 remains if none has it. With Return on button 0
    // and Escape on button 2, the indexes are 0 and 2.
    if (defaultIndex < 0 && button.keyEquivalent == platform::alertReturnKeyEquivalent) {
      defaultIndex = static_cast<std::int64_t>(index);
    }
    if (cancelIndex < 0 && button.keyEquivalent == platform::alertEscapeKeyEquivalent) {
      cancelIndex = static_cast<std::int64_t>(index);
    }
  }
  const bool showsCheckbox = alert.showsSuppressionButton();
  boost::json::object iconSize = messageBoxSize(0, 0);
  boost::json::object iconPixelSize = messageBoxSize(0, 0);
  if (const auto& icon = alert.icon()) {
    const platform::CGSize size = icon->size();
    iconSize = messageBoxSize(size.width, size.height);
    // The bitmap drawn for the icon's own rectangle, else its points.
    if (const auto bitmap = icon->cgImage()) {
      iconPixelSize = messageBoxSize(static_cast<double>(bitmap->width()), static_cast<double>(bitmap->height()));
    } else {
      iconPixelSize = iconSize;
    }
  }
  // A custom view takes precedence over a text field, and the width is 0 when the alert has
  // neither.
  boost::json::value accessoryWidth(0);
  if (const auto& view = alert.accessoryView()) {
    accessoryWidth = messageBoxPoints(view->frame.size.width);
  } else if (const auto& field = alert.accessoryTextField()) {
    accessoryWidth = messageBoxPoints(field->frame.size.width);
  }

  return boost::json::object{
      {"id", id},
      {"message", alert.messageText()},
      {"detail", alert.informativeText()},
      {"buttons", std::move(buttons)},
      {"buttonKeyEquivalents", std::move(keyEquivalents)},
      {"defaultButtonIndex", defaultIndex},
      {"cancelButtonIndex", cancelIndex},
      {"checkboxLabel", showsCheckbox ? alert.suppressionButtonTitle() : std::string()},
      {"checkboxChecked", showsCheckbox && alert.suppressionButtonState() == platform::ControlStateValue::on},
      {"hasIcon", alert.icon().has_value()},
      {"iconSize", std::move(iconSize)},
      {"iconPixelSize", std::move(iconPixelSize)},
      {"accessoryWidth", std::move(accessoryWidth)},
      {"attachedAsSheet", alert.window()->sheetParent() != nullptr},
      {"style", messageBoxStyleName(alert.alertStyle())},
  };
}

}  // namespace tovel
