#pragma once
// The user-defaults store: values by string key, kept in property-list files,
// one file per domain, "<domain>.plist" in the folder `UserDefaults::folder()`
// ($XDG_CONFIG_HOME/tovel/defaults, read when a domain is first loaded).
//
// A store reads in this order: its own domain (the standard store's is the
// main bundle's identifier, else the process name; a suite store's is the
// suite name), then the defaults registered with `registerDefaults`, then the
// global domain (`globalDomain`). Writes go to the own domain only.
//
// Every store of one domain in a process shares that domain's live values and
// registered defaults: a write through one is read at once through the other,
// and observers of either hear of it. A change is written to disk at once,
// atomically (a temporary file renamed over the old one), unless its writer
// asks for a coalesced write (`DefaultsWrite::coalesced`) for a value that
// changes many times a second. A file that cannot
// be parsed is moved aside (renamed to "<domain>.plist.corrupt", with a number
// added when that exists), reported through the diagnostics hook, and the
// domain starts empty. A file that exists but cannot be read is reported and
// never overwritten: changes then stay in memory and `synchronize` answers false.
//
// Values must be property-list values: strings, numbers, booleans, dates,
// data, and arrays and dictionaries (string keys) of them. Anything else
// (null among them) is refused with `std::invalid_argument`, nothing stored.
//
// A store is a key-value object: `valueForKey` and `setValue` read and write
// through the search order, and any key can be observed. Observers hear of a
// change of the value the store reads for a key, whichever store of the
// domain made it (or a change of the global domain or of the registered
// defaults that shows through); a write that leaves the read value equal
// notifies nobody.
//
// Thread-safe. Observers are called on the thread that made the change,
// with no lock of the store held.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/CoreFoundation/CFCollections.hpp"
#include "Platform/Values/URL.hpp"
#include "Platform/Objects/KeyValueObject.hpp"

namespace platform {

namespace detail {
struct DefaultsDomain;
}

/// When a change of a domain's values reaches its file.
enum class DefaultsWrite {
  /// At once.
  now,
  /// The value is read and observed at once; the file is written
  /// `UserDefaults::coalescedWriteDelay` after the first change not yet
  /// written (on the task pool), with every change made until then. Sooner
  /// when a change of the domain is written at once, by `synchronize`,
  /// `writePendingChanges`, `resetStandardUserDefaults`, and at the end of
  /// the process (`exit`; a process that ends otherwise calls
  /// `writePendingChanges` first).
  coalesced,
};

class UserDefaults final : public KeyValueObject {
 public:
  /// The name of the domain every app reads after its own values.
  static constexpr std::string_view globalDomain = "NSGlobalDomain";

  /// The process's standard store, made on first use.
  static std::shared_ptr<UserDefaults> standard();
  /// Drops the standard store, after writing the changes whose write is
  /// coalesced; the next `standard()` makes a new one (and reloads its domain
  /// when no other store holds it).
  static void resetStandardUserDefaults();

  /// How long a coalesced write waits (read on `ContinuousClock`).
  static constexpr std::chrono::milliseconds coalescedWriteDelay{500};
  /// Writes now the changes whose write is coalesced, of every domain.
  static void writePendingChanges();

  /// A store over the suite `suiteName`, or nothing when the name is refused:
  /// empty, the global domain, the standard store's own domain, or holding
  /// "/", ".." or a zero character.
  static std::shared_ptr<UserDefaults> withSuiteName(std::string_view suiteName);

  /// The folder of the domain files.
  static std::filesystem::path folder();

  ~UserDefaults() override;
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  /// The name of the store's own domain.
  const std::string& domainName() const;

  /// The value under `key` by the search order; nothing when no domain has one.
  CFTypeRef objectForKey(std::string_view key) const;
  /// Stores `value` under `key` in the own domain; an empty value removes it.
  void setObject(const CFTypeRef& value, std::string_view key);
  /// The same, with the file written as `write` says.
  void setObject(const CFTypeRef& value, std::string_view key, DefaultsWrite write);
  void removeObjectForKey(std::string_view key);

  /// Stores a file URL as its path and any other URL as its text (so both
  /// read back through `URLForKey` and as strings).
  void setURL(const URL& url, std::string_view key);
  /// The URL stored under `key`: a path string ("/", "~") gives a file URL,
  /// another string is parsed as a URL; nothing for other values.
  std::optional<URL> URLForKey(std::string_view key) const;

  /// Key-value coding goes through the search order and the own domain.
  CFTypeRef valueForKey(std::string_view key) const override { return objectForKey(key); }
  void setValue(CFTypeRef value, std::string_view key) override { setObject(value, key); }

  /// Adds `defaults` to the registered defaults of the own domain (a later
  /// registration of a key replaces the earlier one). They are never stored
  /// on disk and are shadowed by the own domain's values.
  void registerDefaults(const CFDictionaryRef& defaults);

  /// A copy of the own domain's values (registered defaults and the global
  /// domain are not included, so clearing every key listed here never
  /// touches another domain).
  CFDictionaryRef dictionaryRepresentation() const;

  /// A copy of the values stored for the domain `domainName` (for example
  /// `globalDomain`); nothing when it holds none or the name is not a valid
  /// domain name.
  CFDictionaryRef persistentDomainForName(std::string_view domainName) const;
  /// Replaces every value of the domain `domainName` with `values` (empty
  /// removes them all).
  void setPersistentDomain(const CFDictionaryRef& values, std::string_view domainName);

  /// Writes changes that could not be written before and takes in changes
  /// other processes made to the files since. False when a change could not
  /// be written.
  bool synchronize();

  /// Prefer `standard()` / `withSuiteName()`; public for `std::make_shared`.
  struct Private;
  UserDefaults(const Private&, std::shared_ptr<detail::DefaultsDomain> own,
               std::shared_ptr<detail::DefaultsDomain> global);

 private:
  struct Access;
  friend struct Access;
  std::shared_ptr<detail::DefaultsDomain> own_;
  std::shared_ptr<detail::DefaultsDomain> global_;
};

}  // namespace platform
