#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Gtk/GtkConsent.hpp"
#include "Platform/Concurrency/DispatchQueue.hpp"
#include "TovelTesting/GtkTesting.hpp"

namespace TOVEL_UNITY_ID {

using platform::gtk::ConsentStore;
using platform::gtk::GtkPermissionProvider;

/// A consent file in a folder of its own under the private config folder.
std::filesystem::path freshConsentFile(const std::string& name) {
  const auto folder = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / ("consent-" + name) / "tovel";
  std::filesystem::remove_all(folder.parent_path());
  return folder / "consent.json";
}

unsigned modeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

/// The open message dialogs whose question names `app` and `kind`.
std::vector<GtkDialog*> consentDialogs(const std::string& app, const std::string& kind) {
  std::vector<GtkDialog*> found;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* each = toplevels; each != nullptr; each = each->next) {
    if (!GTK_IS_MESSAGE_DIALOG(each->data) || !gtk_widget_get_visible(GTK_WIDGET(each->data))) continue;
    gchar* text = nullptr;
    g_object_get(each->data, "text", &text, nullptr);
    const std::string question = text != nullptr ? text : "";
    g_free(text);
    if (question.find("\u201c" + app + "\u201d") != std::string::npos && question.find(kind) != std::string::npos) {
      found.push_back(GTK_DIALOG(each->data));
    }
  }
  g_list_free(toplevels);
  return found;
}

/// Waits for the one dialog asking about `kind` and answers it with `response`.
void answerDialog(const std::string& kind, gint response) {
  ASSERT_TRUE(platform::testing::turnUntil([&] { return !consentDialogs("Hello", kind).empty(); }));
  const auto dialogs = consentDialogs("Hello", kind);
  ASSERT_EQ(dialogs.size(), 1U);
  gtk_dialog_response(dialogs[0], response);
}

struct LocationDelegate final : platform::LocationManagerDelegate {
  int changes = 0;
  std::vector<platform::Error> failures;
  int updates = 0;
  void locationManagerDidChangeAuthorization(platform::LocationManager&) override { ++changes; }
  void locationManagerDidUpdateLocations(platform::LocationManager&, const std::vector<platform::Location>&) override {
    ++updates;
  }
  void locationManagerDidFailWithError(platform::LocationManager&, const platform::Error& error) override {
    failures.push_back(error);
  }
};

TEST(GtkConsent, AnAnswerIsAskedOnceKeptAndNotAskedAgain) {
  const auto file = freshConsentFile("once");
  auto provider = std::make_shared<GtkPermissionProvider>("com.example.hello", "Hello", file);
  EXPECT_EQ(provider->captureDeviceAuthorizationStatus(platform::CaptureMediaType::video), 0);

  // Two requests while the question is open share one dialog.
  std::vector<bool> answers;
  provider->requestCaptureAccess(platform::CaptureMediaType::video, [&](bool granted) { answers.push_back(granted); });
  provider->requestCaptureAccess(platform::CaptureMediaType::video, [&](bool granted) { answers.push_back(granted); });
  answerDialog("camera", GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(platform::testing::turnUntil([&] { return answers.size() == 2; }));
  EXPECT_EQ(answers, (std::vector<bool>{true, true}));
  EXPECT_EQ(provider->captureDeviceAuthorizationStatus(platform::CaptureMediaType::video), 3);
  EXPECT_EQ(modeOf(file), 0600U);
  EXPECT_EQ(modeOf(file.parent_path()), 0700U);

  // Asked again, the kept answer comes at once, without a dialog; so it
  // does for another provider of the same application (another process).
  bool again = false;
  provider->requestCaptureAccess(platform::CaptureMediaType::video, [&](bool granted) { again = granted; });
  EXPECT_TRUE(again);
  GtkPermissionProvider other("com.example.hello", "Hello", file);
  EXPECT_EQ(other.captureDeviceAuthorizationStatus(platform::CaptureMediaType::video), 3);
  // Another application has not been asked.
  GtkPermissionProvider stranger("com.example.other", "Other", file);
  EXPECT_EQ(stranger.captureDeviceAuthorizationStatus(platform::CaptureMediaType::video), 0);

  // Refused, and kept as refused.
  std::optional<bool> contacts;
  provider->requestContactsAccess([&](bool granted, std::exception_ptr error) {
    EXPECT_FALSE(error);
    contacts = granted;
  });
  answerDialog("contacts", GTK_RESPONSE_REJECT);
  ASSERT_TRUE(platform::testing::turnUntil([&] { return contacts.has_value(); }));
  EXPECT_FALSE(*contacts);
  EXPECT_EQ(provider->contactsAuthorizationStatus(), 2);

  // A dialog closed without an answer refuses this time and is asked again next time.
  std::optional<bool> microphone;
  provider->requestCaptureAccess(platform::CaptureMediaType::audio, [&](bool granted) { microphone = granted; });
  answerDialog("microphone", GTK_RESPONSE_DELETE_EVENT);
  ASSERT_TRUE(platform::testing::turnUntil([&] { return microphone.has_value(); }));
  EXPECT_FALSE(*microphone);
  EXPECT_EQ(provider->captureDeviceAuthorizationStatus(platform::CaptureMediaType::audio), 0);

  // Location: granted while in use; the manager's delegate hears of it.
  auto manager = provider->makeLocationManager();
  auto delegate = std::make_shared<LocationDelegate>();
  manager->setDelegate(delegate);
  manager->requestWhenInUseAuthorization();
  answerDialog("location", GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(platform::testing::turnUntil([&] { return delegate->changes == 1; }));
  EXPECT_EQ(manager->authorizationStatus(), 4);
}

TEST(GtkConsent, AddingEventsIsAskedApartAndFullAccessIsStillAskedAfterIt) {
  const auto file = freshConsentFile("write-only");
  auto provider = std::make_shared<GtkPermissionProvider>("com.example.hello", "Hello", file);
  const auto events = [](GtkPermissionProvider& asked) {
    return asked.eventStoreAuthorizationStatus(platform::EventEntityType::event);
  };
  std::vector<bool> answers;
  const auto record = [&](bool granted, std::exception_ptr error) {
    EXPECT_FALSE(error);
    answers.push_back(granted);
  };

  // Its own question, which says the events already there stay unseen.
  provider->requestWriteOnlyAccessToEvents(record);
  ASSERT_TRUE(platform::testing::turnUntil([&] { return !consentDialogs("Hello", "add events").empty(); }));
  const auto dialogs = consentDialogs("Hello", "add events");
  ASSERT_EQ(dialogs.size(), 1U);
  gchar* detail = nullptr;
  g_object_get(dialogs[0], "secondary-text", &detail, nullptr);
  EXPECT_STREQ(detail, "It can add new events but cannot see or change the events you have.");
  g_free(detail);
  gtk_dialog_response(dialogs[0], GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(platform::testing::turnUntil([&] { return answers.size() == 1; }));
  EXPECT_TRUE(answers[0]);
  EXPECT_EQ(events(*provider), 4);
  EXPECT_EQ(provider->eventStoreAuthorizationStatus(platform::EventEntityType::reminder), 0);
  GtkPermissionProvider other("com.example.hello", "Hello", file);
  EXPECT_EQ(events(other), 4);

  // Kept: asked again, the answer comes at once.
  provider->requestWriteOnlyAccessToEvents(record);
  EXPECT_EQ(answers.size(), 2U);
  EXPECT_TRUE(answers[1]);

  // Full access is a question of its own; refused, adding events stays allowed.
  provider->requestFullAccess(platform::EventEntityType::event, record);
  answerDialog("access your calendars", GTK_RESPONSE_REJECT);
  ASSERT_TRUE(platform::testing::turnUntil([&] { return answers.size() == 3; }));
  EXPECT_FALSE(answers[2]);
  EXPECT_EQ(events(*provider), 4);

  // Granted full access wins, and covers adding events without a question.
  auto full = std::make_shared<GtkPermissionProvider>("com.example.full", "Hello", file);
  full->requestFullAccess(platform::EventEntityType::event, record);
  answerDialog("access your calendars", GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(platform::testing::turnUntil([&] { return answers.size() == 4; }));
  EXPECT_EQ(events(*full), 3);
  full->requestWriteOnlyAccessToEvents(record);
  ASSERT_EQ(answers.size(), 5U);
  EXPECT_TRUE(answers[4]);
  EXPECT_EQ(events(*full), 3);

  // Adding events refused, nothing else asked: denied.
  auto refused = std::make_shared<GtkPermissionProvider>("com.example.refused", "Hello", file);
  refused->requestWriteOnlyAccessToEvents(record);
  answerDialog("add events", GTK_RESPONSE_REJECT);
  ASSERT_TRUE(platform::testing::turnUntil([&] { return answers.size() == 6; }));
  EXPECT_FALSE(answers[5]);
  EXPECT_EQ(events(*refused), 2);
}

TEST(GtkConsent, LocationServicesAreOffAndAFixAskedForAnywayIsRefusedOnTheMainQueue) {
  auto provider = std::make_shared<GtkPermissionProvider>("com.example.hello", "Hello", freshConsentFile("fix"));
  auto manager = provider->makeLocationManager();
  auto delegate = std::make_shared<LocationDelegate>();
  manager->setDelegate(delegate);
  EXPECT_FALSE(manager->locationServicesEnabled());
  EXPECT_FALSE(manager->location().has_value());

  manager->requestLocation();
  EXPECT_TRUE(delegate->failures.empty());  // never inside the caller's call
  ASSERT_TRUE(platform::testing::turnUntil([&] { return !delegate->failures.empty(); }));
  EXPECT_EQ(delegate->failures[0].domain(), platform::kCLErrorDomain);
  EXPECT_EQ(delegate->failures[0].code(), static_cast<std::int64_t>(platform::CLError::denied));

  // A stopped request's answer is dropped: the main queue runs in order, so
  // it had its turn before the next request's answer.
  manager->requestLocation();
  manager->stopUpdatingLocation();
  manager->requestLocation();
  ASSERT_TRUE(platform::testing::turnUntil([&] { return delegate->failures.size() >= 2; }));
  EXPECT_EQ(delegate->failures.size(), 2U);
  EXPECT_EQ(delegate->updates, 0);
}

TEST(GtkConsent, WritersAtTheSameTimeKeepEachOthersAnswers) {
  const auto file = freshConsentFile("writers");
  constexpr int perWriter = 25;
  std::atomic<bool> failed{false};
  const auto write = [&](const std::string& app) {
    ConsentStore store(file);  // each writer on its own, as another process would be
    for (int i = 0; i < perWriter; ++i) {
      try {
        store.record(app, "kind" + std::to_string(i), i % 2 == 0);
      } catch (...) {
        failed = true;
      }
    }
  };
  std::thread first(write, "com.example.first");
  std::thread second(write, "com.example.second");
  first.join();
  second.join();
  EXPECT_FALSE(failed);
  ConsentStore store(file);
  for (const char* app : {"com.example.first", "com.example.second"}) {
    for (int i = 0; i < perWriter; ++i) {
      EXPECT_EQ(store.answer(app, "kind" + std::to_string(i)), i % 2 == 0) << app << " " << i;
    }
  }
  EXPECT_EQ(modeOf(file), 0600U);

  // A file that is not ours counts as no answers and is replaced by the next one.
  std::ofstream(file) << "not json";
  EXPECT_FALSE(store.answer("com.example.first", "kind0").has_value());
  store.record("com.example.first", "camera", true);
  EXPECT_EQ(store.answer("com.example.first", "camera"), true);
}

TEST(GtkConsent, TheQuestionNamesTheApplicationAndTheKind) {
  EXPECT_EQ(GtkPermissionProvider::question("Hello", "contacts"), "Allow \u201cHello\u201d to access your contacts?");
  EXPECT_EQ(GtkPermissionProvider::question("Hello", "camera"), "Allow \u201cHello\u201d to use the camera?");
  EXPECT_EQ(GtkPermissionProvider::question("Hello", "automation:com.example.other"),
            "Allow \u201cHello\u201d to control \u201ccom.example.other\u201d?");
  EXPECT_EQ(GtkPermissionProvider::question("Hello", "calendars:write-only"),
            "Allow \u201cHello\u201d to add events to your calendars?");
  EXPECT_EQ(GtkPermissionProvider::explanation("calendars"), "");
}

}  // namespace TOVEL_UNITY_ID
