#pragma once
// An X server of the test's own whose monitors are RandR outputs, as on a
// desktop with several displays: Xorg with the dummy video driver
// (Debian packages xserver-xorg-core and xserver-xorg-video-dummy), on a
// display number it picks itself (-displayfd), with a configuration and a
// log of its own, ended by its pid. Xvfb has a single output, and a RandR
// monitor without an output is not a monitor to GTK.
//
// The driver offers the outputs DUMMY0 to DUMMY15; DUMMY0 shows the first
// mode from the start, the others are off (and disconnected) until
// `showOutput` gives them a mode. The server announces each change
// (RRScreenChangeNotify), as a server with real displays does.

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/PrivateXServer.hpp"

extern char** environ;

namespace platform::testing {

class PrivateXorgServer {
 public:
  struct Size {
    int width = 0;
    int height = 0;
  };

  /// Starts the server with the display modes `modes` (the first shown on
  /// DUMMY0) on a screen of at most `largest`, and waits (30 s at most) for
  /// its display number; throws when it does not start.
  PrivateXorgServer(const std::vector<Size>& modes, Size largest) {
    std::filesystem::create_directories(folder_ / "conf.d");
    {
      std::ofstream config(folder_ / "xorg.conf");
      // No devices of the machine's: input comes from XTest alone.
      config << "Section \"ServerFlags\"\n"
                "  Option \"AutoAddDevices\" \"false\"\n"
                "  Option \"AutoEnableDevices\" \"false\"\n"
                "  Option \"AutoAddGPU\" \"false\"\n"
                "  Option \"DontVTSwitch\" \"true\"\n"
                "EndSection\n"
                "Section \"Device\"\n"
                "  Identifier \"card\"\n"
                "  Driver \"dummy\"\n"
                "  VideoRam "
             << (largest.width * largest.height * 4 / 1024 + 1024)
             << "\n"
                "EndSection\n"
                "Section \"Monitor\"\n"
                "  Identifier \"monitor\"\n"
                "  HorizSync 1.0 - 2000.0\n"
                "  VertRefresh 1.0 - 200.0\n";
      // 60 frames a second, with blanking intervals of a fixed size (not
      // those of reduced blanking, which the server takes for a monitor of
      // another kind).
      for (const Size& mode : modes) {
        const int horizontal = mode.width + 320;
        const int vertical = mode.height + 38;
        const long kilohertz = static_cast<long>(horizontal) * vertical * 60 / 1000;
        const std::string fraction = std::to_string(1000 + kilohertz % 1000).substr(1);
        config << "  Modeline \"" << name(mode) << "\" " << kilohertz / 1000 << '.' << fraction << ' ' << mode.width
               << ' ' << mode.width + 24 << ' ' << mode.width + 160 << ' ' << horizontal << ' ' << mode.height << ' '
               << mode.height + 3 << ' ' << mode.height + 9 << ' ' << vertical << " -hsync +vsync\n";
      }
      config << "EndSection\n"
                "Section \"Screen\"\n"
                "  Identifier \"screen\"\n"
                "  Device \"card\"\n"
                "  Monitor \"monitor\"\n"
                "  DefaultDepth 24\n"
                "  SubSection \"Display\"\n"
                "    Depth 24\n"
                "    Modes";
      for (const Size& mode : modes) config << " \"" << name(mode) << '"';
      config << "\n    Virtual " << largest.width << ' ' << largest.height
             << "\n"
                "  EndSubSection\n"
                "EndSection\n";
    }
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], 3);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string config = (folder_ / "xorg.conf").string();
    const std::string configFolder = (folder_ / "conf.d").string();
    const std::string log = (folder_ / "xorg.log").string();
    // The server itself, not the wrapper that lets console users alone start it.
    std::vector<std::string> arguments = {xorg,           "-displayfd",  "3",        "-nolisten", "tcp",
                                          "-noreset",     "-novtswitch", "-keeptty", "-config",   config,
                                          "-configdir",   configFolder,  "-logfile", log};
    std::vector<char*> pointers;
    for (auto& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, xorg, &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    if (spawned != 0) pid_ = -1;
    const std::string number = spawned == 0 ? readDisplayNumber(output[0]) : std::string();
    ::close(output[0]);
    if (number.empty()) {
      stop();
      throw std::runtime_error(std::string("Xorg with the dummy video driver did not start (Debian packages "
                                           "xserver-xorg-core and xserver-xorg-video-dummy); its log: ") +
                               log);
    }
    name_ = ":" + number;
    display_ = XOpenDisplay(name_.c_str());
    if (display_ == nullptr) {
      stop();
      throw std::runtime_error("the private Xorg server cannot be reached");
    }
  }
  ~PrivateXorgServer() { stop(); }
  PrivateXorgServer(const PrivateXorgServer&) = delete;
  PrivateXorgServer& operator=(const PrivateXorgServer&) = delete;

  /// The display name (":<number>").
  const std::string& name() const { return name_; }

  /// Shows output DUMMY<index> in `mode` with its top left at (`x`, `y`),
  /// as a display plugged in there; true when the server took it.
  bool showOutput(int index, Size mode, int x, int y) {
    return change([&](XRRScreenResources* resources) {
      RRMode found = None;
      for (int at = 0; at < resources->nmode; ++at) {
        const XRRModeInfo& info = resources->modes[at];
        if (static_cast<int>(info.width) == mode.width && static_cast<int>(info.height) == mode.height) found = info.id;
      }
      if (found == None || index >= resources->noutput || index >= resources->ncrtc) return false;
      RROutput output = resources->outputs[index];
      XRRAddOutputMode(display_, output, found);
      fitScreen(resources, index, Size{x + mode.width, y + mode.height});
      return XRRSetCrtcConfig(display_, resources, resources->crtcs[index], CurrentTime, x, y, found, RR_Rotate_0,
                              &output, 1) == Success;
    });
  }

  /// Turns output DUMMY<index> off, as a display unplugged; true when the
  /// server took it.
  bool hideOutput(int index) {
    return change([&](XRRScreenResources* resources) {
      if (index >= resources->ncrtc) return false;
      const bool done = XRRSetCrtcConfig(display_, resources, resources->crtcs[index], CurrentTime, 0, 0, None,
                                         RR_Rotate_0, nullptr, 0) == Success;
      fitScreen(resources, -1, Size{});
      return done;
    });
  }

  /// Makes output DUMMY<index> the primary one.
  void setPrimary(int index) {
    change([&](XRRScreenResources* resources) {
      if (index >= resources->noutput) return false;
      XRRSetOutputPrimary(display_, DefaultRootWindow(display_), resources->outputs[index]);
      return true;
    });
  }

  /// Ends the server (its clients' connections break); does nothing twice.
  void stop() {
    if (display_ != nullptr) XCloseDisplay(display_);
    display_ = nullptr;
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  static constexpr const char* xorg = "/usr/lib/xorg/Xorg";

  static std::string name(Size mode) { return std::to_string(mode.width) + "x" + std::to_string(mode.height); }

  template <class Change>
  bool change(Change&& changing) {
    XRRScreenResources* resources = XRRGetScreenResources(display_, DefaultRootWindow(display_));
    if (resources == nullptr) return false;
    // A refused request fails the change, not the program.
    static bool refused = false;
    refused = false;
    const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) {
      refused = true;
      return 0;
    });
    XGrabServer(display_);
    const bool done = changing(resources);
    XUngrabServer(display_);
    XSync(display_, False);
    XSetErrorHandler(previous);
    XRRFreeScreenResources(resources);
    return done && !refused;
  }

  /// Sizes the screen to hold the outputs that show, and `adding` (the
  /// output about to show, -1 for none) up to `reach`.
  void fitScreen(XRRScreenResources* resources, int adding, Size reach) {
    int width = reach.width;
    int height = reach.height;
    for (int index = 0; index < resources->ncrtc; ++index) {
      if (index == adding) continue;
      XRRCrtcInfo* crtc = XRRGetCrtcInfo(display_, resources, resources->crtcs[index]);
      if (crtc == nullptr) continue;
      if (crtc->mode != None) {
        width = std::max(width, crtc->x + static_cast<int>(crtc->width));
        height = std::max(height, crtc->y + static_cast<int>(crtc->height));
      }
      XRRFreeCrtcInfo(crtc);
    }
    if (width <= 0 || height <= 0) return;
    // 96 dots an inch.
    XRRSetScreenSize(display_, DefaultRootWindow(display_), width, height, width * 254 / 960, height * 254 / 960);
  }

  TemporaryDirectory folder_;
  pid_t pid_ = -1;
  std::string name_;
  Display* display_ = nullptr;
};

}  // namespace platform::testing
