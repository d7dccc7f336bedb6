/*
 * Manages the items at the right end of the menu bar: their buttons, order and remembered
 * positions. A button's change goes through its item to the installed backend and, unless it
 * concerns only the menu or tool tip, on to layoutItems(), which places the buttons from right to
 * left in a borderless window along the top of the first screen. The bar holds its items weakly,
 * so an item stays only while something else owns it. Items refer to their bar weakly, and buttons
 * to their item by a raw pointer that the item's destructor clears.
 */
#include "Platform/Windowing/StatusBar.hpp"

#include <algorithm>
#include <exception>

#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Events/Screen.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/InstalledBackend.hpp"
#include "Platform/Menus/Menu.hpp"
#include "Platform/Menus/MenuTracking.hpp"
#include "Platform/Windowing/Window.hpp"

namespace platform {

namespace {

using StatusBarBackendSlot = InstalledBackend<StatusBarBackend, HeadlessStatusBarBackend>;

constexpr std::string_view statusItemPositionPrefix = "NSStatusItem Preferred Position ";
/// Room left and right of a button's content, and between image and title.
constexpr CGFloat statusButtonMargin = 4;
/// The advance of one character of a title in the menu bar's font.
constexpr CGFloat statusTitleAdvance = 7;

// A two-byte é (C3 A9) counts once: C3 & C0 is C0 and is counted, A9 & C0 is 80 and is not. A
// letter followed by a combining mark counts as two.
std::size_t statusTitleCharacters(const std::string& text) {
  // Code points: every byte that does not continue a UTF-8 sequence.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }));
}

}  // namespace

std::shared_ptr<StatusBarBackend> StatusBarBackend::current() { return StatusBarBackendSlot::current(); }

void StatusBarBackend::install(std::shared_ptr<StatusBarBackend> backend) {
  StatusBarBackendSlot::install(std::move(backend));
}

void HeadlessStatusBarBackend::statusItemDidChange(StatusItem&, StatusItemChange) {}

// MARK: - StatusBarButton

StatusBarButton::StatusBarButton() : View(CGRect::zero()) {}

void StatusBarButton::changed(StatusItemChange change) {
  // A button kept after its item was destroyed has no item; its setters then only store their
  // values.
  if (item_ != nullptr) item_->changed(change);
}

// Images are not compared with the old one, so each call reports a change and lays out the bar,
// unlike the title and tool tip.
void StatusBarButton::setImage(std::optional<Image> image) {
  image_ = std::move(image);
  changed(StatusItemChange::image);
}

void StatusBarButton::setAlternateImage(std::optional<Image> image) {
  alternateImage_ = std::move(image);
  changed(StatusItemChange::alternateImage);
}

std::string StatusBarButton::title() const { return attributedTitle_ ? attributedTitle_->string : title_; }

void StatusBarButton::setTitle(std::string title) {
  // An equal plain title still goes through while an attributed one is set, because the attributes
  // have to be dropped.
  if (!attributedTitle_ && title == title_) return;
  title_ = std::move(title);
  attributedTitle_.reset();
  changed(StatusItemChange::title);
}

void StatusBarButton::setAttributedTitle(StatusBarAttributedTitle title) {
  if (attributedTitle_ == title) return;
  // Copied before the next line moves `title` away.
  title_ = title.string;
  attributedTitle_ = std::move(title);
  changed(StatusItemChange::title);
}

void StatusBarButton::setToolTip(std::string toolTip) {
  if (toolTip == toolTip_) return;
  toolTip_ = std::move(toolTip);
  changed(StatusItemChange::toolTip);
}

// An image 18 wide with the title "Mail" needs 18 + 4 + 4 * 7 = 50, plus 4 on each side: 58. A
// button with neither still gets 8.
CGFloat StatusBarButton::contentWidth() const {
  CGFloat width = 0;
  if (image_) width += image_->size().width;
  const std::size_t characters = statusTitleCharacters(title());
  if (characters > 0) {
    if (width > 0) width += statusButtonMargin;
    width += statusTitleAdvance * static_cast<CGFloat>(characters);
  }
  return width + 2 * statusButtonMargin;
}

// Returns false when there is no action, no target or a target that does not respond to it, so
// that the mouse methods can hand the event on.
bool StatusBarButton::sendAction(const Event& event) {
  const std::shared_ptr<Responder> receiver = target();
  if (!action_ || !receiver || !receiver->respondsToAction(*action_)) return false;
  const std::string action = *action_;  // the action may change the button
  // The sender travels as a StatusBarButton* inside std::any, so a receiver has to cast it to
  // exactly that pointer type.
  Menu::runInEventScope(event, [&] { receiver->performAction(action, std::any(this)); });
  return true;
}

bool StatusBarButton::sendActionFor(const Event& event) {
  if (!contains(actionMask_, event.type)) return false;
  return sendAction(event);
}

// An event outside the action mask, or an action nobody takes, falls back to View's handling. The
// other five mouse methods below work the same way.
void StatusBarButton::mouseDown(const Event& event) {
  if (!sendActionFor(event)) View::mouseDown(event);
}
void StatusBarButton::mouseUp(const Event& event) {
  if (!sendActionFor(event)) View::mouseUp(event);
}
void StatusBarButton::rightMouseDown(const Event& event) {
  if (!sendActionFor(event)) View::rightMouseDown(event);
}
void StatusBarButton::rightMouseUp(const Event& event) {
  if (!sendActionFor(event)) View::rightMouseUp(event);
}
void StatusBarButton::otherMouseDown(const Event& event) {
  if (!sendActionFor(event)) View::otherMouseDown(event);
}
void StatusBarButton::otherMouseUp(const Event& event) {
  if (!sendActionFor(event)) View::otherMouseUp(event);
}

Async<void> StatusBarButton::performClick() {
  MainActor::assertIsolated();
  // A strong reference, because the menu has to live across the co_await even if the item gets
  // another menu meanwhile.
  const std::shared_ptr<Menu> menu = item_ != nullptr ? item_->menu() : nullptr;
  if (!menu) {
    // Calls sendAction() directly, so a click made by the program ignores the action mask.
    sendAction(MenuTrackingScript::clickEvent());
    co_return;
  }
  // The menu hangs from the button's bottom-left corner.
  CGPoint location = Event::mouseLocation();
  // Without a window there is no corner to hang from, and the menu opens at the mouse location.
  if (const auto window = std::dynamic_pointer_cast<Window>(this->window())) {
    const CGRect onScreen = window->convertRectToScreen(convertRectTo(bounds(), nullptr));
    location = CGPoint(onScreen.minX(), onScreen.minY());
  }
  auto popping = menu->popUp(nullptr, location, nullptr);
  co_await std::move(popping);
}

// MARK: - StatusItem

StatusItem::StatusItem(std::weak_ptr<StatusBar> bar, CGFloat length) : bar_(std::move(bar)), length_(length) {
  button_->item_ = this;
}

StatusItem::~StatusItem() {
  button_->item_ = nullptr;  // the button may outlive its item
  // Released while in its bar: it leaves it.
  const auto bar = bar_.lock();
  // Empty when the bar is gone or removeStatusItem() has already done the steps below, so they are
  // not repeated.
  if (!bar) return;
  forgetPlace();
  button_->removeFromSuperview();
  StatusBarBackend::current()->statusItemDidChange(*this, StatusItemChange::removed);
  // The bar's weak pointer to this item has expired by now, so the layout leaves it out and closes
  // the gap.
  bar->layoutItems();
}

void StatusItem::setLength(CGFloat length) {
  if (length == length_) return;
  length_ = length;
  if (const auto bar = bar_.lock()) bar->layoutItems();
}

CGFloat StatusItem::effectiveLength() const {
  // variableLength and squareLength are markers rather than widths, so they are tested before the
  // plain number. Other lengths of zero or less give 0.
  if (length_ == variableLength) return button_->contentWidth();
  if (length_ == squareLength) {
    const auto bar = bar_.lock();
    return bar ? bar->thickness() : 22;
  }
  return length_ > 0 ? length_ : 0;
}

void StatusItem::setMenu(std::shared_ptr<Menu> menu) {
  if (menu == menu_) return;
  menu_ = std::move(menu);
  changed(StatusItemChange::menu);
}

void StatusItem::setVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  changed(StatusItemChange::visibility);
}

void StatusItem::setAutosaveName(std::optional<std::string> name) {
  if (name == autosaveName_) return;
  const auto bar = bar_.lock();
  // Has to come before the new name is stored, since it removes the entry under the old one.
  if (bar) forgetPlace();
  autosaveName_ = std::move(name);
  preferredPosition_.reset();
  if (!autosaveName_ || !bar) return;
  const auto defaults = UserDefaults::standard();
  const std::string key = StatusBar::preferredPositionKey(*autosaveName_);
  if (const auto stored = CFNumber::fromNumberOrBoolean(defaults->objectForKey(key))) {
    preferredPosition_ = stored->doubleValue();
    bar->layoutItems();
    return;
  }
  // Remember where it stands now: after the items laid out before it.
  bar->layoutItems();
  // Used when the button is in no window, as for a hidden item: the widths of the visible items
  // before it, so 30 and 22 give 52.
  CGFloat position = 0;
  for (const auto& other : bar->statusItems()) {
    if (other.get() == this) break;
    if (other->isVisible()) position += other->effectiveLength();
  }
  if (const auto window = bar->window(); window && button_->superview()) {
    // Positions are distances from the bar's right end: in a bar 1440 wide, a button whose right
    // edge is at 1400 has position 40.
    position = window->contentView()->bounds().width() - button_->frame().maxX();
  }
  preferredPosition_ = position;
  defaults->setObject(CFNumber::create(position), key);
}

void StatusItem::forgetPlace() {
  if (!autosaveName_) return;
  // This also runs from the destructor, where an escaping exception would end the program.
  try {
    UserDefaults::standard()->removeObjectForKey(StatusBar::preferredPositionKey(*autosaveName_));
  } catch (const std::exception&) {
    // An observer's failure: the item leaves the bar all the same.
  }
}

void StatusItem::changed(StatusItemChange change) {
  const auto bar = bar_.lock();
  if (!bar) return;  // removed, or its bar is gone
  StatusBarBackend::current()->statusItemDidChange(*this, change);
  // A menu or a tool tip does not alter a button's width or visibility, so the layout can stay.
  if (change != StatusItemChange::menu && change != StatusItemChange::toolTip) bar->layoutItems();
}

// MARK: - StatusBar

const std::shared_ptr<StatusBar>& StatusBar::system() {
  static const auto* bar = new std::shared_ptr<StatusBar>(std::make_shared<StatusBar>());  // alive for the process
  return *bar;
}

std::string StatusBar::preferredPositionKey(std::string_view autosaveName) {
  std::string key(statusItemPositionPrefix);
  key += autosaveName;
  return key;
}

std::shared_ptr<StatusItem> StatusBar::statusItemWithLength(CGFloat length) {
  std::erase_if(items_, [](const std::weak_ptr<StatusItem>& item) { return item.expired(); });
  auto item = std::make_shared<StatusItem>(weak_from_this(), length);
  item->order_ = ++added_;
  items_.push_back(item);
  // Comes after the push, so that the layout it triggers already includes the new item.
  item->changed(StatusItemChange::added);
  return item;
}

void StatusBar::removeStatusItem(const std::shared_ptr<StatusItem>& item) {
  if (!item) return;
  const auto removed = std::erase_if(items_, [&](const std::weak_ptr<StatusItem>& held) {
    const auto live = held.lock();
    return !live || live == item;
  });
  // `removed` counts expired entries as well, so the item's own bar is checked too; an item of
  // another bar is left alone.
  if (removed > 0 && item->statusBar().get() == this) {
    item->forgetPlace();
    item->button_->removeFromSuperview();
    StatusBarBackend::current()->statusItemDidChange(*item, StatusItemChange::removed);
    // Cleared after the backend was told, which can therefore still ask the item for its bar. From
    // here on the item's changes report nothing and its destructor skips the removal.
    item->bar_.reset();
    layoutItems();
  }
}

std::vector<std::shared_ptr<StatusItem>> StatusBar::statusItems() const {
  std::vector<std::shared_ptr<StatusItem>> placed;  // remembered places, nearest the right end first
  std::vector<std::shared_ptr<StatusItem>> others;  // in the order they came
  for (const auto& held : items_) {
    if (auto item = held.lock()) (item->preferredPosition_ ? placed : others).push_back(std::move(item));
  }
  // A stable sort, so items with equal positions keep the order in which they were added.
  std::stable_sort(placed.begin(), placed.end(),
                   [](const auto& a, const auto& b) { return *a->preferredPosition_ < *b->preferredPosition_; });
  // An item with a remembered place goes where the items before it fill
  // the bar up to that distance from the right end.
  std::vector<std::shared_ptr<StatusItem>> result;
  CGFloat filled = 0;
  auto nextPlaced = placed.begin();
  auto nextOther = others.begin();
  // Take unplaced items A, B and C, each 30 wide, and P remembered at 50. P has to wait while
  // `filled` is 0 and 30, and goes in at 60: A, B, P, C. When the unplaced ones run out, the
  // placed ones follow whatever their distance.
  while (nextPlaced != placed.end() || nextOther != others.end()) {
    const bool takePlaced =
        nextPlaced != placed.end() && (nextOther == others.end() || *(*nextPlaced)->preferredPosition_ <= filled);
    const auto& item = takePlaced ? *nextPlaced++ : *nextOther++;
    // A hidden item keeps its turn in the order but takes up no room.
    if (item->isVisible()) filled += item->effectiveLength();
    result.push_back(item);
  }
  return result;
}

void StatusBar::layoutItems() {
  const std::vector<std::shared_ptr<StatusItem>> items = statusItems();
  const auto screens = Screen::screens();
  // With no screen the window is dropped; a later layout with a screen builds a new one and puts
  // the buttons into it.
  if (screens.empty()) {
    for (const auto& item : items) item->button_->removeFromSuperview();
    window_.reset();
    return;
  }
  const CGRect screen = screens.front()->frame();
  // y grows upwards, so the bar starts one thickness below the screen's top edge: at 878 for a
  // height of 900 and a thickness of 22.
  const CGRect barFrame(screen.minX(), screen.maxY() - thickness(), screen.width(), thickness());
  if (!window_) {
    window_ = std::make_shared<Window>(barFrame, WindowStyleMask::borderless);
    window_->setContentView(std::make_shared<View>(CGRect(0, 0, barFrame.width(), barFrame.height())));
  } else if (window_->frame() != barFrame) {
    window_->setFrame(barFrame, false);
  }
  const std::shared_ptr<View> content = window_->contentView();
  CGFloat right = barFrame.width();
  for (const auto& item : items) {
    const auto& button = item->button_;
    if (!item->isVisible()) {
      button->removeFromSuperview();
      continue;
    }
    const CGFloat width = item->effectiveLength();
    // `right` is the left edge of the items placed so far: in a bar 1440 wide, widths 30 and 22
    // land at x 1410 and 1388.
    right -= width;
    button->setFrame(CGRect(right, 0, width, thickness()));
    if (button->superview() != content) content->addSubview(button);
  }
}

}  // namespace platform
