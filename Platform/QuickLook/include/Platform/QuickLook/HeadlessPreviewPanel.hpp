#pragma once
// The preview panel where no desktop backend runs: a window in memory that
// asks its data source for what it shows, and through which tests act as
// the user (press keys) and as the system would (zoom an item).

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/QuickLook/PreviewPanel.hpp"

namespace platform {

class HeadlessPreviewPanel final : public PreviewPanel {
 public:
  /// A panel hidden at `frame`.
  static std::shared_ptr<HeadlessPreviewPanel> make(CGRect frame = CGRect(0, 0, 800, 600));

  /// Showing the panel starts from the first item and asks the installed
  /// window controller whether the key window takes control.
  void orderFront(const std::any& sender = {}) override;
  /// Closing it ends the control.
  void close() override;
  /// Tells the panel's delegate.
  void becomeKeyWindow() override;
  /// The panel's own key handling: keys the delegate leaves are recorded.
  void keyDown(const Event& event) override;

  void setDelegate(const std::shared_ptr<PreviewPanelDelegate>& delegate) override;
  void setDataSource(const std::shared_ptr<PreviewPanelDataSource>& dataSource) override;
  std::shared_ptr<PreviewPanelDelegate> delegate() const override;
  std::shared_ptr<PreviewPanelDataSource> dataSource() const override;
  void setCurrentPreviewItemIndex(std::int64_t index) override;

  /// The items the data source gives now.
  std::vector<std::shared_ptr<PreviewItem>> items();
  std::int64_t currentPreviewItemIndex() const;
  /// How often the panel was brought to the front.
  int presentations() const;
  /// The user presses a key (or sends another event) in the panel: the
  /// delegate gets it first; what it leaves, the panel keeps.
  void send(const Event& event);
  /// The events the panel handled itself.
  std::vector<Event> eventsHandledByPanel() const;
  /// The rectangle the panel would zoom the current item from.
  std::optional<CGRect> sourceFrameOfCurrentItem();
  /// The window that controls the panel, while one does.
  std::shared_ptr<Window> controllingWindow() const;

 private:
  explicit HeadlessPreviewPanel(CGRect frame) : PreviewPanel(frame) {}
  void takeControl();
  void endControl();

  mutable std::mutex mutex_;
  std::weak_ptr<PreviewPanelDelegate> delegate_;
  std::weak_ptr<PreviewPanelDataSource> dataSource_;
  std::weak_ptr<Window> controller_;
  bool controlled_ = false;
  std::int64_t currentIndex_ = 0;
  int presentations_ = 0;
  std::vector<Event> panelEvents_;
};

}  // namespace platform
