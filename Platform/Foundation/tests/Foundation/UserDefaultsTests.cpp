/*
 * Checks a preferences store that keeps each domain in its own property list file and looks a key
 * up in the store's own values, then the registered defaults, then the global domain. Tests write
 * through one store and read back through a second live store of the same domain, which shares its
 * values, or through a new one made after the old ones are released, which shows what reached the
 * file. The fixture points the preferences folder into a temporary directory and can collect
 * reported errors. Other tests cover failed writes, damaged files, threads and observers.
 */
#include "Platform/Foundation/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "FilesTestSupport.hpp"
#include "Platform/Diagnostics.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "Platform/PropertyList/PropertyListSerialization.hpp"

namespace TOVEL_UNITY_ID {

using namespace platform;
using platform::testing::ScopedEnvironment;
using platform::testing::TemporaryDirectory;

CFTypeRef str(const char* text) { return CFString::create(text); }
CFTypeRef num(std::int64_t value) { return CFNumber::create(value); }

// Gives values a text form for comparison and keeps two cases apart: an empty reference is
// "(absent)" and a null object is "(null)". The empty case is tested first, so no type is asked of
// an empty reference.
std::string textOf(const CFTypeRef& value) {
  if (!value) return "(absent)";
  if (CFGetTypeID(value) == CFNullGetTypeID()) return "(null)";
  return CFCopyDescription(value);
}

// Every test gets its own preferences folder; stores made in it are released
// with the test, so each starts from the files alone.
class UserDefaultsTest : public ::testing::Test {
 protected:
  // The variable must be set before a store is made or the folder is asked for, or the test would
  // work in the preferences folder of whoever runs it.
  UserDefaultsTest() { environment.set("XDG_CONFIG_HOME", (config / "config").string()); }
  // The handler captures this fixture, so it is removed here, before the members it writes to are
  // destroyed.
  ~UserDefaultsTest() override { setDiagnosticHandler({}); }

  // Builds the path from the current folder, so it follows XDG_CONFIG_HOME as set by the fixture.
  std::filesystem::path fileOf(const std::string& domain) const {
    return UserDefaults::folder() / (domain + ".plist");
  }
  // From this call on, messages at error level gather in the errors member; lower levels are
  // dropped.
  std::vector<std::string> captureErrors() {
    setDiagnosticHandler([this](DiagnosticLevel level, std::string_view message) {
      if (level == DiagnosticLevel::error) errors.emplace_back(message);
    });
    return {};
  }

  // Members are destroyed in reverse order, so environment goes before the directory that its
  // variable points into.
  TemporaryDirectory config;
  ScopedEnvironment environment;
  std::vector<std::string> errors;
};

TEST_F(UserDefaultsTest, ReadsOwnValuesThenRegisteredDefaultsThenTheGlobalDomain) {
  auto store = UserDefaults::withSuiteName("com.example.suite");
  ASSERT_TRUE(store);
  EXPECT_EQ(UserDefaults::folder(), config / "config/tovel/defaults");
  store->setPersistentDomain(CFDictionary::create({{"AppleLanguages", CFArray::create({str("de"), str("en")})},
                                                   {"Shared", str("global")}}),
                             UserDefaults::globalDomain);
  EXPECT_EQ(textOf(store->objectForKey("Shared")), "global");

  store->registerDefaults(CFDictionary::create({{"Shared", str("registered")}, {"Other", num(5)}}));
  EXPECT_EQ(textOf(store->objectForKey("Shared")), "registered");
  store->setObject(str("own"), "Shared");
  EXPECT_EQ(textOf(store->objectForKey("Shared")), "own");
  store->removeObjectForKey("Shared");
  // Removing a key deletes only the store's own value, so the registered one shows again.
  EXPECT_EQ(textOf(store->objectForKey("Shared")), "registered");
  EXPECT_EQ(textOf(store->objectForKey("Never")), "(absent)");

  // Only the own domain is listed, so clearing what it lists leaves the others.
  store->setObject(num(1), "Mine");
  const auto own = store->dictionaryRepresentation();
  // Only "Mine" is left: the own value of "Shared" was removed above, and the registered and
  // global entries are not counted.
  ASSERT_EQ(own->count(), 1u);
  for (const auto& key : own->keys()) store->removeObjectForKey(cfCast<CFString>(key)->string());
  EXPECT_EQ(textOf(store->objectForKey("Other")), "5");
  const auto global = store->persistentDomainForName(UserDefaults::globalDomain);
  ASSERT_TRUE(global);
  EXPECT_TRUE(CFEqual(global->get("AppleLanguages"), CFArray::create({str("de"), str("en")})));
  EXPECT_FALSE(store->persistentDomainForName("com.example.never-written"));
  // A domain name that would lead out of the folder yields nothing, just like a domain never
  // written.
  EXPECT_FALSE(store->persistentDomainForName("../escape"));

  // The registered defaults belong to the process, never to the file.
  store.reset();
  auto again = UserDefaults::withSuiteName("com.example.suite");
  EXPECT_EQ(textOf(again->objectForKey("Other")), "(absent)");
  // The global value was saved to a file of its own, so it survives the release of the store and
  // is no longer hidden by a registered one.
  EXPECT_EQ(textOf(again->objectForKey("Shared")), "global");
}

TEST_F(UserDefaultsTest, SuiteNamesThatWouldEscapeOrAliasAnotherDomainAreRefused) {
  // The standard domain's name is needed for the list below; the store itself is released again at
  // once.
  const std::string standardName = UserDefaults::standard()->domainName();
  UserDefaults::resetStandardUserDefaults();
  // The explicit length of 5 keeps the text whole, with the zero character in its middle; without
  // it the name would end at "nul" and the case would test something else.
  const std::string refused[] = {"", "NSGlobalDomain", standardName, "a/b", "..", "x..y", std::string("nul\0l", 5)};
  for (const auto& name : refused) EXPECT_FALSE(UserDefaults::withSuiteName(name)) << name;
  // Single dots are fine within a name; only the double dot, as in "x..y" above, is refused.
  for (const char* name : {"com.example.group", "group.shared", "x.y"}) {
    auto store = UserDefaults::withSuiteName(name);
    ASSERT_TRUE(store) << name;
    EXPECT_EQ(store->domainName(), name);
  }
}

TEST_F(UserDefaultsTest, StandardStoreIsNamedAfterTheProgramAndPersists) {
  auto standard = UserDefaults::standard();
  EXPECT_EQ(UserDefaults::standard(), standard);
  EXPECT_EQ(standard->domainName(), ProcessInfo::processName());  // the test binary has no identifier
  standard->setObject(str("kept"), "TovelProjectsRoot");
  // Both this reference and the one kept by the class must go, or the next standard() would answer
  // from memory and prove nothing about the file.
  standard.reset();
  UserDefaults::resetStandardUserDefaults();
  EXPECT_TRUE(FileManager::fileExists(fileOf(ProcessInfo::processName())));
  EXPECT_EQ(textOf(UserDefaults::standard()->objectForKey("TovelProjectsRoot")), "kept");
  // Drops the shared store, which would otherwise outlive this test and its temporary folder.
  UserDefaults::resetStandardUserDefaults();
}

TEST_F(UserDefaultsTest, ValuesPersistAcrossStoreInstancesAndLiveStoresShareThem) {
  const auto date = CFDate::create(Date(123456.5));
  const auto data = CFData::create(Data::fromString("bytes"));
  const auto nested = CFDictionary::create({{"list", CFArray::create({num(1), str("two"), kCFBooleanTrue()})}});
  {
    auto first = UserDefaults::withSuiteName("com.example.persist");
    auto second = UserDefaults::withSuiteName("com.example.persist");
    first->setObject(str("text"), "string");
    first->setObject(num(-42), "integer");
    first->setObject(CFNumber::create(2.5), "double");
    first->setObject(kCFBooleanFalse(), "bool");
    first->setObject(date, "date");
    first->setObject(data, "data");
    first->setObject(nested, "tovel.nested.value");
    EXPECT_EQ(textOf(second->objectForKey("integer")), "-42");  // live, before any reload

    // Stored values are copies: changing the caller's collection later changes nothing.
    cfCast<CFArray>(nested->get("list"))->append(str("late"));
    // The caller's list now has four items, but the stored copy still has the three it was saved
    // with.
    EXPECT_EQ(cfCast<CFArray>(cfCast<CFDictionary>(second->objectForKey("tovel.nested.value"))->get("list"))->count(),
              3u);
  }
  const auto file = fileOf("com.example.persist");
  // Readable and writable by the owner only, since preferences may hold private values.
  EXPECT_EQ(FileManager::attributesOfItem(file).posixPermissions, 0600u);

  // Both stores ended with the block above, so these values come from the file.
  auto reloaded = UserDefaults::withSuiteName("com.example.persist");
  EXPECT_EQ(textOf(reloaded->objectForKey("string")), "text");
  EXPECT_EQ(cfCast<CFNumber>(reloaded->objectForKey("integer"))->longLongValue(), -42);
  EXPECT_EQ(cfCast<CFNumber>(reloaded->objectForKey("double"))->doubleValue(), 2.5);
  // A stored false comes back as a boolean, not as the number 0.
  EXPECT_EQ(CFGetTypeID(reloaded->objectForKey("bool")), CFBooleanGetTypeID());
  EXPECT_TRUE(CFEqual(reloaded->objectForKey("date"), date));
  EXPECT_TRUE(CFEqual(reloaded->objectForKey("data"), data));
  EXPECT_EQ(cfCast<CFArray>(cfCast<CFDictionary>(reloaded->objectForKey("tovel.nested.value"))->get("list"))->count(),
            3u);
}

TEST_F(UserDefaultsTest, WritesReplaceTheFileAtomically) {
  auto store = UserDefaults::withSuiteName("com.example.atomic");
  store->setObject(num(1), "a");
  const auto file = fileOf("com.example.atomic");
  // The file number identifies the file itself and not its name, so it changes when another file
  // is renamed into its place.
  const auto before = FileManager::attributesOfItem(file).systemFileNumber;
  store->setObject(num(2), "b");
  EXPECT_NE(FileManager::attributesOfItem(file).systemFileNumber, before);  // renamed over, not rewritten
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(UserDefaults::folder())) {
    names.push_back(entry.path().filename().string());
  }
  // The file written before the rename must not be left behind in the folder.
  EXPECT_EQ(names, std::vector<std::string>{"com.example.atomic.plist"});
}

TEST_F(UserDefaultsTest, AFailedWriteKeepsTheValueAndSynchronizeRetriesIt) {
  captureErrors();
  auto store = UserDefaults::withSuiteName("com.example.retry");
  store->setObject(num(1), "a");
  // A file where the folder should be makes every write fail (whoever runs the test).
  std::filesystem::remove_all(UserDefaults::folder());
  // With a plain file under the folder's name, neither the folder nor a file inside it can be
  // created, and this holds even for a privileged user, whom permissions would not stop.
  FileManager::writeAtomically(UserDefaults::folder(), Data::fromString("in the way").bytes());
  store->setObject(num(2), "a");
  store->setObject(num(3), "b");
  EXPECT_EQ(errors.size(), 1u);  // reported once, not per change
  // The failed write does not undo the change: memory holds the new value and waits for a later
  // attempt.
  EXPECT_EQ(textOf(store->objectForKey("a")), "2");
  EXPECT_FALSE(store->synchronize());
  std::filesystem::remove(UserDefaults::folder());
  // Once the way is clear, one call creates the folder again and writes both pending values, as
  // the reload below confirms.
  EXPECT_TRUE(store->synchronize());
  store.reset();
  auto reloaded = UserDefaults::withSuiteName("com.example.retry");
  EXPECT_EQ(textOf(reloaded->objectForKey("a")), "2");
  EXPECT_EQ(textOf(reloaded->objectForKey("b")), "3");
}

TEST_F(UserDefaultsTest, ACorruptFileIsMovedAsideReportedAndTheStoreStartsEmpty) {
  captureErrors();
  const auto file = fileOf("com.example.corrupt");
  // No store has written yet, so the folder does not exist and must be made by hand.
  FileManager::createDirectory(file.parent_path(), true);
  // The store of the first round is released at the end of the loop body, so the second round
  // opens the domain anew and meets the second damaged file.
  for (const char* garbage : {"first garbage", "second garbage"}) {
    FileManager::writeAtomically(file, Data::fromString(garbage).bytes());
    auto store = UserDefaults::withSuiteName("com.example.corrupt");
    EXPECT_FALSE(store->objectForKey("anything"));
    EXPECT_TRUE(store->dictionaryRepresentation()->empty());
    EXPECT_FALSE(FileManager::fileExists(file));
  }
  // Must stop the test on a wrong count, because the next line reads the first element.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("com.example.corrupt.plist"), std::string::npos);
  // The second corrupt file did not replace the first one moved aside.
  EXPECT_EQ(FileManager::contentsOfFile(file.string() + ".corrupt").asStringView(), "first garbage");
  // The name ".corrupt" is taken by then, so a number is added; both damaged files stay available
  // for recovery.
  EXPECT_EQ(FileManager::contentsOfFile(file.string() + ".corrupt-1").asStringView(), "second garbage");

  auto store = UserDefaults::withSuiteName("com.example.corrupt");
  store->setObject(str("fresh"), "k");
  store.reset();
  // After the damaged files were moved aside the domain works as usual and saves to its normal
  // path.
  EXPECT_EQ(textOf(UserDefaults::withSuiteName("com.example.corrupt")->objectForKey("k")), "fresh");
}

TEST_F(UserDefaultsTest, AFileThatCannotBeReadIsNeverOverwritten) {
  captureErrors();
  const auto file = fileOf("com.example.unreadable");
  std::filesystem::create_directories(file / "inside");  // opens, but reading fails
  auto store = UserDefaults::withSuiteName("com.example.unreadable");
  // The failure is reported when the store opens, before anything is written to it.
  ASSERT_EQ(errors.size(), 1u);
  store->setObject(num(7), "k");
  EXPECT_EQ(textOf(store->objectForKey("k")), "7");  // kept in memory
  // Saving is refused for as long as the old content could not be read, since writing now would
  // replace values the store has never seen.
  EXPECT_FALSE(store->synchronize());
  EXPECT_TRUE(std::filesystem::is_directory(file / "inside"));
}

TEST_F(UserDefaultsTest, WritesFromSeveralThreadsAreAllKept) {
  auto first = UserDefaults::withSuiteName("com.example.threads");
  auto second = UserDefaults::withSuiteName("com.example.threads");
  std::vector<std::thread> writers;
  // Four threads write ten keys each. Odd threads use the first store and even ones the second, so
  // two threads share a store and both stores share a domain. All keys differ, so a lost write
  // lowers the count below 40.
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop changes it while the threads run.
    writers.emplace_back([&, t] {
      auto& store = t % 2 ? first : second;
      for (int i = 0; i < 10; ++i) store->setObject(num(i), "key-" + std::to_string(t) + "-" + std::to_string(i));
    });
  }
  for (auto& writer : writers) writer.join();
  // Both stores must go before the count, so that it is taken from the file and not from shared
  // memory.
  first.reset();
  second.reset();
  EXPECT_EQ(UserDefaults::withSuiteName("com.example.threads")->dictionaryRepresentation()->count(), 40u);
}

TEST_F(UserDefaultsTest, ValuesThatAreNoPropertyListsAreRefused) {
  auto store = UserDefaults::withSuiteName("com.example.refuse");
  store->setObject(str("kept"), "k");
  auto withNonStringKey = CFDictionary::create();
  withNonStringKey->set(num(1), str("x"));
  auto cycle = CFArray::create();
  // The array now contains itself, so a check that followed its items without noticing would not
  // end.
  cycle->append(cycle);
  // The null inside an array and the number used as a key show that the check looks into
  // collections and at their keys, not just at the outer value.
  const CFTypeRef refused[] = {kCFNull(), CFArray::create({num(1), kCFNull()}), withNonStringKey, CFSet::create(),
                               cycle};
  for (const auto& value : refused) {
    // The refused values go to the key that already holds "kept", so the check after the loop
    // shows that a refusal leaves the old value in place.
    EXPECT_THROW(store->setObject(value, "k"), std::invalid_argument) << textOf(value);
    EXPECT_THROW(store->registerDefaults(CFDictionary::create({{"k", value}})), std::invalid_argument);
  }
  EXPECT_EQ(textOf(store->objectForKey("k")), "kept");
  store->setObject(nullptr, "k");  // an empty value removes
  EXPECT_FALSE(store->objectForKey("k"));
  // An array that holds itself keeps its own reference count above zero, so it has to be emptied
  // to be freed.
  cycle->removeAll();  // lets the array go
}

TEST_F(UserDefaultsTest, ObserversHearChangesOfTheReadValueFromAnyStoreOfTheDomain) {
  auto first = UserDefaults::withSuiteName("com.example.observed");
  auto second = UserDefaults::withSuiteName("com.example.observed");
  std::vector<std::string> seen;
  // The prior option makes one change arrive as two calls, one before it with the old value and
  // one after it. The observer sits on the second store while most changes come from the first.
  auto token = second->observe(
      "tovel.flag", NSKeyValueObservingOptionNew | NSKeyValueObservingOptionOld | NSKeyValueObservingOptionPrior,
      [&](KeyValueObject&, const KeyValueChange& change) {
        seen.push_back(change.isPrior ? "prior " + textOf(change.oldValue)
                                      : textOf(change.oldValue) + " -> " + textOf(change.newValue));
      });

  first->setObject(str("on"), "tovel.flag");
  first->setObject(str("on"), "tovel.flag");  // the same value: nobody is told
  first->setObject(str("x"), "unrelated");
  first->registerDefaults(CFDictionary::create({{"tovel.flag", str("default")}}));  // shadowed: no change
  // The registered default ranks above the global domain, so this write cannot be seen by readers
  // of this domain.
  first->setPersistentDomain(CFDictionary::create({{"tovel.flag", str("global")}}), UserDefaults::globalDomain);
  first->removeObjectForKey("tovel.flag");
  second->setValue(nullptr, "tovel.flag");  // key-value coding writes the own domain; already absent
  // Seven calls, but only two change what a reader gets: setting "on" where nothing was, and
  // removing it, which uncovers the registered "default". Each gives a prior entry and a final
  // one.
  EXPECT_EQ(seen, (std::vector<std::string>{"prior (null)", "(null) -> on", "prior on", "on -> default"}));

  seen.clear();
  auto other = UserDefaults::withSuiteName("com.example.other");
  auto otherToken = other->observe("tovel.flag", NSKeyValueObservingOptionNew,
                                   [&](KeyValueObject&, const KeyValueChange& change) {
                                     seen.push_back("other " + textOf(change.newValue));
                                   });
  // This domain has neither an own nor a registered value and so was reading "global"; emptying
  // the global domain leaves it with nothing.
  other->setPersistentDomain(CFDictionary::create(), UserDefaults::globalDomain);  // shows through in other only
  EXPECT_EQ(seen, (std::vector<std::string>{"other (null)"}));
  token->invalidate();
  first->setObject(num(3), "tovel.flag");
  // The count stays at one, since the invalidated observer no longer hears the change just made.
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(UserDefaultsTest, SynchronizeTakesInChangesMadeToTheFileByOthers) {
  auto store = UserDefaults::withSuiteName("com.example.shared");
  store->setObject(str("mine"), "k");
  std::vector<std::string> seen;
  auto token = store->observe("k", NSKeyValueObservingOptionNew, [&](KeyValueObject&, const KeyValueChange& change) {
    seen.push_back(textOf(change.newValue));
  });
  EXPECT_TRUE(store->synchronize());
  // A synchronize that finds the file as the store left it succeeds without telling observers
  // anything.
  EXPECT_TRUE(seen.empty());  // nothing changed on disk

  // Another process rewrites the file.
  PropertyListSerialization::writeFile(CFDictionary::create({{"k", str("theirs")}}), fileOf("com.example.shared"),
                                       PropertyListFormat::binary);
  EXPECT_TRUE(store->synchronize());
  EXPECT_EQ(textOf(store->objectForKey("k")), "theirs");
  // The value taken in from the file reaches observers just like a local change, and only once.
  EXPECT_EQ(seen, std::vector<std::string>{"theirs"});
}

TEST_F(UserDefaultsTest, UrlsAreStoredAsPathsOrTexts) {
  auto store = UserDefaults::withSuiteName("com.example.urls");
  // A file URL is saved as a plain path and a web address as its full text. The stored value is a
  // string in both cases, so reading must tell from the text which kind of URL to build.
  store->setURL(URL::fileURLWithPath("/tmp/some folder/file.txt", false), "file");
  store->setURL(*URL::fromString("https://example.com/a?b=c"), "web");
  EXPECT_EQ(textOf(store->objectForKey("file")), "/tmp/some folder/file.txt");
  EXPECT_EQ(textOf(store->objectForKey("web")), "https://example.com/a?b=c");
  EXPECT_EQ(store->URLForKey("file")->path(), "/tmp/some folder/file.txt");
  EXPECT_EQ(store->URLForKey("web")->absoluteString(), "https://example.com/a?b=c");

  environment.set("HOME", "/home/someone");
  store->setObject(str("~/notes"), "home");
  // The tilde stays in the stored text and is resolved when the URL is read, against the HOME set
  // just above.
  EXPECT_EQ(store->URLForKey("home")->path(), "/home/someone/notes");
  store->setObject(num(1), "number");
  // A value that is no text gives an empty result instead of an error, the same as a missing key.
  EXPECT_FALSE(store->URLForKey("number"));
  EXPECT_FALSE(store->URLForKey("missing"));
}

}  // namespace
