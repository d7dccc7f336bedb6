/*
 * Holds log metadata as an ordered list of keyed values and serialises it into a Core Foundation
 * dictionary. Lookups scan the list from the front, and `set` and `merge` build on them, so a
 * changed key keeps its place and a new one goes to the end. Serialising a value passes through a
 * nesting guard, which cuts off structures that go too deep.
 */
#include "PelmoraLog/Log/Metadata.hpp"

#include "Log/TextSupport.hpp"
#include "PelmoraLog/Log/SensitiveDataRedactor.hpp"

namespace pelmora::Log {

namespace detail {

namespace {
// Counts the guards alive on this thread, so serialisation on one thread does not use up another's
// depth.
thread_local int nestingDepth = 0;
}

// The count rises even when the limit is exceeded, which keeps the destructor's decrement
// balanced. With a limit of 2, the third nested guard sees 3 > 2 and reports it.
NestingGuard::NestingGuard() : exceeded_(++nestingDepth > metadataDepthLimit) {}
NestingGuard::~NestingGuard() { --nestingDepth; }

platform::CFStringRef depthLimitMarker() { return platform::CFString::create(depthLimitText); }

platform::CFStringRef redactedString(std::string_view text, bool redact) {
  if (!redact) return platform::CFString::create(text);
  return platform::CFString::create(SensitiveDataRedactor::shared().redact(std::string(text)));
}

std::string geometryText(std::initializer_list<double> values) {
  std::string text = "[";
  bool first = true;
  for (double v : values) {
    if (!first) text += ", ";
    first = false;
    text += shortestDecimal(v);
  }
  text += "]";
  return text;
}

}  // namespace detail

// The redact flag is ignored: the four numbers are written out either way.
platform::CFTypeRef MetadataConversion<platform::NSEdgeInsets>::serialize(const platform::NSEdgeInsets& v, bool) {
  std::string text = "[top: " + detail::shortestDecimal(v.top) + ", left: " + detail::shortestDecimal(v.left) +
                     ", bottom: " + detail::shortestDecimal(v.bottom) + ", right: " + detail::shortestDecimal(v.right) +
                     "]";
  return platform::CFString::create(std::move(text));
}

platform::CFTypeRef MetadataValue::serializeForLogMetadata(bool redact) const {
  detail::NestingGuard guard;
  // The guard lives until the return, so values serialised recursively from here count as deeper.
  // Past the limit a marker string takes the value's place and the recursion ends.
  if (guard.exceeded()) return detail::depthLimitMarker();
  if (kind_) return kind_->serialize(storage_, redact);
  // `box_` is dereferenced unchecked, so it must be set whenever `kind_` is null.
  return box_->serialize(redact);
}

Metadata::Metadata(std::initializer_list<std::pair<Key, MetadataValue>> entries) {
  entries_.reserve(entries.size());
  for (const auto& [key, value] : entries) entries_.push_back(Entry{key.rawValue, value});
}

// The result points into `entries_`, so adding or erasing an entry can invalidate it; null means
// the key is absent.
Metadata::Entry* Metadata::find(std::string_view key) {
  for (auto& entry : entries_) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

const Metadata::Entry* Metadata::find(std::string_view key) const {
  for (const auto& entry : entries_) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

std::optional<MetadataValue> Metadata::operator[](const Key& key) const {
  if (const Entry* entry = find(key.rawValue)) return entry->value;
  return std::nullopt;
}

void Metadata::set(Key key, std::optional<MetadataValue> value) {
  // An empty optional means removal, which does nothing if the key is absent.
  if (!value) {
    removeValue(key);
    return;
  }
  if (Entry* entry = find(key.rawValue)) {
    entry->value = std::move(*value);
  } else {
    entries_.push_back(Entry{std::move(key.rawValue), std::move(*value)});
  }
}

void Metadata::removeValue(const Key& key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->key == key.rawValue) {
      entries_.erase(it);
      // Erasing invalidates `it`, so the loop must end here.
      return;
    }
  }
}

// If "a" holds 1 and 2 is merged in, `latest` leaves 2 and any other preference keeps 1. An absent
// key is added under either.
void Metadata::mergeOne(const std::string& key, MetadataValue value, PreferredSource preferring) {
  if (Entry* entry = find(key)) {
    if (preferring == PreferredSource::latest) entry->value = std::move(value);
  } else {
    entries_.push_back(Entry{key, std::move(value)});
  }
}

void Metadata::merge(const Metadata& other, PreferredSource preferring) {
  for (const auto& entry : other.entries_) mergeOne(entry.key, entry.value, preferring);
}

// Unlike `dictionaryForSinks`, this lets a failing entry's exception out and returns an empty
// dictionary, not null, when there are no entries.
platform::CFDictionaryRef Metadata::serializeForLogMetadata(bool redact) const {
  auto dictionary = platform::CFDictionary::create(entries_.size());
  for (const auto& entry : entries_) dictionary->set(std::string_view(entry.key), entry.value.serializeForLogMetadata(redact));
  return dictionary;
}

platform::CFDictionaryRef Metadata::dictionaryForSinks(bool redact) const {
  if (entries_.empty()) return nullptr;
  auto dictionary = platform::CFDictionary::create(entries_.size());
  for (const auto& entry : entries_) {
    // The try block sits inside the loop so that a failing entry loses only itself.
    try {
      dictionary->set(std::string_view(entry.key), entry.value.serializeForLogMetadata(redact));
    } catch (...) {
      // Left out: logging never fails its caller.
    }
  }
  // Null also covers the case where no entry could be serialised, so callers have one sign for "no
  // metadata".
  return dictionary->empty() ? nullptr : dictionary;
}

}  // namespace pelmora::Log
