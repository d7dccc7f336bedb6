/*
 * Answers permission requests for calendars, reminders, camera, microphone, contacts, location and
 * automation by asking the user in a GTK dialog and keeping the answer in a JSON file. A request
 * first looks in the store; with no answer there, it joins the list of waiters for its kind, and
 * the first waiter puts the dialog on the main queue. The response goes to `answered`, which
 * records it and then calls the waiters. Status queries read the store and open no dialog. The
 * mutex guards the waiters and the lookup of the program's identity, while a lock file orders
 * writers in different processes.
 */
#include "Gtk/GtkConsent.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include "Platform/Concurrency/DispatchQueue.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Logging/UnifiedLog.hpp"

namespace platform::gtk {
namespace {

const Logger& consentLog() {
  static const Logger logger("tovel.platform.gtk", "consent");
  return logger;
}

constexpr std::int64_t statusNotDetermined = 0;
constexpr std::int64_t statusDenied = 2;
constexpr std::int64_t statusAuthorized = 3;
constexpr std::int64_t statusWhenInUse = 4;
// Shares its number with statusWhenInUse; the kind that was asked about tells which of the two is
// meant.
constexpr std::int64_t statusWriteOnly = 4;
constexpr std::int32_t errAEEventNotPermittedStatus = -1743;

// The target's bundle identifier follows the prefix, so every controlled program has an answer of
// its own.
constexpr std::string_view automationPrefix = "automation:";
constexpr std::string_view calendarsKind = "calendars";
/// Adding events without reading any.
constexpr std::string_view calendarsWriteOnlyKind = "calendars:write-only";

// The kind is both the key in the consent file and a word shown in the question, so changing one
// loses the answers stored under it and alters the dialog's text.
std::string kindOf(EventEntityType entity) {
  return std::string(entity == EventEntityType::event ? calendarsKind : "reminders");
}
std::string kindOf(CaptureMediaType media) { return media == CaptureMediaType::video ? "camera" : "microphone"; }

/// The answers in the file: application -> kind -> granted. Empty when the
/// file is missing or is not what we write.
boost::json::object readAnswers(const std::filesystem::path& file) {
  std::ifstream input(file, std::ios::binary);
  if (!input) return {};
  std::stringstream text;
  text << input.rdbuf();
  boost::system::error_code error;
  auto value = boost::json::parse(text.str(), error);
  // Invalid content counts as no answers, so status falls back to not determined, and the next
  // `record` writes a file that holds just the new answer.
  if (error || !value.is_object()) {
    consentLog().log(OSLogType::error, "The consent file " + file.string() + " is not valid; its answers are ignored");
    return {};
  }
  return std::move(value.as_object());
}

/// An exclusive lock on the consent file's lock file, released when destroyed.
class ConsentLock {
 public:
  // Waits until other holders let go. O_CLOEXEC matters for the lock too: a child that inherited
  // the descriptor would keep the lock held after this process closed its own. O_NOFOLLOW makes
  // the open fail when the lock path is a symbolic link.
  explicit ConsentLock(const std::filesystem::path& path)
      : descriptor_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
    if (descriptor_ < 0) throw std::system_error(errno, std::generic_category(), "open " + path.string());
    while (::flock(descriptor_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      // Saved before the close, which may change errno. The descriptor is closed by hand because
      // the destructor does not run when the constructor throws.
      const int error = errno;
      ::close(descriptor_);
      throw std::system_error(error, std::generic_category(), "lock " + path.string());
    }
  }
  ~ConsentLock() { ::close(descriptor_); }  // closing releases the lock
  ConsentLock(const ConsentLock&) = delete;
  ConsentLock& operator=(const ConsentLock&) = delete;

 private:
  int descriptor_;
};

// A value that is missing, empty or not a string gives nullopt, which lets `app` move on to its
// next choice of name.
std::optional<std::string> infoString(const Bundle& bundle, std::string_view key) {
  auto text = cfCast<CFString>(bundle.objectForInfoDictionaryKey(key));
  if (!text || text->string().empty()) return std::nullopt;
  return text->string();
}

}  // namespace

ConsentStore::ConsentStore(std::filesystem::path file) : file_(std::move(file)) {}

// With XDG_CONFIG_HOME=/home/user/cfg the file is /home/user/cfg/tovel/consent.json. An unset,
// empty or relative value is passed over, and HOME=/home/user then gives
// /home/user/.config/tovel/consent.json.
std::filesystem::path ConsentStore::defaultFile() {
  std::filesystem::path config;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    config = xdg;
  } else {
    const char* home = std::getenv("HOME");
    config = std::filesystem::path(home != nullptr ? home : "/") / ".config";
  }
  return config / "tovel" / "consent.json";
}

// Nullopt means not asked yet, which differs from a stored refusal (false). An entry of the wrong
// type counts as not asked. The file is read anew on each call, without the lock, so answers given
// in other processes are seen.
std::optional<bool> ConsentStore::answer(std::string_view app, std::string_view kind) const {
  const auto answers = readAnswers(file_);
  const auto* forApp = answers.if_contains(app);
  if (forApp == nullptr || !forApp->is_object()) return std::nullopt;
  const auto* given = forApp->as_object().if_contains(kind);
  if (given == nullptr || !given->is_bool()) return std::nullopt;
  return given->as_bool();
}

// Throws when the lock file cannot be opened or locked; `answered` catches that. Granting the
// camera to org.example.notes in an empty store writes {"org.example.notes":{"camera":true}}.
void ConsentStore::record(std::string_view app, std::string_view kind, bool granted) const {
  const auto folder = file_.parent_path();
  if (!std::filesystem::exists(folder)) FileManager::createDirectory(folder, true, 0700);
  // The lock file lies beside the consent file, as consent.json.lock, and is held until the new
  // text is written, so that two writers cannot drop each other's answers.
  ConsentLock lock(folder / (file_.filename().string() + ".lock"));
  // Read again under the lock: another process may have answered since.
  auto answers = readAnswers(file_);
  auto& forApp = answers[app];
  // Looking up a new application inserts a null value, which has to become an object before a kind
  // can be set in it.
  if (!forApp.is_object()) forApp = boost::json::object();
  forApp.as_object()[kind] = granted;
  const std::string text = boost::json::serialize(answers);
  FileManager::writeAtomically(file_, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, 0600);
}

/// A location manager whose delegate hears when the user answered.
class GtkPermissionProvider::GtkLocationManager final : public LocationManager,
                                                         public std::enable_shared_from_this<GtkLocationManager> {
 public:
  explicit GtkLocationManager(std::weak_ptr<GtkPermissionProvider> provider) : provider_(std::move(provider)) {}

  std::int64_t authorizationStatus() const override {
    // The status is read from the file each time.
    auto provider = provider_.lock();
    return provider ? provider->status("location") : statusNotDetermined;
  }
  void setDelegate(std::weak_ptr<LocationManagerDelegate> delegate) override {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
  }
  void requestWhenInUseAuthorization() override {
    auto provider = provider_.lock();
    // Once an answer is stored this does nothing, and the delegate is not called either.
    if (!provider || provider->status("location") != statusNotDetermined) return;
    // The weak pointer keeps a pending question from holding the manager alive. The callback runs
    // for any outcome, so the delegate is also told after a dialog closed without an answer, when
    // the status is still not determined.
    provider->ask("location", [weak = weak_from_this()](bool) {
      if (auto self = weak.lock()) self->statusChanged();
    });
  }

  // No location service is used on the desktop: services stay off, no
  // position is known, and a fix asked for anyway is refused as a system
  // with services off refuses it.
  bool locationServicesEnabled() const override { return false; }
  std::optional<Location> location() const override { return std::nullopt; }
  void requestLocation() override {
    std::uint64_t stops = 0;
    {
      std::lock_guard lock(mutex_);
      // The count ties the request to the stops made so far. A request made at 0 is dropped if a
      // stop raises the count to 1 before the job runs; one made after that stop notes 1 and is
      // delivered.
      stops = stops_;
    }
    DispatchQueue::main().async([weak = weak_from_this(), stops] {
      auto self = weak.lock();
      if (!self) return;
      std::shared_ptr<LocationManagerDelegate> delegate;
      {
        std::lock_guard lock(self->mutex_);
        if (self->stops_ != stops) return;  // stopped since
        delegate = self->delegate_.lock();
      }
      // Called after the mutex is released, so the delegate may call setDelegate or
      // stopUpdatingLocation from inside its method.
      if (delegate) {
        delegate->locationManagerDidFailWithError(*self,
                                                  locationError(CLError::denied, "Location services are turned off."));
      }
    });
  }
  void stopUpdatingLocation() override {
    std::lock_guard lock(mutex_);
    ++stops_;
  }

  /// Tells the delegate, on the main queue, that the status changed.
  void statusChanged() {
    DispatchQueue::main().async([weak = weak_from_this()] {
      auto self = weak.lock();
      if (!self) return;
      std::shared_ptr<LocationManagerDelegate> delegate;
      {
        std::lock_guard lock(self->mutex_);
        delegate = self->delegate_.lock();
      }
      if (delegate) delegate->locationManagerDidChangeAuthorization(*self);
    });
  }

 private:
  std::weak_ptr<GtkPermissionProvider> provider_;
  std::mutex mutex_;
  std::weak_ptr<LocationManagerDelegate> delegate_;
  std::uint64_t stops_ = 0;  // answers asked for before a stop are not delivered
};

GtkPermissionProvider::GtkPermissionProvider(std::string app, std::string appName, std::filesystem::path file)
    : app_(std::move(app)), appName_(std::move(appName)), store_(std::move(file)) {}

// The empty names leave the lookup to the first call of `app`.
std::shared_ptr<GtkPermissionProvider> GtkPermissionProvider::forMainBundle() {
  return std::make_shared<GtkPermissionProvider>("", "", ConsentStore::defaultFile());
}

// The identifier is the key the answers are stored under, so a program whose identifier changes is
// asked again. It is the bundle's, else the program name, else "unknown"; the name shown to the
// user falls back to the identifier.
const std::string& GtkPermissionProvider::app() {
  std::lock_guard lock(mutex_);
  if (app_.empty()) {
    // The main bundle is known once the application started, after the backend was chosen.
    if (auto bundle = Bundle::main()) {
      app_ = bundle->bundleIdentifier().value_or("");
      appName_ = infoString(*bundle, "CFBundleDisplayName").value_or(infoString(*bundle, "CFBundleName").value_or(""));
    }
    if (app_.empty()) app_ = g_get_prgname() != nullptr ? g_get_prgname() : "unknown";
    if (appName_.empty()) appName_ = app_;
  }
  return app_;
}

// For a program named Notes, "camera" gives Allow “Notes” to use the camera?, "reminders" gives
// Allow “Notes” to access your reminders?, and "automation:org.example.mail" asks to control
// “org.example.mail”.
std::string GtkPermissionProvider::question(std::string_view appName, std::string_view kind) {
  const std::string app = "\u201c" + std::string(appName) + "\u201d";
  if (kind.starts_with(automationPrefix)) {
    return "Allow " + app + " to control \u201c" + std::string(kind.substr(automationPrefix.size())) + "\u201d?";
  }
  if (kind == calendarsWriteOnlyKind) return "Allow " + app + " to add events to your calendars?";
  std::string what;
  if (kind == "camera" || kind == "microphone") {
    what = "use the " + std::string(kind);
  } else {
    what = "access your " + std::string(kind);
  }
  return "Allow " + app + " to " + what + "?";
}

std::string GtkPermissionProvider::explanation(std::string_view kind) {
  if (kind == calendarsWriteOnlyKind) return "It can add new events but cannot see or change the events you have.";
  return "";
}

// No answer gives 0 and a refusal 2; a grant gives 4 for location and 3 for other kinds.
std::int64_t GtkPermissionProvider::status(std::string_view kind) {
  const auto given = store_.answer(app(), kind);
  if (!given) return statusNotDetermined;
  if (!*given) return statusDenied;
  return kind == "location" ? statusWhenInUse : statusAuthorized;
}

// With a stored answer `done` runs before this returns, on the caller's thread; otherwise it runs
// later, from a main queue job.
void GtkPermissionProvider::ask(std::string kind, std::function<void(bool)> done) {
  if (auto given = store_.answer(app(), kind)) {
    done(*given);
    return;
  }
  bool first = false;
  {
    // `app` takes this mutex as well, which is why it is called before the lock here and in
    // `answered`.
    std::lock_guard lock(mutex_);
    auto& waiting = waiting_[kind];
    first = waiting.empty();
    waiting.push_back(std::move(done));
  }
  if (!first) return;  // its dialog is open already
  // Dialogs belong to the main thread, and are never shown inside the caller's call.
  DispatchQueue::main().async([weak = weak_from_this(), kind] {
    if (auto self = weak.lock()) self->showDialog(kind);
  });
}

void GtkPermissionProvider::showDialog(const std::string& kind) {
  // Another process may have asked and been answered meanwhile.
  if (auto given = store_.answer(app(), kind)) {
    // The answer is in the file already, so it is passed to the waiters without being written
    // again.
    answered(kind, *given, false);
    return;
  }
  // The "%s" keeps a percent sign in a program's name from being read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_NONE, "%s", question(appName_, kind).c_str());
  if (const std::string detail = explanation(kind); !detail.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
  }
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Don\u2019t Allow", GTK_RESPONSE_REJECT, "Allow", GTK_RESPONSE_ACCEPT,
                         nullptr);
  // Pressing Enter at once refuses, so access is not granted by accident.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  gtk_window_set_title(GTK_WINDOW(dialog), appName_.c_str());
  struct Asked {
    std::weak_ptr<GtkPermissionProvider> provider;
    std::string kind;
  };
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkDialog* shown, gint response, gpointer data) {
        const auto* asked = static_cast<const Asked*>(data);
        const bool granted = response == GTK_RESPONSE_ACCEPT;
        // Closing the dialog by other means refuses this request but stores nothing, so the next
        // request asks again.
        const bool remember = response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_REJECT;
        auto provider = asked->provider.lock();
        const std::string kind = asked->kind;
        gtk_widget_destroy(GTK_WIDGET(shown));  // frees `asked`
        // The response may come inside a caller's GTK call: answer from a job of its own.
        if (provider) {
          DispatchQueue::main().async([provider, kind, granted, remember] {
            provider->answered(kind, granted, remember);
          });
        }
      }),
      new Asked{weak_from_this(), kind}, [](gpointer data, GClosure*) { delete static_cast<Asked*>(data); },
      G_CONNECT_DEFAULT);
  gtk_window_present(GTK_WINDOW(dialog));
}

void GtkPermissionProvider::answered(const std::string& kind, bool granted, bool remember) {
  if (remember) {
    try {
      store_.record(app(), kind, granted);
    } catch (const std::exception& error) {
      // A failed write is logged and the waiters still get the user's answer; the question comes
      // up again on the next request.
      consentLog().log(OSLogType::error, std::string("The answer could not be kept: ") + error.what());
    }
  }
  std::vector<std::function<void(bool)>> waiting;
  {
    std::lock_guard lock(mutex_);
    // Leaves an empty list behind, so that the next `ask` for this kind counts as the first and
    // opens a new dialog.
    waiting = std::exchange(waiting_[kind], {});
  }
  // The callbacks run outside the lock, since one of them may call `ask` again.
  for (auto& done : waiting) done(granted);
}

// This and the two screen capture calls below answer yes without consulting the store or asking
// the user.
bool GtkPermissionProvider::isProcessTrusted(bool) { return true; }
bool GtkPermissionProvider::preflightScreenCaptureAccess() { return true; }
bool GtkPermissionProvider::requestScreenCaptureAccess() { return true; }

// Returns 0 when granted and -1743 when refused. The call does not wait for the dialog, so a
// caller that had the user asked learns the outcome by calling again.
std::int32_t GtkPermissionProvider::determinePermissionToAutomate(std::string_view bundleIdentifier,
                                                                  bool askUserIfNeeded) {
  const std::string kind = std::string(automationPrefix) + std::string(bundleIdentifier);
  if (auto given = store_.answer(app(), kind)) return *given ? 0 : errAEEventNotPermittedStatus;
  // The answer comes later; until then consent is still needed.
  if (askUserIfNeeded) ask(kind, [](bool) {});
  return errAEEventWouldRequireUserConsent;
}

std::int64_t GtkPermissionProvider::eventStoreAuthorizationStatus(EventEntityType entity) {
  if (entity != EventEntityType::event) return status(kindOf(entity));
  const auto full = store_.answer(app(), calendarsKind);
  // An empty optional does not equal true, so this passes for a stored grant alone. With full
  // access refused and write-only granted the result is 4; with full access refused and write-only
  // not asked it is 2.
  if (full == true) return statusAuthorized;
  const auto writeOnly = store_.answer(app(), calendarsWriteOnlyKind);
  if (writeOnly == true) return statusWriteOnly;
  if (full.has_value() || writeOnly.has_value()) return statusDenied;
  return statusNotDetermined;
}

void GtkPermissionProvider::requestFullAccess(EventEntityType entity, ThrowingCompletion completion) {
  // A refusal reaches the completion as false with a null error, as it does for write-only access
  // and contacts.
  ask(kindOf(entity), [completion = std::move(completion)](bool granted) { completion(granted, nullptr); });
}

void GtkPermissionProvider::requestWriteOnlyAccessToEvents(ThrowingCompletion completion) {
  // Full access includes adding events: nothing to ask.
  if (store_.answer(app(), calendarsKind) == true) {
    completion(true, nullptr);
    return;
  }
  ask(std::string(calendarsWriteOnlyKind),
      [completion = std::move(completion)](bool granted) { completion(granted, nullptr); });
}

std::int64_t GtkPermissionProvider::captureDeviceAuthorizationStatus(CaptureMediaType media) {
  return status(kindOf(media));
}

void GtkPermissionProvider::requestCaptureAccess(CaptureMediaType media, Completion completion) {
  ask(kindOf(media), std::move(completion));
}

std::int64_t GtkPermissionProvider::contactsAuthorizationStatus() { return status("contacts"); }

void GtkPermissionProvider::requestContactsAccess(ThrowingCompletion completion) {
  ask("contacts", [completion = std::move(completion)](bool granted) { completion(granted, nullptr); });
}

std::shared_ptr<LocationManager> GtkPermissionProvider::makeLocationManager() {
  // The manager holds the provider weakly; once the provider is gone it reports not determined and
  // its authorization requests do nothing.
  return std::make_shared<GtkLocationManager>(weak_from_this());
}

void installGtkConsent() { PermissionProvider::install(GtkPermissionProvider::forMainBundle()); }

}  // namespace platform::gtk
