/*
 * Opens URLs and applications with real processes and checks what arrived. The fixture builds
 * small .app folders around a helper executable, whose path is the macro
 * TOVEL_WORKSPACE_OPEN_TARGET. Each test calls the shared workspace on the main actor through
 * openFailure or openApplication, which turn a thrown error into its POSIX code. A started helper
 * reports back through files in the records folder, so the tests wait for a launch, environment or
 * open record and compare its lines. The last two tests need no second process: they feed
 * arguments and notifications straight to WorkspaceOpenRequest.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Application/Application.hpp"
#include "Platform/Application/Workspace.hpp"
#include "Platform/Application/WorkspaceOpenRequest.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Events/SessionBusNotificationCenter.hpp"
#include "Platform/Values/Error.hpp"
#include "TovelTesting/AppBundleTesting.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/Polling.hpp"
#include "TovelTesting/WorkspaceOpenRecords.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The parse result is dereferenced unchecked, so pass texts that URL::fromString accepts. A text
// without a scheme, such as "relative/path", is fine here and is used to provoke a refusal later.
std::vector<URL> openTestURLs(std::initializer_list<std::string_view> texts) {
  std::vector<URL> urls;
  for (const auto text : texts) urls.push_back(*URL::fromString(text));
  return urls;
}

std::vector<std::string> openTestTexts(const std::vector<URL>& urls) {
  std::vector<std::string> texts;
  for (const auto& url : urls) texts.push_back(url.absoluteString());
  return texts;
}

/// The error `openURLs` threw (its POSIX code), or nothing when it took them.
std::optional<std::int64_t> openFailure(std::vector<URL> urls, URL applicationURL,
                                        WorkspaceOpenConfiguration configuration = {}) {
  // An error raised inside the coroutine comes out of runOnMainActor on this thread, so one catch
  // covers the call and the await. Exceptions of other types pass through and fail the test.
  try {
    testing::runOnMainActor([&]() -> Async<void> {
      auto open = Workspace::shared().openURLs(urls, applicationURL, configuration);
      co_await std::move(open);
    });
  } catch (const Error& error) {
    // EXPECT and not ASSERT, because gtest's ASSERT macros need a function returning void.
    EXPECT_EQ(error.domain(), NSPOSIXErrorDomain);
    return error.code();
  }
  return std::nullopt;
}

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

/// A private session bus for this process and the processes it starts, the
/// records folder of the target application and a test bundle holding a copy
/// of it.
class WorkspaceOpenTest : public ::testing::Test {
 protected:
  WorkspaceOpenTest() {
    // The environment is prepared before the notification center is made and before a target
    // starts, since started processes inherit these variables and find the records folder through
    // them.
    environment_.set("XDG_RUNTIME_DIR", (dir_ / "runtime").string());
    fs::create_directories(dir_ / "runtime");
    // The XDG rules ask for a runtime directory that its owner alone can access. This call
    // replaces the mode that create_directories left.
    fs::permissions(dir_ / "runtime", fs::perms::owner_all);
    fs::create_directories(records());
    environment_.set("TOVEL_TEST_OPEN_RECORDS", records().string());
    bus_ = std::make_shared<SessionBusNotificationCenter>();
    DistributedNotificationCenter::install(bus_);
  }
  ~WorkspaceOpenTest() override {
    // Kills what the test started before the members go. Those are destroyed in reverse order, so
    // dir_ disappears last, after the environment that names it.
    for (const pid_t pid : started_) ::kill(pid, SIGKILL);
    DistributedNotificationCenter::install(nullptr);
  }

  fs::path records() const { return dir_ / "records"; }

  /// "<dir>/<name>.app" with `identifier` and, named `executableName`, a
  /// copy of the target application.
  URL makeBundle(const std::string& name, const std::optional<std::string>& identifier,
                 const std::string& executableName = "Target", bool withExecutable = true) {
    // A missing identifier leaves CFBundleIdentifier out of Info.plist altogether. The names are
    // put into the XML as they are, so pass none containing characters such as & or <.
    const fs::path root = dir_ / (name + ".app");
    fs::create_directories(root / "Contents" / "MacOS");
    std::string entries = "<key>CFBundleExecutable</key><string>" + executableName + "</string>";
    if (identifier) entries += "<key>CFBundleIdentifier</key><string>" + *identifier + "</string>";
    std::ofstream(root / "Contents" / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" << entries
        << "</dict></plist>\n";
    // The copy is named "Target" whatever executableName says; that parameter changes just the
    // Info.plist entry. A test can thus let the plist point away from the file that is really
    // there.
    if (withExecutable) fs::copy_file(TOVEL_WORKSPACE_OPEN_TARGET, root / "Contents" / "MacOS" / "Target");
    return URL::fileURLWithPath(root.string(), true);
  }

  /// The pid a launch record's name holds; remembered for the end of the test.
  pid_t startedProcess(const std::string& record) {
    // "launch-4711" loses its seven leading characters and gives 4711. A name without digits after
    // the prefix makes stoi throw, which fails the test.
    const pid_t pid = std::stoi(record.substr(std::string("launch-").size()));
    started_.push_back(pid);
    return pid;
  }

  // The pid of the test process keeps runs that happen side by side from finding each other's
  // applications. Within one process the same stem gives the same identifier, so tests can rebuild
  // it for lookups.
  std::string identifier(const std::string& stem) const {
    return "com.example.open." + stem + "." + std::to_string(::getpid());
  }

  // Declared first so that it exists before, and outlives, the members that refer to paths in it.
  testing::TemporaryDirectory dir_;
  testing::ScopedEnvironment environment_;
  std::shared_ptr<SessionBusNotificationCenter> bus_;
  // Processes the destructor kills. A test that learns a pid other than through startedProcess has
  // to add it here itself.
  std::vector<pid_t> started_;
};

TEST_F(WorkspaceOpenTest, NothingThatCannotTakeTheURLsIsStarted) {
  const URL good = makeBundle("Good", identifier("good"));
  const URL anonymous = makeBundle("Anonymous", std::nullopt);
  const URL empty = makeBundle("Empty", identifier("empty"), "Target", false);
  // From Escaping.app/Contents/MacOS three steps up lead to the fixture folder, and from there
  // into Good.app, whose Target exists. The expected ENOENT therefore comes from where the path
  // leads and not from a missing file.
  const URL escaping = makeBundle("Escaping", identifier("escaping"), "../../../Good.app/Contents/MacOS/Target");
  struct Case {
    std::string what;
    std::vector<URL> urls;
    URL application;
    std::int64_t code;
  };
  // EINVAL stands for a request that is malformed in itself, ENOENT for an application URL with no
  // usable bundle behind it. One bad URL spoils the whole request: the second case also holds a
  // good one.
  const Case cases[] = {
      {"no URL", {}, good, EINVAL},
      {"a URL without a scheme", openTestURLs({"x-test:one", "relative/path"}), good, EINVAL},
      {"an application URL that is no file URL", openTestURLs({"x-test:one"}), *URL::fromString("https://example.com/A.app"),
       EINVAL},
      {"no bundle there", openTestURLs({"x-test:one"}), URL::fileURLWithPath((dir_ / "Missing.app").string(), true),
       ENOENT},
      {"a bundle without identifier", openTestURLs({"x-test:one"}), anonymous, ENOENT},
      {"a bundle without its executable", openTestURLs({"x-test:one"}), empty, ENOENT},
      {"an executable outside Contents/MacOS", openTestURLs({"x-test:one"}), escaping, ENOENT},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(openFailure(c.urls, c.application), c.code) << c.what;
  }
  // A target that starts leaves a launch record in this folder, so an empty folder means that none
  // of the cases started one.
  EXPECT_TRUE(fs::is_empty(records()));
}

TEST_F(WorkspaceOpenTest, StartsTheApplicationDetachedThenHandsItsRunningCopyTheRequest) {
  const URL application = makeBundle("Target", identifier("target"));
  // A descriptor of ours that survives exec unless the start closes it.
  const int inherited = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(inherited, 0);
  // dup2 leaves close-on-exec off for the new descriptor, and 900 is far from numbers handed out
  // normally, so "fd 900" in the record could come from here alone. Under a descriptor limit of
  // 900 or less this assertion stops the test.
  ASSERT_EQ(::dup2(inherited, 900), 900);
  ::close(inherited);

  WorkspaceOpenConfiguration background;
  // The same setting shows up in two forms below: as an extra launch argument when the application
  // is started, and as "activates 0" when a running copy gets a request.
  background.activates = false;
  EXPECT_EQ(openFailure(openTestURLs({"x-test:first?a=1&b=two%20words", "x-test:second"}), application, background),
            std::nullopt);
  ::close(900);
  const auto launch = testing::awaitLaunchRecord(records());
  ASSERT_TRUE(launch);
  // Noted before the next assertion, because a failing ASSERT leaves the test at once and the
  // destructor would otherwise not know the process.
  const pid_t pid = startedProcess(*launch);
  const auto lines = testing::awaitOpenRecordLines(records() / *launch);
  ASSERT_TRUE(lines);
  // Its own session, the three standard streams and nothing else of ours;
  // each URL one argument, after the background argument.
  EXPECT_EQ(lines->front(), "session " + std::to_string(pid));
  EXPECT_FALSE(hasLine(*lines, "fd 900"));
  // Skips the session line compared above. The "arg" lines show the raw arguments, with & and %20
  // unchanged; the "url" lines show that the activation argument was not taken for a URL.
  EXPECT_EQ(std::vector<std::string>(lines->begin() + 1, lines->end()),
            (std::vector<std::string>{"fd 0", "fd 1", "fd 2", "fd 3", "arg --tovel-suppress-startup-activation",
                                      "arg x-test:first?a=1&b=two%20words", "arg x-test:second",
                                      "url x-test:first?a=1&b=two%20words", "url x-test:second"}));

  // Now it runs: the next open reaches it as a request it acknowledges.
  EXPECT_EQ(openFailure(openTestURLs({"x-test:third"}), application), std::nullopt);
  // Open records carry the pid and a running number. The number 1 here shows that the URLs given
  // at launch were not counted as a request, and the pid that the first copy received this one.
  const auto request = testing::awaitOpenRecordLines(records() / ("open-" + std::to_string(pid) + "-1"));
  ASSERT_TRUE(request);
  // This open passed no configuration, so "activates 1" also pins the default.
  EXPECT_EQ(*request, (std::vector<std::string>{"activates 1", "url x-test:third"}));
  EXPECT_EQ(openFailure(openTestURLs({"x-test:fourth"}), application, background), std::nullopt);
  const auto second = testing::awaitOpenRecordLines(records() / ("open-" + std::to_string(pid) + "-2"));
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, (std::vector<std::string>{"activates 0", "url x-test:fourth"}));
  // No second copy was started.
  int launches = 0;
  for (const auto& entry : fs::directory_iterator(records())) {
    // Open records lie in the same folder, hence the test on the prefix.
    launches += entry.path().filename().string().starts_with("launch-") ? 1 : 0;
  }
  EXPECT_EQ(launches, 1);
}

TEST_F(WorkspaceOpenTest, ARunningCopyThatTakesNoRequestFailsTheOpen) {
  // A copy of sleep runs as the application and never answers.
  testing::FixtureAppBundle deaf("Deaf", identifier("deaf"));
  deaf.launch();
  // Waits until the workspace can see the process. An open made earlier would find no running copy
  // and take the path that starts one, instead of sending a request.
  ASSERT_TRUE(testing::eventually(
      [&] { return !RunningApplication::runningApplicationsWithBundleIdentifier(identifier("deaf")).empty(); },
      std::chrono::seconds(10)));
  EXPECT_EQ(openFailure(openTestURLs({"x-test:unheard"}), URL::fileURLWithPath(deaf.root().string(), true)),
            ETIMEDOUT);
  // A request too large for the session bus fails as such, without waiting
  // for an acknowledgement that cannot come.
  const std::string huge = "x-test:" + std::string(SessionBusNotificationCenter::maximumMessageSize, 'x');
  EXPECT_EQ(openFailure(openTestURLs({huge}), URL::fileURLWithPath(deaf.root().string(), true)), EMSGSIZE);
}

/// The application `openApplication` gave, or the POSIX code it threw.
struct OpenedApplication {
  // Null whenever `code` is set, so tests check it before they use it.
  std::shared_ptr<RunningApplication> application;
  std::optional<std::int64_t> code;
};

// Counterpart of openFailure for starting without URLs: the application comes back on success, and
// a thrown POSIX error becomes its code with a null application.
OpenedApplication openApplication(const URL& applicationURL, WorkspaceOpenConfiguration configuration = {}) {
  try {
    auto application = testing::runOnMainActor([&]() -> Async<std::shared_ptr<RunningApplication>> {
      auto open = Workspace::shared().openApplication(applicationURL, configuration);
      co_return co_await std::move(open);
    });
    return {std::move(application), std::nullopt};
  } catch (const Error& error) {
    EXPECT_EQ(error.domain(), NSPOSIXErrorDomain);
    return {nullptr, error.code()};
  }
}

TEST_F(WorkspaceOpenTest, OpeningAnApplicationStartsANewCopyWithoutArgumentsOrTheServicesVariables) {
  const URL application = makeBundle("Opened", identifier("opened"));
  // Set in the test process, so a plain start would pass them all on. LISTEN_* and NOTIFY_SOCKET
  // are systemd's way of handing sockets and readiness reports to one particular service and mean
  // nothing to an application it starts. The last name is the control that has to get through.
  for (const char* name : {"LISTEN_FDS", "LISTEN_PID", "LISTEN_FDNAMES", "NOTIFY_SOCKET", "TOVEL_XPC_SERVICE_NAME",
                           "TOVEL_XPC_READY_FD", "TOVEL_KEPT_FOR_THE_APP"}) {
    environment_.set(name, "1");
  }
  WorkspaceOpenConfiguration newInstance;
  newInstance.createsNewApplicationInstance = true;
  const auto first = openApplication(application, newInstance);
  ASSERT_TRUE(first.application) << first.code.value_or(0);
  const pid_t pid = first.application->processIdentifier();
  started_.push_back(pid);
  EXPECT_EQ(first.application->bundleIdentifier(), identifier("opened"));
  const auto lines = testing::awaitOpenRecordLines(records() / ("launch-" + std::to_string(pid)));
  ASSERT_TRUE(lines);
  // Comparing the complete record also proves that there is no "arg" line.
  EXPECT_EQ(*lines, (std::vector<std::string>{"session " + std::to_string(pid), "fd 0", "fd 1", "fd 2", "fd 3"}));
  const auto environment = testing::awaitOpenRecordLines(records() / ("environment-" + std::to_string(pid)));
  ASSERT_TRUE(environment);
  // These two lines must be present, which shows that the record really lists the environment;
  // otherwise the loop below could pass on a list that holds nothing.
  EXPECT_TRUE(hasLine(*environment, "env TOVEL_KEPT_FOR_THE_APP"));
  EXPECT_TRUE(hasLine(*environment, "env TOVEL_TEST_OPEN_RECORDS"));
  for (const auto& line : *environment) {
    EXPECT_FALSE(line.starts_with("env LISTEN_") || line == "env NOTIFY_SOCKET" || line.starts_with("env TOVEL_XPC_"))
        << line;
  }

  // It is the running copy the workspace lists; opened again it is given
  // as it is, unless a new copy is asked for.
  EXPECT_EQ(RunningApplication::runningApplicationsWithBundleIdentifier(identifier("opened")),
            std::vector<std::shared_ptr<RunningApplication>>{first.application});
  // Shared pointers compare by address, so this asks for the very same object and not merely for
  // one with an equal pid.
  EXPECT_EQ(openApplication(application).application, first.application);
  const auto second = openApplication(application, newInstance);
  ASSERT_TRUE(second.application);
  started_.push_back(second.application->processIdentifier());
  EXPECT_NE(second.application->processIdentifier(), pid);
  // The launch record shows that the second copy is running its own code before it is asked to
  // end.
  ASSERT_TRUE(testing::awaitOpenRecordLines(records() / ("launch-" + std::to_string(second.application->processIdentifier()))));

  // The started copies are watched: their end is seen (they are reaped here).
  EXPECT_TRUE(first.application->forceTerminate());
  EXPECT_TRUE(second.application->terminate());
  EXPECT_TRUE(testing::eventually([&] { return first.application->isTerminated() && second.application->isTerminated(); },
                                  std::chrono::seconds(20)));

  const URL anonymous = makeBundle("Nameless", std::nullopt);
  const URL empty = makeBundle("Hollow", identifier("hollow"), "Target", false);
  EXPECT_EQ(openApplication(*URL::fromString("https://example.com/A.app")).code, EINVAL);
  EXPECT_EQ(openApplication(URL::fileURLWithPath((dir_ / "Missing.app").string(), true)).code, ENOENT);
  // Asking for a new instance does not get round the checks: a bundle lacking its identifier or
  // its executable is refused here as well.
  EXPECT_EQ(openApplication(anonymous, newInstance).code, ENOENT);
  EXPECT_EQ(openApplication(empty, newInstance).code, ENOENT);
}

TEST(WorkspaceOpenRequest, NamesAndLaunchArguments) {
  EXPECT_EQ(WorkspaceOpenRequest::notificationName("com.example.app"), "app.tovel.workspace-open.com.example.app");
  EXPECT_EQ(WorkspaceOpenRequest::acknowledgementName("ABC"), "app.tovel.workspace-open-acknowledgement.ABC");
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> urls;
  };
  // The first argument is the program name and is skipped even if it looks like a URL. After it,
  // only texts with a scheme count: "-x-test:b" has none because a scheme starts with a letter,
  // and the empty text is dropped too.
  const Case cases[] = {
      {{}, {}},
      {{"x-test:program-name"}, {}},
      {{"App", "--tovel-suppress-startup-activation", "x-test:a", "-x-test:b", "relative", "/abs/path",
        "notes://open?id=1", ""},
       {"x-test:a", "notes://open?id=1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(openTestTexts(WorkspaceOpenRequest::launchURLs(c.arguments)), c.urls);
}

TEST(WorkspaceOpenRequest, TakesOnlyRequestsAddressedToThisProcessAndAcknowledgesThem) {
  auto center = DistributedNotificationCenter::defaultCenter();  // this process only
  std::vector<std::string> acknowledged;
  // Without a name or object filter the observer hears everything posted, so the prefix test picks
  // out the acknowledgements. They are kept in order of arrival.
  const auto token = center->addObserver(std::nullopt, std::nullopt,
                                         NotificationSuspensionBehavior::deliverImmediately,
                                         [&](const Notification& notification) {
                                           if (notification.name.rawValue.starts_with("app.tovel.workspace-open-ack")) {
                                             acknowledged.push_back(notification.name.rawValue);
                                           }
                                         });
  // Builds a request that may be incomplete: a nullopt, or an empty std::any, leaves its key out
  // instead of storing an empty value.
  auto request = [](std::optional<std::int64_t> pid, std::optional<std::string> identifier, UserInfoArray urls,
                    std::any activates) {
    UserInfo info;
    if (pid) info.set("targetProcessIdentifier", *pid);
    if (identifier) info.set("requestIdentifier", *identifier);
    info.set("urls", std::move(urls));
    if (activates.has_value()) info.set("activates", activates);
    return Notification{NotificationName(WorkspaceOpenRequest::notificationName("com.example.app")), {}, info};
  };
  const std::int64_t self = ::getpid();
  // Two usable URLs around a text without a scheme and a number. A taken request must drop the
  // middle two and keep the order, giving x-test:a and x-test:b.
  const UserInfoArray urls{std::string("x-test:a"), std::string("no scheme"), std::int64_t{3}, std::string("x-test:b")};
  struct Case {
    std::string what;
    Notification notification;
    // Nothing here means that the request has to be refused.
    std::optional<std::vector<std::string>> taken;
    bool activates = true;
  };
  const Case cases[] = {
      {"another process", request(self + 100000, "R1", urls, true), std::nullopt},
      {"no process", request(std::nullopt, "R2", urls, true), std::nullopt},
      {"no identifier", request(self, std::nullopt, urls, true), std::nullopt},
      {"no URL with a scheme", request(self, "R3", UserInfoArray{std::string("plain")}, true), std::nullopt},
      {"taken", request(self, "R4", urls, false), std::vector<std::string>{"x-test:a", "x-test:b"}, false},
      {"activation by default", request(self, "R5", urls, std::any()), std::vector<std::string>{"x-test:a", "x-test:b"},
       true},
  };
  for (const auto& c : cases) {
    const auto taken = WorkspaceOpenRequest::receive(c.notification, *center);
    // Stops on a mismatch, so c.taken certainly holds a value when it is dereferenced below.
    ASSERT_EQ(taken.has_value(), c.taken.has_value()) << c.what;
    if (!taken) continue;
    EXPECT_EQ(openTestTexts(taken->urls), *c.taken) << c.what;
    EXPECT_EQ(taken->activates, c.activates) << c.what;
  }
  testing::runMainUntil([&] { return acknowledged.size() >= 2; });
  // Two acknowledgements are expected, but stopping at the second could miss a surplus one.
  // Letting the main actor run on gives an answer to a refused request time to appear before the
  // comparison.
  testing::drainMainActor(3);
  EXPECT_EQ(acknowledged, (std::vector<std::string>{"app.tovel.workspace-open-acknowledgement.R4",
                                                    "app.tovel.workspace-open-acknowledgement.R5"}));
  center->removeObserver(token);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform
