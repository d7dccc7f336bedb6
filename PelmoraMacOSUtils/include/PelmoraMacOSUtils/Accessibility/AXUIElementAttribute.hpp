/*
 * Gives accessibility names a C++ type, so that the compiler knows what a name reads or takes
 * before any call is made. Each constant wraps one platform string; the type parameter of an
 * attribute exists only at compile time and names the type for which the coding header converts
 * the raw object. Nothing here talks to the system. Attributes whose value type differs from
 * element to element are function templates rather than constants, and the hash specialisations at
 * the end let actions and attributes serve as keys of unordered containers.
 */
#pragma once
// The vocabulary of the typed accessibility layer: action names, attribute
// names typed with the value they are read as, and two small values
// (orientation, table index).
//
//   auto title = AXUIElement::attribute(window, AXUIElement::Attributes::title);  // std::optional<std::string>
//   auto value = AXUIElement::attribute(slider, AXUIElement::Attributes::value<double>());
//
// Actions and attributes are equal, and hash, by name alone; any name can be
// wrapped. "AXWindow" serves twice: `windowElement` reads an element,
// `windowRole` a role.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "Platform/Accessibility/Accessibility.hpp"
#include "Platform/CoreFoundation/CFRange.hpp"
#include "Platform/Geometry/Geometry.hpp"
#include "Platform/Values/URL.hpp"

namespace pelmora::AXUIElement {

/// An action an element may perform, by its platform name.
struct Action {
  // The full platform string, "AX" prefix included. Action is an aggregate, so Action{"AXCustom"}
  // makes one for a name not listed below.
  std::string name;

  // These can only be declared here, because Action is still incomplete inside its own braces; the
  // definitions follow the struct. A new action needs both lines: with the declaration alone, code
  // that uses it compiles but does not link.
  static const Action cancel;
  static const Action confirm;
  static const Action decrement;
  static const Action increment;
  static const Action press;
  static const Action pick;
  static const Action raise;
  static const Action showAlternateUI;
  static const Action showDefaultUI;
  static const Action showMenu;
  static const Action scrollDownByPage;
  static const Action scrollLeftByPage;
  static const Action scrollRightByPage;
  static const Action scrollUpByPage;
  static const Action zoomWindow;

  // An exact, case-sensitive comparison. The std::hash specialisation at the end of the header
  // reads the same field, and the two must stay in step.
  friend bool operator==(const Action& a, const Action& b) { return a.name == b.name; }
};

// The inline keyword lets every source file that includes this header share one object instead of
// defining it again. The strings are built at start-up, so a global that uses one of these in its
// own initialiser must come after this include.
inline const Action Action::cancel{"AXCancel"};
inline const Action Action::confirm{"AXConfirm"};
inline const Action Action::decrement{"AXDecrement"};
inline const Action Action::increment{"AXIncrement"};
inline const Action Action::press{"AXPress"};
inline const Action Action::pick{"AXPick"};
inline const Action Action::raise{"AXRaise"};
inline const Action Action::showAlternateUI{"AXShowAlternateUI"};
inline const Action Action::showDefaultUI{"AXShowDefaultUI"};
inline const Action Action::showMenu{"AXShowMenu"};
inline const Action Action::scrollDownByPage{"AXScrollDownByPage"};
inline const Action Action::scrollLeftByPage{"AXScrollLeftByPage"};
inline const Action Action::scrollRightByPage{"AXScrollRightByPage"};
inline const Action Action::scrollUpByPage{"AXScrollUpByPage"};
inline const Action Action::zoomWindow{"AXZoomWindow"};

/// An attribute by its platform name; `V` is what a read returns and a write
/// takes.
template <class V>
struct Attribute {
  using Value = V;
  // The only data stored. V leaves no trace at run time, so a wrong choice of V shows up when a
  // value is decoded, not when the attribute is built.
  std::string name;

  // Takes two attributes of the same V. An Attribute<double> and an Attribute<std::string> do not
  // compare at all, even with equal names; compare their name fields for that.
  friend bool operator==(const Attribute& a, const Attribute& b) { return a.name == b.name; }
};

/// The orientation of a scroll bar, split view, slider, ...
enum class Orientation { horizontal, vertical, unknown };

/// A cell position of a table.
struct TableIndex {
  // Column comes first here and in the two-integer forms, although a lone integer means the row:
  // {7} is column 0, row 7, while {2, 7} is column 2, row 7.
  std::int64_t column = 0;
  std::int64_t row = 0;

  /// From no integers (column 0, row 0), one (the row) or two (column,
  /// row); more than two make no table index.
  static std::optional<TableIndex> fromIntegers(const std::vector<std::int64_t>& integers);
  /// The list-literal form; more than two integers stop the process.
  TableIndex(std::initializer_list<std::int64_t> integers);
  // Chosen by parentheses only, since braces prefer the list constructor. TableIndex(1, 2, 3)
  // therefore does not compile, while TableIndex{1, 2, 3} compiles and stops the process. There is
  // no default constructor: TableIndex{} goes to the list form with no integers, and a plain
  // declaration without braces is rejected.
  TableIndex(std::int64_t column, std::int64_t row) : column(column), row(row) {}

  // Compares member by member, so a field added later takes part without a change here.
  friend bool operator==(const TableIndex&, const TableIndex&) = default;
};

/// The named attributes.
namespace Attributes {

inline const Attribute<platform::NSAccessibility::Role> role{"AXRole"};
// Has the same name, and so the same hash, as windowElement, but another type: comparing the two
// does not compile, and decoding this one expects a role where the other expects an element
// object.
inline const Attribute<platform::NSAccessibility::Role> windowRole{"AXWindow"};
inline const Attribute<platform::NSAccessibility::Subrole> subrole{"AXSubrole"};
inline const Attribute<std::string> roleDescription{"AXRoleDescription"};
inline const Attribute<std::string> title{"AXTitle"};
inline const Attribute<std::string> description{"AXDescription"};
inline const Attribute<std::string> help{"AXHelp"};
inline const Attribute<std::string> identifier{"AXIdentifier"};
inline const Attribute<std::string> valueDescription{"AXValueDescription"};
inline const Attribute<std::string> selectedText{"AXSelectedText"};
inline const Attribute<std::string> menuItemCommandCharacter{"AXMenuItemCmdChar"};
inline const Attribute<std::string> menuItemCommandGlyph{"AXMenuItemCmdGlyph"};
inline const Attribute<std::string> menuItemMarkCharacter{"AXMenuItemMarkChar"};
inline const Attribute<std::string> fileName{"AXFilename"};
// Read as a plain string despite its name; the url attribute further down is the one typed as
// platform::URL.
inline const Attribute<std::string> documentURL{"AXDocument"};
inline const Attribute<std::string> domID{"AXDOMIdentifier"};
inline const Attribute<bool> isEnabled{"AXEnabled"};
inline const Attribute<bool> isFocused{"AXFocused"};
inline const Attribute<bool> isValueWrapping{"AXValueWraps"};
inline const Attribute<bool> isMainWindow{"AXMain"};
inline const Attribute<bool> isModalWindow{"AXModal"};
inline const Attribute<bool> isMinimized{"AXMinimized"};
inline const Attribute<bool> isFrontMost{"AXFrontmost"};
inline const Attribute<bool> isHidden{"AXHidden"};
inline const Attribute<bool> isEdited{"AXEdited"};
inline const Attribute<bool> isOverflowButton{"AXOverflowButton"};
inline const Attribute<bool> isExpanded{"AXExpanded"};
inline const Attribute<bool> isSelected{"AXSelected"};
inline const Attribute<bool> isBusy{"AXElementBusy"};
inline const Attribute<bool> isTransient{"AXAlternateUIVisible"};
inline const Attribute<bool> isEnhancedUI{"AXEnhancedUserInterface"};
inline const Attribute<bool> isManuallyAccessible{"AXManualAccessibility"};
inline const Attribute<bool> isFullscreenWindow{"AXFullScreen"};
inline const Attribute<std::int64_t> charactersCount{"AXNumberOfCharacters"};
inline const Attribute<std::int64_t> menuItemCommandVirtualKey{"AXMenuItemCmdVirtualKey"};
// Unsigned, while the character count above is signed. Comparing the two directly converts the
// signed side, so a -1 would turn into a huge number.
inline const Attribute<std::uint64_t> insertionPointLineNumber{"AXInsertionPointLineNumber"};
// Points, sizes and ranges travel inside an AXValue box; a bare number or string in their place is
// a decoding error.
inline const Attribute<platform::CGPoint> position{"AXPosition"};
inline const Attribute<platform::CGSize> size{"AXSize"};
// A location and a length, not a start and an end: location 4 with length 3 covers positions 4, 5
// and 6.
inline const Attribute<platform::CFRange> visibleCharacterRange{"AXVisibleCharacterRange"};
inline const Attribute<platform::CFRange> selectedTextRange{"AXSelectedTextRange"};
inline const Attribute<platform::CFRange> sharedCharacterRange{"AXSharedCharacterRange"};
// One list whose entries are each a boxed range; a single entry of another kind fails the whole
// read.
inline const Attribute<std::vector<platform::CFRange>> selectedTextRanges{"AXSelectedTextRanges"};
inline const Attribute<platform::AXMenuItemModifiers> menuItemCommandModifiers{"AXMenuItemCmdModifiers"};
// Orientation{} is horizontal, the first enumerator, and not unknown. A zero value therefore
// cannot stand for an orientation that was never read.
inline const Attribute<Orientation> orientation{"AXOrientation"};
inline const Attribute<platform::URL> url{"AXURL"};
// Numbers, not elements; the windows attribute below is typed as a list of elements.
inline const Attribute<std::vector<std::uint32_t>> windowIDs{"AXWindowsIDs"};
// Decoding checks the type identifier and passes the same object on, without a copy. Holding the
// result keeps the reference alive, not the piece of interface it points to.
inline const Attribute<platform::AXUIElementRef> windowElement{"AXWindow"};
inline const Attribute<platform::AXUIElementRef> parentElement{"AXParent"};
inline const Attribute<platform::AXUIElementRef> topLevelElement{"AXTopLevelUIElement"};
inline const Attribute<platform::AXUIElementRef> titleElement{"AXTitleUIElement"};
inline const Attribute<platform::AXUIElementRef> linkedElements{"AXLinkedUIElements"};
inline const Attribute<platform::AXUIElementRef> closeButtonElement{"AXCloseButton"};
inline const Attribute<platform::AXUIElementRef> zoomButtonElement{"AXZoomButton"};
inline const Attribute<platform::AXUIElementRef> minimizeButtonElement{"AXMinimizeButton"};
inline const Attribute<platform::AXUIElementRef> toolbarButtonElement{"AXToolbarButton"};
inline const Attribute<platform::AXUIElementRef> fullscreenButtonElement{"AXFullScreenButton"};
inline const Attribute<platform::AXUIElementRef> proxyElement{"AXProxy"};
inline const Attribute<platform::AXUIElementRef> growAreaElement{"AXGrowArea"};
inline const Attribute<platform::AXUIElementRef> defaultButtonElement{"AXDefaultButton"};
inline const Attribute<platform::AXUIElementRef> cancelButtonElement{"AXCancelButton"};
inline const Attribute<platform::AXUIElementRef> menuItemPrimaryElement{"AXMenuItemPrimaryUIElement"};
inline const Attribute<platform::AXUIElementRef> menuBar{"AXMenuBar"};
inline const Attribute<platform::AXUIElementRef> mainWindow{"AXMainWindow"};
inline const Attribute<platform::AXUIElementRef> focusedWindow{"AXFocusedWindow"};
inline const Attribute<platform::AXUIElementRef> focusedElement{"AXFocusedUIElement"};
inline const Attribute<platform::AXUIElementRef> menuBarExtras{"AXExtrasMenuBar"};
inline const Attribute<platform::AXUIElementRef> hoursFieldElement{"AXHourField"};
inline const Attribute<platform::AXUIElementRef> minutesFieldElement{"AXMinuteField"};
inline const Attribute<platform::AXUIElementRef> secondsFieldElement{"AXSecondField"};
inline const Attribute<platform::AXUIElementRef> hourAMPMFieldElement{"AXAMPMField"};
inline const Attribute<platform::AXUIElementRef> dayFieldElement{"AXDayField"};
inline const Attribute<platform::AXUIElementRef> monthFieldElement{"AXMonthField"};
inline const Attribute<platform::AXUIElementRef> yearFieldElement{"AXYearField"};
inline const Attribute<platform::AXUIElementRef> focusedApplication{"AXFocusedApplication"};
inline const Attribute<platform::AXUIElementRef> horizontalScrollbarElement{"AXHorizontalScrollBar"};
inline const Attribute<platform::AXUIElementRef> verticalScrollbarElement{"AXVerticalScrollBar"};
inline const Attribute<platform::AXUIElementRef> headerElement{"AXHeader"};
inline const Attribute<platform::AXUIElementRef> incrementor{"AXIncrementor"};
inline const Attribute<platform::AXUIElementRef> decrementor{"AXDecrementButton"};
inline const Attribute<platform::AXUIElementRef> incrementButtonElement{"AXIncrementButton"};
inline const Attribute<platform::AXUIElementRef> columnTitleElement{"AXColumnTitles"};
// From here the type is a list: an empty array decodes to an empty vector, and a single element
// object is not accepted in place of an array.
inline const Attribute<std::vector<platform::AXUIElementRef>> childElements{"AXChildren"};
inline const Attribute<std::vector<platform::AXUIElementRef>> visibleChildElements{"AXVisibleChildren"};
inline const Attribute<std::vector<platform::AXUIElementRef>> rowElements{"AXRows"};
inline const Attribute<std::vector<platform::AXUIElementRef>> visibleRowElements{"AXVisibleRows"};
inline const Attribute<std::vector<platform::AXUIElementRef>> representativeTitleOfElements{"AXServesAsTitleForUIElements"};
inline const Attribute<std::vector<platform::AXUIElementRef>> sharedFocusElements{"AXSharedFocusElements"};
inline const Attribute<std::vector<platform::AXUIElementRef>> selectedChildElements{"AXSelectedChildren"};
inline const Attribute<std::vector<platform::AXUIElementRef>> sharedTextElements{"AXSharedTextUIElements"};
inline const Attribute<std::vector<platform::AXUIElementRef>> windows{"AXWindows"};
inline const Attribute<std::vector<platform::AXUIElementRef>> tabElements{"AXTabs"};
inline const Attribute<std::vector<platform::AXUIElementRef>> splitterElements{"AXSplitters"};
inline const Attribute<std::vector<platform::AXUIElementRef>> contentElements{"AXContents"};
inline const Attribute<std::vector<platform::AXUIElementRef>> nexContentElements{"AXNextContents"};
inline const Attribute<std::vector<platform::AXUIElementRef>> previousContentElements{"AXPreviousContents"};
inline const Attribute<std::vector<platform::AXUIElementRef>> labelElements{"AXLabelUIElements"};
inline const Attribute<std::vector<platform::AXUIElementRef>> dockMenuElements{"AXShownMenuUIElement"};
inline const Attribute<std::vector<platform::AXUIElementRef>> runningApplications{"AXIsApplicationRunning"};

/// The attributes whose value type the caller chooses.
template <class V>
Attribute<V> value() {
  // V cannot be deduced, so the caller writes it, as in value<double>() or value<std::string>().
  // Both build the same name, and a string object decoded as a double is an error.
  return Attribute<V>{"AXValue"};
}
// V is the type of the whole value, not of one entry: a list of numbers is asked for as
// allowedValues<std::vector<double>>().
template <class V>
Attribute<V> allowedValues() {
  return Attribute<V>{"AXAllowedValues"};
}
// Using one V for the value, its limits and its increment lets them be compared and added without
// conversions.
template <class V>
Attribute<V> minValue() {
  return Attribute<V>{"AXMinValue"};
}
template <class V>
Attribute<V> maxValue() {
  return Attribute<V>{"AXMaxValue"};
}
template <class V>
Attribute<V> valueIncrement() {
  return Attribute<V>{"AXValueIncrement"};
}
template <class V>
Attribute<V> labelValue() {
  return Attribute<V>{"AXLabelValue"};
}

}  // namespace Attributes

}  // namespace pelmora::AXUIElement

// Equal actions must hash alike, so whatever operator== compares is what may be hashed here.
// Hashing a further field without comparing it would break lookups.
template <>
struct std::hash<pelmora::AXUIElement::Action> {
  std::size_t operator()(const pelmora::AXUIElement::Action& action) const noexcept {
    return std::hash<std::string>{}(action.name);
  }
};

// Covers every V at once. V does not enter the hash, but it is part of the key type, so one
// container holds attributes of one V; a container for mixed types has to be keyed by the name
// string.
template <class V>
struct std::hash<pelmora::AXUIElement::Attribute<V>> {
  std::size_t operator()(const pelmora::AXUIElement::Attribute<V>& attribute) const noexcept {
    return std::hash<std::string>{}(attribute.name);
  }
};
