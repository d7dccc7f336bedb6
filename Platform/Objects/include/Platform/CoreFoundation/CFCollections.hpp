#pragma once
// The collection kinds: array, dictionary and set. They are mutable and
// shared by reference: a coder hands the same dictionary to several
// containers, and each write is visible to every holder at once.
// None of them accepts an empty reference as an element, key or value
// (store `kCFNull()` for an absent value); trying stops the process.
// Keys and set members must not change while they are in a collection.

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Platform/CoreFoundation/CFType.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"

namespace platform {

namespace cf_detail {
// Hashes objects by value and string views like string objects, so string
// keys can be found without making an object.
struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(const CFTypeRef& key) const { return CFHash(key); }
  std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};
struct KeyEqual {
  using is_transparent = void;
  bool operator()(const CFTypeRef& a, const CFTypeRef& b) const { return CFEqual(a, b); }
  bool operator()(std::string_view a, const CFTypeRef& b) const;
  bool operator()(const CFTypeRef& a, std::string_view b) const { return (*this)(b, a); }
};
}  // namespace cf_detail

// ---------------------------------------------------------------- array

/// An ordered list of objects.
class CFArray final : public CFType {
 public:
  static constexpr CFTypeID kTypeID = cf_type_id::array;
  CFTypeID typeID() const override { return kTypeID; }
  bool isEqual(const CFType& other) const override;
  std::size_t hash() const override;
  std::string description() const override;

  static std::shared_ptr<CFArray> create() { return std::make_shared<CFArray>(); }
  static std::shared_ptr<CFArray> create(std::vector<CFTypeRef> values);
  static std::shared_ptr<CFArray> create(std::initializer_list<CFTypeRef> values) {
    return create(std::vector<CFTypeRef>(values));
  }

  std::size_t count() const { return values_.size(); }
  bool empty() const { return values_.empty(); }
  /// The element at `index`; stops the process when `index >= count()`.
  const CFTypeRef& at(std::size_t index) const;
  const std::vector<CFTypeRef>& values() const { return values_; }
  auto begin() const { return values_.begin(); }
  auto end() const { return values_.end(); }

  void append(CFTypeRef value);
  /// Inserts before `index` (`index == count()` appends).
  void insert(std::size_t index, CFTypeRef value);
  void replace(std::size_t index, CFTypeRef value);
  void remove(std::size_t index);
  void removeAll() { values_.clear(); }

  CFArray() = default;

 private:
  std::vector<CFTypeRef> values_;
};
using CFArrayRef = std::shared_ptr<CFArray>;
constexpr CFTypeID CFArrayGetTypeID() { return CFArray::kTypeID; }

// ---------------------------------------------------------------- dictionary

/// A map from objects to objects. Keys are compared by value (`CFEqual`) and
/// may be of any kind, not only strings. Entries keep the order in which
/// their keys were first inserted; replacing a value keeps its place.
class CFDictionary final : public CFType {
 public:
  static constexpr CFTypeID kTypeID = cf_type_id::dictionary;
  CFTypeID typeID() const override { return kTypeID; }
  bool isEqual(const CFType& other) const override;
  std::size_t hash() const override;
  std::string description() const override;

  struct Entry {
    CFTypeRef key;
    CFTypeRef value;
  };

  static std::shared_ptr<CFDictionary> create() { return std::make_shared<CFDictionary>(); }
  static std::shared_ptr<CFDictionary> create(std::size_t capacity);
  /// From string keys and values, in the given order (a later duplicate key
  /// replaces the earlier value).
  static std::shared_ptr<CFDictionary> create(
      std::initializer_list<std::pair<std::string_view, CFTypeRef>> entries);

  std::size_t count() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  /// The value under `key`, or empty when there is none.
  CFTypeRef get(const CFTypeRef& key) const;
  /// The value under the string key `key`, or empty.
  CFTypeRef get(std::string_view key) const;
  bool contains(const CFTypeRef& key) const { return index_.find(key) != index_.end(); }
  bool contains(std::string_view key) const { return index_.find(key) != index_.end(); }

  /// Stores `value` under `key`, replacing an existing value in place.
  void set(CFTypeRef key, CFTypeRef value);
  void set(std::string_view key, CFTypeRef value);
  /// Removes the entry under `key`; true when there was one.
  bool remove(const CFTypeRef& key);
  bool remove(std::string_view key);
  void removeAll();

  /// The entries in insertion order.
  const std::vector<Entry>& entries() const { return entries_; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  std::vector<CFTypeRef> keys() const;

  CFDictionary() = default;

 private:
  void eraseAt(std::size_t position);

  std::vector<Entry> entries_;
  std::unordered_map<CFTypeRef, std::size_t, cf_detail::KeyHash, cf_detail::KeyEqual> index_;
};
using CFDictionaryRef = std::shared_ptr<CFDictionary>;
constexpr CFTypeID CFDictionaryGetTypeID() { return CFDictionary::kTypeID; }

// ---------------------------------------------------------------- set

/// An unordered collection of distinct objects (by `CFEqual`); iteration
/// follows insertion order.
class CFSet final : public CFType {
 public:
  static constexpr CFTypeID kTypeID = cf_type_id::set;
  CFTypeID typeID() const override { return kTypeID; }
  bool isEqual(const CFType& other) const override;
  std::size_t hash() const override;
  std::string description() const override;

  static std::shared_ptr<CFSet> create() { return std::make_shared<CFSet>(); }
  static std::shared_ptr<CFSet> create(std::initializer_list<CFTypeRef> values);

  std::size_t count() const { return values_.size(); }
  bool empty() const { return values_.empty(); }
  bool contains(const CFTypeRef& value) const { return index_.find(value) != index_.end(); }
  /// Adds `value` unless an equal one is present; true when it was added.
  bool add(CFTypeRef value);
  bool remove(const CFTypeRef& value);
  void removeAll();

  const std::vector<CFTypeRef>& values() const { return values_; }
  auto begin() const { return values_.begin(); }
  auto end() const { return values_.end(); }

  CFSet() = default;

 private:
  std::vector<CFTypeRef> values_;
  std::unordered_map<CFTypeRef, std::size_t, cf_detail::KeyHash, cf_detail::KeyEqual> index_;
};
using CFSetRef = std::shared_ptr<CFSet>;
constexpr CFTypeID CFSetGetTypeID() { return CFSet::kTypeID; }

/// A copy in which every array, dictionary and set is new (recursively), so
/// writes to the copy never reach the original. Scalars, which never change,
/// are shared. An empty reference gives an empty reference.
CFTypeRef CFCopyDeep(const CFTypeRef& object);

}  // namespace platform
