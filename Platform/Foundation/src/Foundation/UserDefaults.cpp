/*
 * Keeps key-value stores backed by property list files, one file per domain. A store reads its own
 * domain and a global one, and stores with the same name share one live domain object, so a change
 * through one is visible in the others. A single mutex guards this shared state. Callers' changes
 * go through Access::change, which previews under the lock, notifies observers without it, then
 * applies and saves or schedules the write. Reports objects are declared before the lock guard, so
 * their messages go out after the mutex is released.
 */
#include "Platform/Foundation/UserDefaults.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Diagnostics.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Foundation/ProcessInfo.hpp"
#include "Platform/PropertyList/PropertyListSerialization.hpp"

namespace platform {
namespace detail {

/// What identifies one version of a file on disk.
struct FileStamp {
  bool exists = false;
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t seconds = 0, nanoseconds = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

struct DefaultsDomain {
  std::string name;
  std::filesystem::path file;
  CFDictionaryRef values = CFDictionary::create();
  // Held in memory only: save writes `values` and never these.
  CFDictionaryRef registered = CFDictionary::create();
  bool readable = true;  // false: the file exists but could not be read; never overwrite it
  bool dirty = false;    // a change is not on disk yet
  FileStamp stamp;       // the file as last read or written
};

}  // namespace detail

namespace {

using detail::DefaultsDomain;
using detail::FileStamp;

constexpr std::string_view fileExtension = ".plist";
constexpr std::string_view corruptSuffix = ".corrupt";

struct State {
  std::mutex mutex;  // guards every domain, the registry and the store lists
  // Weak, so the map keeps no domain alive. Once the last store and pending write let go of a
  // domain, the next request for its name loads the file again.
  std::map<std::filesystem::path, std::weak_ptr<DefaultsDomain>> domains;
  // Weak as well; the stores belong to their callers, except for the standard one, which is held
  // below.
  std::vector<std::weak_ptr<UserDefaults>> stores;
  std::shared_ptr<UserDefaults> standard;
  // Domains with a coalesced write to come (held until written), and the
  // task that writes them when the delay has passed. A writer whose
  // generation is no longer current has been overtaken and writes nothing.
  std::vector<std::shared_ptr<DefaultsDomain>> pendingWrites;
  std::optional<Task<void>> writer;
  std::uint64_t writerGeneration = 0;
};

State& state() {
  static auto* s = new State;  // never destroyed: stores may be released during exit
  return *s;
}

FileStamp stampOf(const std::filesystem::path& file) {
  struct stat info{};
  // Any failure of stat counts as a missing file, not just an absent one.
  if (::stat(file.c_str(), &info) != 0) return {};
  return {true, static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
          static_cast<std::uint64_t>(info.st_size), info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

// ------------------------------------------------------------ value checks

bool isPropertyListValue(const CFTypeRef& value) {
  return value && PropertyListSerialization::isValid(value, PropertyListFormat::binary);
}

void requirePropertyListValue(const CFTypeRef& value, std::string_view key) {
  if (isPropertyListValue(value)) return;
  // Named by kind: the value may hold itself, so it is not described.
  throw std::invalid_argument("Attempt to insert non-property list object of kind " +
                              CFCopyTypeIDDescription(CFGetTypeID(value)) + " for key " + std::string(key));
}

// ------------------------------------------------------------ files

/// The property list in `bytes`; nothing when they hold none.
CFTypeRef parsePropertyList(const Data& bytes) {
  try {
    return PropertyListSerialization::propertyListFromData(bytes);
  } catch (const PropertyListError&) {
    return nullptr;
  }
}

/// Renames a corrupt file to the first free "<file>.corrupt[-N]" name.
std::optional<std::filesystem::path> moveAside(const std::filesystem::path& file) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string target = file.string() + std::string(corruptSuffix);
    if (attempt > 0) target += "-" + std::to_string(attempt);
    // The flag makes the check for an existing target and the rename one step, so an earlier
    // corrupt copy is not replaced. The names tried for a.plist are a.plist.corrupt,
    // a.plist.corrupt-1, a.plist.corrupt-2 and so on.
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    if (errno == EEXIST) continue;
    // These two codes mean the flag or the call is not supported; other errors would not go away
    // with another name, so the search ends.
    if (errno != EINVAL && errno != ENOSYS) return std::nullopt;
    // The file system cannot refuse to replace: check first instead.
    if (FileManager::fileExists(target)) continue;
    if (::rename(file.c_str(), target.c_str()) == 0) return target;
    return std::nullopt;
  }
  return std::nullopt;
}

/// Problems found while the state lock is held, reported once it is released
/// (a diagnostics handler may itself read user defaults).
struct Reports {
  std::vector<std::string> errors;
  ~Reports() {
    for (const auto& message : errors) reportError(message);
  }
};

/// Reads the domain's file into `domain`.
void load(DefaultsDomain& domain, Reports& reports) {
  domain.values = CFDictionary::create();
  domain.readable = true;
  domain.dirty = false;
  // Taken before the content is read: if the file changes in between, the stamp is the older one
  // and the next synchronize sees a difference and reads again. The other order could hide that
  // change.
  domain.stamp = stampOf(domain.file);
  if (!domain.stamp.exists) return;
  Data bytes;
  try {
    bytes = FileManager::contentsOfFile(domain.file);
  } catch (const std::system_error& error) {
    // The file vanished between stat and read, which is treated like a file that was never there.
    if (error.code().value() == ENOENT) {
      domain.stamp = {};
      return;
    }
    // The content may still be good, so the domain is barred from saving and later changes stay in
    // memory.
    domain.readable = false;
    reports.errors.push_back("User defaults of " + domain.name +
                             " could not be read and are kept in memory only: " + error.what());
    return;
  }
  // The root must be a dictionary; a well-formed property list with an array at its root takes the
  // corrupt path below.
  if (auto values = cfCast<CFDictionary>(parsePropertyList(bytes)); values && isPropertyListValue(values)) {
    domain.values = values;
    return;
  }
  const auto aside = moveAside(domain.file);
  // After a successful move the stamp normally shows no file, so the domain starts empty and its
  // next save creates a new one.
  domain.stamp = stampOf(domain.file);
  if (aside) {
    reports.errors.push_back("User defaults file " + domain.file.string() + " is corrupt; moved to " +
                             aside->string() + " and starting empty");
  } else {
    domain.readable = false;  // it could not be moved: never write over it
    reports.errors.push_back("User defaults file " + domain.file.string() +
                             " is corrupt and could not be moved aside; starting empty without saving");
  }
}

/// Writes the domain's values; a failure leaves the domain dirty.
void save(DefaultsDomain& domain, Reports& reports);

/// Takes the domains waiting for a coalesced write and stops their writer.
/// Call locked.
std::vector<std::shared_ptr<DefaultsDomain>> takePendingWritesLocked() {
  auto& s = state();
  // Raising the generation overtakes a writer that has already woken and is waiting for the mutex,
  // which cancelling alone would not stop. The caller has to write the returned domains, since
  // they are no longer listed anywhere.
  ++s.writerGeneration;
  if (s.writer) s.writer->cancel();
  s.writer.reset();
  return std::exchange(s.pendingWrites, {});
}

void writeDomains(const std::vector<std::shared_ptr<DefaultsDomain>>& domains, Reports& reports) {
  for (const auto& domain : domains) {
    // A domain may have been saved directly since it was queued; it is then no longer dirty and
    // needs no second write.
    if (domain->dirty) save(*domain, reports);
  }
}

/// The coalesced writes, once `deadline` has passed (unless overtaken).
Async<void> writeWhenDue(std::uint64_t generation, ContinuousClock::Instant deadline) {
  try {
    co_await ContinuousClock().sleep(deadline);
  } catch (const CancellationError&) {
    co_return;  // written by whoever cancelled
  }
  Reports reports;
  std::lock_guard lock(state().mutex);
  // Checked under the lock, because the state can change between the end of the sleep and this
  // point. A writer started with generation 4 that finds 5 here leaves, as someone else has taken
  // the domains. There is no suspension while the mutex is held.
  if (state().writerGeneration != generation) co_return;
  writeDomains(takePendingWritesLocked(), reports);
}

void writePendingAtExit() { UserDefaults::writePendingChanges(); }

/// Marks `domain` as changed with its write coalesced. Call locked.
void scheduleWriteLocked(const std::shared_ptr<DefaultsDomain>& domain) {
  auto& s = state();
  domain->dirty = true;
  // A domain is queued once however often it changes, because the write takes its values as they
  // are at that time.
  if (std::find(s.pendingWrites.begin(), s.pendingWrites.end(), domain) == s.pendingWrites.end()) {
    s.pendingWrites.push_back(domain);
  }
  // The first change sets the deadline and later ones join it without moving it. With a delay of
  // d, changes at 0 and d/2 are both written at about d, so a steady stream of changes cannot put
  // off the write forever.
  if (s.writer) return;
  static std::once_flag atExit;
  // Registered once, on the first coalesced write, so that changes still waiting at a normal exit
  // are written.
  std::call_once(atExit, [] { std::atexit(writePendingAtExit); });
  const auto deadline = ContinuousClock::now() + UserDefaults::coalescedWriteDelay;
  s.writer.emplace(Task<void>::detached(
      [generation = s.writerGeneration, deadline]() -> Async<void> { return writeWhenDue(generation, deadline); },
      TaskOptions().withName("user defaults writer")));
}

void save(DefaultsDomain& domain, Reports& reports) {
  // The file holds content that was not loaded, so writing would destroy it. The domain stays
  // dirty, which makes synchronize return false.
  if (!domain.readable) {
    domain.dirty = true;
    return;
  }
  try {
    // Nothing to store and no file yet: do not create one. When a file exists, an empty dictionary
    // is written, or the removed values would come back on the next load.
    if (domain.values->empty() && !domain.stamp.exists) {
      domain.dirty = false;
      return;
    }
    FileManager::createDirectory(domain.file.parent_path(), true, 0700);
    const auto bytes = PropertyListSerialization::dataFromPropertyList(domain.values, PropertyListFormat::binary);
    FileManager::writeAtomically(domain.file, bytes.bytes(), 0600);
    // Records our own write, so that synchronize does not take it for a change by another process.
    domain.stamp = stampOf(domain.file);
    domain.dirty = false;
  } catch (const std::exception& error) {
    if (!domain.dirty) {
      reports.errors.push_back("User defaults of " + domain.name + " could not be saved: " + error.what());
    }
    domain.dirty = true;
  }
}

// New dictionary, same value objects. That is enough for a preview, as long as a mutation sets or
// removes entries and does not alter the values themselves.
CFDictionaryRef shallowCopy(const CFDictionaryRef& dictionary) {
  auto copy = CFDictionary::create(dictionary->count());
  for (const auto& entry : *dictionary) copy->set(entry.key, entry.value);
  return copy;
}

// The name becomes part of a file name. A slash or ".." could lead out of the folder, and a NUL
// would cut the path short in system calls: "a.b" is accepted, "a/b" and "a..b" are not.
bool isValidDomainName(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos && name.find("..") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::string standardDomainName() {
  if (const auto bundle = Bundle::main()) {
    // An identifier that cannot serve as a file name is passed over in favour of the process name.
    if (auto identifier = bundle->bundleIdentifier(); identifier && isValidDomainName(*identifier)) {
      return *identifier;
    }
  }
  return ProcessInfo::processName();
}

std::filesystem::path fileFor(std::string_view name) {
  return UserDefaults::folder() / (std::string(name) + std::string(fileExtension));
}

/// The live domain `name`, loading it when no store holds it. Call locked.
std::shared_ptr<DefaultsDomain> domainLocked(std::string_view name, Reports& reports) {
  const auto file = fileFor(name);
  auto& slot = state().domains[file];
  if (auto live = slot.lock()) return live;
  auto domain = std::make_shared<DefaultsDomain>();
  domain->name = std::string(name);
  domain->file = file;
  load(*domain, reports);
  slot = domain;
  return domain;
}

}  // namespace

// ------------------------------------------------------------ stores

struct UserDefaults::Private {};

/// One change of a domain: which dictionary of it changes, how, and which keys
/// that may touch. Observers of every store that reads the domain are told
/// about each key whose read value differs afterwards.
struct UserDefaults::Access {
  enum class Part { values, registered };
  using Mutation = std::function<void(CFDictionary&)>;

  // Reads a key as it is now, or as it would be if one dictionary of `changed` were exchanged for
  // `replacement`. With `changed` null no domain matches, so `part` and `replacement` have no
  // effect. Call locked.
  static CFTypeRef lookup(const UserDefaults& store, std::string_view key, const DefaultsDomain* changed,
                          Part part, const CFDictionaryRef& replacement) {
    auto pick = [&](const DefaultsDomain& domain, Part which) -> const CFDictionaryRef& {
      if (&domain == changed && which == part) return replacement;
      return which == Part::values ? domain.values : domain.registered;
    };
    for (const auto* dictionary : {&pick(*store.own_, Part::values), &pick(*store.own_, Part::registered),
                                   &pick(*store.global_, Part::values)}) {
      if (auto value = (*dictionary)->get(key)) return value;
    }
    return nullptr;
  }

  /// Applies `mutate` to one dictionary of `domain` (and saves the domain
  /// when its values change), bracketed by change notifications.
  static void change(const std::shared_ptr<DefaultsDomain>& domain, Part part, std::vector<std::string> keys,
                     const Mutation& mutate, bool persist = true, DefaultsWrite write = DefaultsWrite::now) {
    struct Affected {
      std::shared_ptr<UserDefaults> store;
      std::string key;
    };
    std::vector<Affected> affected;
    // Holds the stores until the lock is released: the last reference to a
    // store must not go while it is held, as the store's destructor takes it.
    std::vector<std::shared_ptr<UserDefaults>> alive;
    {
      std::lock_guard lock(state().mutex);
      const auto& current = part == Part::values ? domain->values : domain->registered;
      auto preview = shallowCopy(current);
      mutate(*preview);
      for (const auto& weak : state().stores) {
        auto store = weak.lock();
        if (!store) continue;
        alive.push_back(store);
        // A change to the global domain can affect every store, one to another domain just the
        // stores that own it.
        if (store->own_ != domain && store->global_ != domain) continue;
        for (const auto& key : keys) {
          // Compares what the store would return before and after, not the dictionary entry.
          // Setting an equal value, or changing a global value hidden by the store's own, notifies
          // nobody.
          if (!CFEqual(lookup(*store, key, nullptr, part, nullptr), lookup(*store, key, domain.get(), part, preview))) {
            affected.push_back({store, key});
          }
        }
      }
    }
    // Called without the lock, because an observer may read or write user defaults and the mutex
    // is not recursive.
    for (const auto& entry : affected) entry.store->willChangeValue(entry.key);
    {
      Reports reports;
      std::lock_guard lock(state().mutex);
      // Applied to the live dictionary instead of swapping in the preview, so changes made by
      // other threads while observers ran are kept.
      mutate(part == Part::values ? *domain->values : *domain->registered);
      if (part == Part::values && persist) {
        if (write == DefaultsWrite::coalesced) {
          scheduleWriteLocked(domain);
        } else {
          save(*domain, reports);
        }
      }
    }
    // In reverse, so that the will and did calls nest like brackets.
    for (auto it = affected.rbegin(); it != affected.rend(); ++it) it->store->didChangeValue(it->key);
  }

  static std::vector<std::string> stringKeys(const CFDictionaryRef& dictionary) {
    std::vector<std::string> keys;
    if (!dictionary) return keys;
    for (const auto& entry : *dictionary) {
      if (auto key = cfCast<CFString>(entry.key)) keys.push_back(key->string());
    }
    return keys;
  }

  /// Replaces every value of `domain` with `values`.
  static void replaceAll(const std::shared_ptr<DefaultsDomain>& domain, const CFDictionaryRef& values,
                         bool persist = true) {
    // Takes the new and the old keys together, so that observers hear of removed keys too. With a
    // and b replacing b and c, the keys checked are a, b and c; sorting and removing duplicates
    // leaves each of them once. A null `values` simply empties the domain.
    std::vector<std::string> keys = stringKeys(values);
    {
      // Released before change is called, which locks the mutex itself.
      std::lock_guard lock(state().mutex);
      for (auto& key : stringKeys(domain->values)) keys.push_back(std::move(key));
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    change(domain, Part::values, std::move(keys), [&](CFDictionary& target) {
      target.removeAll();
      if (values) {
        for (const auto& entry : *values) target.set(entry.key, entry.value);
      }
    }, persist);
  }
};

UserDefaults::UserDefaults(const Private&, std::shared_ptr<detail::DefaultsDomain> own,
                           std::shared_ptr<detail::DefaultsDomain> global)
    : own_(std::move(own)), global_(std::move(global)) {}

UserDefaults::~UserDefaults() {
  std::lock_guard lock(state().mutex);
  // When a store is being destroyed its weak references have already expired, so this drops its
  // own entry. The lock is released before the members go.
  std::erase_if(state().stores, [](const auto& store) { return store.expired(); });
}

std::filesystem::path UserDefaults::folder() {
  return FileManager::userDirectory(SearchPathDirectory::preferences) / "tovel" / "defaults";
}

std::shared_ptr<UserDefaults> UserDefaults::standard() {
  {
    std::lock_guard lock(state().mutex);
    // The name is worked out between the two locked sections, without the mutex. Another thread
    // may create the store meanwhile, hence the second check below.
    if (state().standard) return state().standard;
  }
  const auto name = standardDomainName();
  Reports reports;
  std::lock_guard lock(state().mutex);
  if (state().standard) return state().standard;
  auto store =
      std::make_shared<UserDefaults>(Private{}, domainLocked(name, reports), domainLocked(globalDomain, reports));
  state().stores.push_back(store);
  state().standard = store;
  return store;
}

void UserDefaults::resetStandardUserDefaults() {
  // Pending writes go to disk first. Stores that callers still hold keep working on the same
  // domains; only the shared reference is given up.
  writePendingChanges();
  std::shared_ptr<UserDefaults> released;
  {
    std::lock_guard lock(state().mutex);
    released = std::move(state().standard);
  }
  // Released here, outside the lock its destructor takes.
}

void UserDefaults::writePendingChanges() {
  Reports reports;
  std::lock_guard lock(state().mutex);
  if (state().pendingWrites.empty() && !state().writer) return;
  writeDomains(takePendingWritesLocked(), reports);
}

std::shared_ptr<UserDefaults> UserDefaults::withSuiteName(std::string_view suiteName) {
  // The global domain and the standard store's own name are refused with null, as are invalid
  // names. Otherwise each call makes a new store, though stores of one suite share the domain.
  if (!isValidDomainName(suiteName) || suiteName == globalDomain || suiteName == standardDomainName()) {
    return nullptr;
  }
  Reports reports;
  std::lock_guard lock(state().mutex);
  auto store = std::make_shared<UserDefaults>(Private{}, domainLocked(suiteName, reports),
                                              domainLocked(globalDomain, reports));
  state().stores.push_back(store);
  return store;
}

const std::string& UserDefaults::domainName() const { return own_->name; }

CFTypeRef UserDefaults::objectForKey(std::string_view key) const {
  std::lock_guard lock(state().mutex);
  return CFCopyDeep(Access::lookup(*this, key, nullptr, Access::Part::values, nullptr));
}

void UserDefaults::setObject(const CFTypeRef& value, std::string_view key) {
  setObject(value, key, DefaultsWrite::now);
}

void UserDefaults::setObject(const CFTypeRef& value, std::string_view key, DefaultsWrite write) {
  // Setting null is the same as removing the key.
  if (!value) return removeObjectForKey(key);
  requirePropertyListValue(value, key);
  // Made once, outside the mutation, because change runs that twice and both runs should put in
  // the same object.
  auto stored = CFCopyDeep(value);
  Access::change(
      own_, Access::Part::values, {std::string(key)}, [&](CFDictionary& values) { values.set(key, stored); }, true,
      write);
}

void UserDefaults::removeObjectForKey(std::string_view key) {
  Access::change(own_, Access::Part::values, {std::string(key)}, [&](CFDictionary& values) { values.remove(key); });
}

void UserDefaults::setURL(const URL& url, std::string_view key) {
  // A file URL is kept as a plain path, which URLForKey turns back into a file URL by its leading
  // slash.
  setObject(CFString::create(url.isFileURL() ? url.path() : url.absoluteString()), key);
}

std::optional<URL> UserDefaults::URLForKey(std::string_view key) const {
  const auto text = cfCast<CFString>(objectForKey(key));
  if (!text || text->string().empty()) return std::nullopt;
  const auto& value = text->string();
  if (value.front() == '/') return URL::fileURLWithPath(value);
  if (value == "~" || value.starts_with("~/")) {
    // Drops only the tilde: "~/a" becomes the home directory followed by "/a", and "~" the home
    // directory alone. Something like "~name/a" is not expanded and is read as an ordinary URL
    // string.
    return URL::fileURLWithPath(FileManager::homeDirectory().string() + value.substr(1));
  }
  return URL::fromString(value);
}

void UserDefaults::registerDefaults(const CFDictionaryRef& defaults) {
  if (!defaults) return;
  // All entries are checked before any is registered, so a bad key or value leaves the earlier
  // defaults untouched.
  for (const auto& entry : *defaults) {
    const auto key = cfCast<CFString>(entry.key);
    if (!key) throw std::invalid_argument("Registered defaults need string keys");
    requirePropertyListValue(entry.value, key->string());
  }
  auto copy = cfCast<CFDictionary>(CFCopyDeep(defaults));
  Access::change(own_, Access::Part::registered, Access::stringKeys(copy), [&](CFDictionary& registered) {
    // Adds to what was registered before: equal keys are replaced, others stay. This part of a
    // domain is not saved.
    for (const auto& entry : *copy) registered.set(entry.key, entry.value);
  });
}

CFDictionaryRef UserDefaults::dictionaryRepresentation() const {
  std::lock_guard lock(state().mutex);
  return cfCast<CFDictionary>(CFCopyDeep(own_->values));
}

CFDictionaryRef UserDefaults::persistentDomainForName(std::string_view domainName) const {
  if (!isValidDomainName(domainName)) return nullptr;
  Reports reports;
  std::lock_guard lock(state().mutex);
  // Prefers the domains this store already holds. Another name may be loaded from its file just
  // for this call and is let go afterwards if nobody else holds it.
  std::shared_ptr<DefaultsDomain> domain = domainName == own_->name ? own_
                                           : domainName == global_->name ? global_
                                                                         : domainLocked(domainName, reports);
  // An empty domain and one without a file both give null.
  if (domain->values->empty()) return nullptr;
  return cfCast<CFDictionary>(CFCopyDeep(domain->values));
}

void UserDefaults::setPersistentDomain(const CFDictionaryRef& values, std::string_view domainName) {
  if (!isValidDomainName(domainName)) throw std::invalid_argument("Invalid domain name " + std::string(domainName));
  if (values) requirePropertyListValue(values, domainName);
  std::shared_ptr<DefaultsDomain> domain;
  {
    Reports reports;
    std::lock_guard lock(state().mutex);
    // The lock ends with this block because replaceAll takes it again; the shared pointer keeps a
    // freshly loaded domain alive until then.
    domain = domainName == own_->name ? own_ : domainName == global_->name ? global_ : domainLocked(domainName, reports);
  }
  Access::replaceAll(domain, values ? cfCast<CFDictionary>(CFCopyDeep(values)) : nullptr);
}

bool UserDefaults::synchronize() {
  bool written = true;
  for (const auto& domain : {own_, global_}) {
    CFDictionaryRef reloaded;
    {
      Reports reports;
      std::lock_guard lock(state().mutex);
      // Unsaved changes win over what is on disk: the domain is written and the file is not read
      // back. A save that fails leaves it dirty, and the result becomes false while the other
      // domain is still handled.
      if (domain->dirty) {
        save(*domain, reports);
        written = written && !domain->dirty;
        continue;
      }
      if (stampOf(domain->file) == domain->stamp) continue;
      // Another process changed the file: read it as a fresh domain would.
      DefaultsDomain fresh;
      fresh.name = domain->name;
      // Loaded into a separate object, so the live values stay in place until replaceAll exchanges
      // them with notifications.
      fresh.file = domain->file;
      load(fresh, reports);
      domain->readable = fresh.readable;
      domain->stamp = fresh.stamp;
      reloaded = fresh.values;
    }
    // Not persisted, since these values have just come from the file. It runs after the block
    // above has released the mutex.
    if (reloaded) Access::replaceAll(domain, reloaded, false);
  }
  return written;
}

}  // namespace platform
