/*
 * Rings the display's bell for an alert beep and passes the other sound requests on to a
 * HeadlessSoundSystem, whose answers are returned unchanged. The bell goes through GDK, so a beep
 * from another thread is queued for the main one.
 */
#include "Gtk/GtkSound.hpp"

#include <gtk/gtk.h>

#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/Concurrency/MainActor.hpp"

namespace platform::gtk {
namespace {

void ringDisplayBell() {
  GdkDisplay* display = gdk_display_get_default();
  // Without a default display a beep does nothing.
  if (display == nullptr) return;
  gdk_display_beep(display);
  // Now, not when GDK next writes to the display.
  gdk_display_flush(display);
}

}  // namespace

GtkSoundSystem::GtkSoundSystem() : recorded_(std::make_shared<HeadlessSoundSystem>()) {}

bool GtkSoundSystem::hasSystemSound(std::string_view name) const { return recorded_->hasSystemSound(name); }

bool GtkSoundSystem::play(const Sound& sound) { return recorded_->play(sound); }

void GtkSoundSystem::playSystemSound(SystemSoundID sound) { recorded_->playSystemSound(sound); }

OSStatus GtkSoundSystem::createSystemSound(const URL& url, SystemSoundID& sound) {
  return recorded_->createSystemSound(url, sound);
}

OSStatus GtkSoundSystem::disposeSystemSound(SystemSoundID sound) { return recorded_->disposeSystemSound(sound); }

void GtkSoundSystem::beep() {
  if (MainActor::isMainThread()) {
    ringDisplayBell();
  } else {
    // GDK may only be used from the main thread, so the caller returns before the bell rings.
    DispatchQueue::main().async(ringDisplayBell);
  }
}

void installGtkSound() { SoundSystem::install(std::make_shared<GtkSoundSystem>()); }

}  // namespace platform::gtk
