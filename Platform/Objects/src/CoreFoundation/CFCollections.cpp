/*
 * Stores object references in arrays, dictionaries and sets, and compares, hashes, prints and
 * deep-copies them. Dictionary and set keep their content in a vector in insertion order, beside
 * an index from each key or member to its vector position; additions and removals must update both
 * together. Empty references are stopped before they are stored, so a null result from a
 * dictionary lookup means the key is absent. Members are compared, hashed and printed through
 * CFEqual, CFHash and CFCopyDescription, which lead back here for nested collections.
 */
#include "Platform/CoreFoundation/CFCollections.hpp"

#include "Platform/HashCombine.hpp"
#include "Platform/Fatal.hpp"

namespace platform {

namespace {

// How deep descriptions of nested collections go before a member is written
// as "<depth limit>": a collection that holds itself, or an absurdly deep
// one, must not overflow the stack when it is printed in a message.
constexpr int kMaxDescriptionDepth = 256;
// Counts the nested member descriptions now running on this thread; being per thread, it keeps
// parallel printing from using up a shared limit.
thread_local int descriptionDepth = 0;

// A member's text inside a collection's description: strings are quoted
// unless they are plain words.
std::string memberDescription(const CFTypeRef& object) {
  auto string = cfCast<CFString>(object);
  if (!string) {
    if (descriptionDepth >= kMaxDescriptionDepth) return "<depth limit>";
    ++descriptionDepth;
    // A guard object lowers the count even when the nested description throws; otherwise the
    // thread would lose that level for good.
    struct Leave {
      ~Leave() { --descriptionDepth; }
    } leave;
    return CFCopyDescription(object);
  }
  const auto& text = string->string();
  // An empty string is not plain and prints as a pair of quotes, so it stays visible in a list.
  // Bytes of non-ASCII text fail the word test below and lead to quotes too.
  bool plain = !text.empty();
  for (unsigned char c : text) {
    bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                c == '.' || c == '-' || c == '/' || c == ':' || c == '$';
    if (!word) {
      plain = false;
      break;
    }
  }
  if (plain) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

/// The description of an array or set: its members' texts, comma-separated,
/// between `open` and `close`.
std::string listDescription(const std::vector<CFTypeRef>& values, std::string_view open, std::string_view close) {
  // The strings a and b c between ( and ) give (a, "b c"); an empty list gives just the brackets.
  std::string text(open);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ", ";
    text += memberDescription(values[i]);
  }
  text += close;
  return text;
}

void requireObject(const CFTypeRef& object, std::string_view what) {
  if (!object) fatalError(std::string("Attempt to store an empty reference as ") + std::string(what));
}

}  // namespace

// Lets the index be searched by plain text without creating a string object. A key that is not a
// string does not match, even if its description reads the same.
bool cf_detail::KeyEqual::operator()(std::string_view a, const CFTypeRef& b) const {
  auto string = cfCast<CFString>(b);
  return string && string->view() == a;
}

// ---------------------------------------------------------------- array

std::shared_ptr<CFArray> CFArray::create(std::vector<CFTypeRef> values) {
  for (const auto& value : values) requireObject(value, "an array element");
  auto array = std::make_shared<CFArray>();
  array->values_ = std::move(values);
  return array;
}

// The reference points into the array's storage, so an append, insert or remove may leave it
// dangling; copy it to keep the object.
const CFTypeRef& CFArray::at(std::size_t index) const {
  precondition(index < values_.size(), "Array index out of range");
  return values_[index];
}

void CFArray::append(CFTypeRef value) {
  requireObject(value, "an array element");
  values_.push_back(std::move(value));
}

void CFArray::insert(std::size_t index, CFTypeRef value) {
  // The index may equal the count, which appends; replace and remove need an existing element.
  precondition(index <= values_.size(), "Array index out of range");
  requireObject(value, "an array element");
  values_.insert(values_.begin() + static_cast<std::ptrdiff_t>(index), std::move(value));
}

void CFArray::replace(std::size_t index, CFTypeRef value) {
  precondition(index < values_.size(), "Array index out of range");
  requireObject(value, "an array element");
  values_[index] = std::move(value);
}

void CFArray::remove(std::size_t index) {
  precondition(index < values_.size(), "Array index out of range");
  values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(index));
}

bool CFArray::isEqual(const CFType& other) const {
  // The cast needs `other` to be an array. CFEqual compares type identifiers before calling
  // isEqual, so compare through it; the dictionary and set versions rely on the same check.
  const auto& o = static_cast<const CFArray&>(other);
  if (values_.size() != o.values_.size()) return false;
  for (std::size_t i = 0; i < values_.size(); ++i) {
    if (!CFEqual(values_[i], o.values_[i])) return false;
  }
  return true;
}

std::size_t CFArray::hash() const {
  // Folds the members in order, since arrays holding the same members in another order are
  // unequal.
  std::size_t seed = values_.size();
  for (const auto& value : values_) seed = hashCombine(seed, CFHash(value));
  return seed;
}

std::string CFArray::description() const { return listDescription(values_, "(", ")"); }

// ---------------------------------------------------------------- dictionary

std::shared_ptr<CFDictionary> CFDictionary::create(std::size_t capacity) {
  auto dictionary = std::make_shared<CFDictionary>();
  dictionary->entries_.reserve(capacity);
  dictionary->index_.reserve(capacity);
  return dictionary;
}

std::shared_ptr<CFDictionary> CFDictionary::create(
    std::initializer_list<std::pair<std::string_view, CFTypeRef>> entries) {
  auto dictionary = create(entries.size());
  for (const auto& [key, value] : entries) dictionary->set(key, value);
  return dictionary;
}

CFTypeRef CFDictionary::get(const CFTypeRef& key) const {
  auto found = index_.find(key);
  return found == index_.end() ? nullptr : entries_[found->second].value;
}

CFTypeRef CFDictionary::get(std::string_view key) const {
  auto found = index_.find(key);
  return found == index_.end() ? nullptr : entries_[found->second].value;
}

void CFDictionary::set(CFTypeRef key, CFTypeRef value) {
  requireObject(key, "a dictionary key");
  requireObject(value, "a dictionary value");
  auto found = index_.find(key);
  // An equal key already stored keeps its key object and its place in the order; just the value is
  // exchanged.
  if (found != index_.end()) {
    entries_[found->second].value = std::move(value);
    return;
  }
  // The count before the push is the position the new entry will get, so the index is filled
  // first. It takes a copy of the key, which is then moved into the entry.
  index_.emplace(key, entries_.size());
  entries_.push_back({std::move(key), std::move(value)});
}

void CFDictionary::set(std::string_view key, CFTypeRef value) {
  requireObject(value, "a dictionary value");
  auto found = index_.find(key);
  if (found != index_.end()) {
    entries_[found->second].value = std::move(value);
    return;
  }
  // The string object is made only once the key is known to be new; index and entry share it.
  CFTypeRef object = CFString::create(key);
  index_.emplace(object, entries_.size());
  entries_.push_back({std::move(object), std::move(value)});
}

// Closes the gap in the vector and lowers every later position by one: with a, b, c at 0, 1, 2,
// removing b leaves c at 1. The caller must already have taken the key out of the index. The cost
// grows with the number of entries.
void CFDictionary::eraseAt(std::size_t position) {
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
  for (auto& [key, index] : index_) {
    if (index > position) --index;
  }
}

bool CFDictionary::remove(const CFTypeRef& key) {
  auto found = index_.find(key);
  if (found == index_.end()) return false;
  // The position is read before the erase, which invalidates `found`.
  auto position = found->second;
  index_.erase(found);
  eraseAt(position);
  return true;
}

bool CFDictionary::remove(std::string_view key) {
  auto found = index_.find(key);
  if (found == index_.end()) return false;
  auto position = found->second;
  index_.erase(found);
  eraseAt(position);
  return true;
}

void CFDictionary::removeAll() {
  entries_.clear();
  index_.clear();
}

std::vector<CFTypeRef> CFDictionary::keys() const {
  std::vector<CFTypeRef> keys;
  keys.reserve(entries_.size());
  for (const auto& entry : entries_) keys.push_back(entry.key);
  return keys;
}

bool CFDictionary::isEqual(const CFType& other) const {
  const auto& o = static_cast<const CFDictionary&>(other);
  // Keys are distinct on both sides, so with equal counts it is enough to find each key of this
  // dictionary in the other with an equal value.
  if (entries_.size() != o.entries_.size()) return false;
  for (const auto& entry : entries_) {
    auto value = o.get(entry.key);
    if (!value || !CFEqual(entry.value, value)) return false;
  }
  return true;
}

std::size_t CFDictionary::hash() const {
  // Independent of the order of the entries, as equality is.
  std::size_t sum = 0;
  // Key and value are combined per entry before the addition; the unsigned sum may wrap without
  // harm.
  for (const auto& entry : entries_) sum += hashCombine(CFHash(entry.key), CFHash(entry.value));
  return hashCombine(entries_.size(), sum);
}

std::string CFDictionary::description() const {
  std::string text = "{";
  for (const auto& entry : entries_) {
    text += memberDescription(entry.key);
    text += " = ";
    text += memberDescription(entry.value);
    text += "; ";
  }
  // Drops the space after the last semicolon: a = 1 and b = 2 give {a = 1; b = 2;}, an empty
  // dictionary {}.
  if (!entries_.empty()) text.pop_back();
  text += '}';
  return text;
}

// ---------------------------------------------------------------- set

std::shared_ptr<CFSet> CFSet::create(std::initializer_list<CFTypeRef> values) {
  auto set = std::make_shared<CFSet>();
  for (const auto& value : values) set->add(value);
  return set;
}

bool CFSet::add(CFTypeRef value) {
  requireObject(value, "a set member");
  // An equal member already present stays, and the new object is dropped.
  if (index_.find(value) != index_.end()) return false;
  index_.emplace(value, values_.size());
  values_.push_back(std::move(value));
  return true;
}

bool CFSet::remove(const CFTypeRef& value) {
  auto found = index_.find(value);
  if (found == index_.end()) return false;
  auto position = found->second;
  index_.erase(found);
  values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(position));
  // Members behind the removed one moved down a place, so their indexed positions must follow.
  for (auto& [member, index] : index_) {
    if (index > position) --index;
  }
  return true;
}

void CFSet::removeAll() {
  values_.clear();
  index_.clear();
}

bool CFSet::isEqual(const CFType& other) const {
  const auto& o = static_cast<const CFSet&>(other);
  if (values_.size() != o.values_.size()) return false;
  for (const auto& value : values_) {
    if (!o.contains(value)) return false;
  }
  return true;
}

std::size_t CFSet::hash() const {
  std::size_t sum = 0;
  // Addition ignores order, matching isEqual, which only looks members up.
  for (const auto& value : values_) sum += CFHash(value);
  return hashCombine(values_.size(), sum);
}

std::string CFSet::description() const { return listDescription(values_, "{(", ")}"); }

// ---------------------------------------------------------------- deep copy

CFTypeRef CFCopyDeep(const CFTypeRef& object) {
  switch (CFGetTypeID(object)) {
    case CFArray::kTypeID: {
      const auto& source = static_cast<const CFArray&>(*object);
      auto copy = std::make_shared<CFArray>();
      for (const auto& value : source) copy->append(CFCopyDeep(value));
      return copy;
    }
    case CFDictionary::kTypeID: {
      const auto& source = static_cast<const CFDictionary&>(*object);
      auto copy = CFDictionary::create(source.count());
      for (const auto& entry : source) copy->set(CFCopyDeep(entry.key), CFCopyDeep(entry.value));
      return copy;
    }
    case CFSet::kTypeID: {
      const auto& source = static_cast<const CFSet&>(*object);
      auto copy = std::make_shared<CFSet>();
      for (const auto& value : source) copy->add(CFCopyDeep(value));
      return copy;
    }
    default:
      return object;
  }
}

}  // namespace platform
