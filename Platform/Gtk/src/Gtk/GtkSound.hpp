#pragma once
// The sound system on GTK: the alert beep rings the display's bell (which the
// X server hands to the desktop's bell or to XKB clients listening for it).
// Named sounds, sound files and system sound identifiers have no player on
// Linux yet: they are recorded as the headless sound system records them.

#include <memory>
#include <string_view>

#include "Platform/Sound/Sound.hpp"

namespace platform::gtk {

class GtkSoundSystem final : public SoundSystem {
 public:
  GtkSoundSystem();

  bool hasSystemSound(std::string_view name) const override;
  bool play(const Sound& sound) override;
  void playSystemSound(SystemSoundID sound) override;
  OSStatus createSystemSound(const URL& url, SystemSoundID& sound) override;
  OSStatus disposeSystemSound(SystemSoundID sound) override;
  /// Rings the bell of GDK's default display at once; from another thread,
  /// on the main actor's next turn.
  void beep() override;

 private:
  std::shared_ptr<HeadlessSoundSystem> recorded_;
};

/// Installs the GTK sound system. Main thread, after GTK started.
void installGtkSound();

}  // namespace platform::gtk
