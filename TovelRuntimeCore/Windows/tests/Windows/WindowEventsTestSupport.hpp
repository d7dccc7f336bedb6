#pragma once
// Managed windows with their real delegate for the window-event tests, and
// the expected payload pieces computed the way the runtime computes them (so
// the expectations hold whatever the frame and bounds operations answer).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include "AppModel/AppModelFixtures.hpp"
#include "WebView/WebContentsTestSupport.hpp"
#include "Windows/WindowEventsBackend.hpp"
#include "WebView/WebViewTestSandbox.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "Platform/Concurrency/MainLoop.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowEvents.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindow.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowDelegate.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "TovelRuntimeCore/Windows/ScreenCoordinateSpace.hpp"

namespace tovel::testing {

/// A dynamic window with the runtime's delegate, registered under its
/// identifier unless told otherwise.
struct DelegatedTestWindow {
  std::shared_ptr<DynamicWindow> window;
  std::shared_ptr<DynamicWindowDelegate> delegate;
};

inline DelegatedTestWindow makeDelegatedTestWindow(const std::string& id,
                                               platform::CGRect frame = platform::CGRect(100, 200, 800, 600),
                                               bool registered = true) {
  DynamicWindowConfiguration configuration;
  configuration.id = id;
  configuration.frame = frame;
  configuration.styleMask = platform::WindowStyleMask::titled | platform::WindowStyleMask::closable |
                            platform::WindowStyleMask::miniaturizable | platform::WindowStyleMask::resizable;
  auto window = DynamicWindow::make(configuration);
  window->setFrame(frame, false);
  auto delegate = std::make_shared<DynamicWindowDelegate>(std::weak_ptr<platform::Window>(window));
  window->setDynamicWindowDelegate(delegate);
  if (registered) DynamicWindowManager::shared().windows[id] = window;
  return {window, delegate};
}

/// Puts the manager back to its start when the test ends.
struct ScopedWindowManager {
  ScopedWindowManager() { DynamicWindowManager::resetForTesting(); }
  ~ScopedWindowManager() { DynamicWindowManager::resetForTesting(); }
  ScopedWindowManager(const ScopedWindowManager&) = delete;
  ScopedWindowManager& operator=(const ScopedWindowManager&) = delete;
};

/// `{"x","y","width","height"}` members under the four given names, as a
/// JSON text fragment without braces.
inline std::string rectMembers(const boost::json::object& rect, const std::string& prefix = "") {
  auto name = [&](const char* plain, const char* capital) {
    return prefix.empty() ? std::string(plain) : prefix + capital;
  };
  const auto member = [&](const char* key) {
    const auto* value = rect.if_contains(key);
    return value != nullptr ? boost::json::serialize(*value) : std::string("0");
  };
  return "\"" + name("x", "X") + "\":" + member("x") + ",\"" + name("y", "Y") + "\":" + member("y") + ",\"" +
         name("width", "Width") + "\":" + member("width") + ",\"" + name("height", "Height") +
         "\":" + member("height");
}

/// The frame members of `frame` (platform coordinates) for `window`.
inline std::string frameMembers(platform::CGRect frame, const platform::Window& window) {
  return rectMembers(ScreenCoordinateSpace::topLeftRectDictionary(frame, &window));
}

inline std::string contentMembers(const std::string& id) {
  return rectMembers(DynamicWindowManager::shared().contentBounds(id), "content");
}

inline std::string normalMembers(const std::string& id) {
  return rectMembers(DynamicWindowManager::shared().normalBounds(id), "normal");
}

/// The window events the backend has read, once there are `count` (at most
/// 20 s), as "window:event:<name> <params>" lines in arrival order.
inline std::vector<std::string> windowEvents(WebContentsBackend& backend, std::size_t count) {
  return backend.waitForReceivedLines("window:event:", count);
}

/// Reads the window events in slices: `next` sends a marker event through
/// the same lane and answers every event read since the previous slice,
/// once the marker has arrived (so nothing emitted before is still on its
/// way).
class WindowEventSlices {
 public:
  explicit WindowEventSlices(WebContentsBackend& backend) : backend_(backend) {}

  std::vector<std::string> next(const DynamicWindowHosting& window) {
    emitWindowEvent("test-marker", window);
    ++markers_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      std::size_t markersSeen = 0;
      std::vector<std::string> slice;
      for (const auto& message : backend_.received()) {
        std::string line = describeReceived(message);
        if (!line.starts_with("window:event:")) continue;
        if (line.starts_with("window:event:test-marker ")) {
          if (++markersSeen == markers_) return slice;
          slice.clear();
          continue;
        }
        slice.push_back(std::move(line));
      }
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the marker event never arrived";
        return slice;
      }
      platform::MainRunLoop::runUntil([] { return false; }, std::chrono::milliseconds(5));
    }
  }

 private:
  WebContentsBackend& backend_;
  std::size_t markers_ = 0;
};

/// What a window test runs in: the user's folders and a development app
/// bundle in a temporary folder, recorded logs and a fresh manager.
struct WindowTestEnvironment {
  WindowTestEnvironment() {
    environment.setDesktopFolders(folder.path());
    bundle.emplace(folder.path() / "app.tovel.macos.store.sample", "app.tovel.macos.store.sample");
    writeFile(bundle->resources() / "tovel-runtime" / ".devserverhost", "http://localhost:5173");
  }

  platform::testing::TemporaryDirectory folder;
  platform::testing::ScopedEnvironment environment;
  std::optional<ScopedMainBundle> bundle;
  ScopedDevelopmentApp developmentApp;
  pelmora::testing::LogCapture logs;
  ScopedWindowManager manager;
};

/// The window test environment with a real node backend and its window
/// events in slices.
class WindowEventsSandbox : public ::testing::Test {
 protected:
  WindowTestEnvironment environment_;
  pelmora::testing::LogCapture& logs_ = environment_.logs;
  WindowEventsBackend backend_;
  WindowEventSlices events_{backend_};
};

/// The lines of `lines` whose event is one of `names`.
inline std::vector<std::string> eventsNamed(const std::vector<std::string>& lines,
                                            const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  for (const auto& line : lines) {
    for (const auto& name : names) {
      if (line.starts_with("window:event:" + name + " ")) {
        kept.push_back(line);
        break;
      }
    }
  }
  return kept;
}

/// How many recorded log lines contain `text`.
inline std::size_t countLogLines(const pelmora::testing::LogCapture& logs, const std::string& text) {
  std::size_t count = 0;
  for (const auto& line : logs.texts()) count += line.find(text) != std::string::npos ? 1 : 0;
  return count;
}

}  // namespace tovel::testing
