// The main of the GTK test programs: chooses the GTK desktop backend (the
// wrapper testing/with-display gives a private X server and forces "gtk")
// before any test uses the main actor, then runs the tests.

#include <gtest/gtest.h>

#include "Platform/Gtk/DesktopBackend.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // A death test's child runs this main again: it must choose as well.
  platform::gtk::chooseDesktopBackend();
  return RUN_ALL_TESTS();
}
