/*
 * Turns metadata into indented text with one entry per line. The walk starts from a dictionary,
 * from the metadata values themselves or from a single value. From there `appendEntries` and
 * `appendValue` call each other down through nested containers, handing on one `TextPath` with the
 * containers open at that moment. That path cuts off both cycles and nesting that goes too deep.
 */
#include "PelmoraLog/Log/MetadataText.hpp"

#include <vector>

#include "PelmoraLog/Log/Formats.hpp"
#include "PelmoraLog/Log/Metadata.hpp"

namespace pelmora::Log {

namespace {

/// Containers on the current path, so a container that holds itself is
/// written once and then cut off.
struct TextPath {
  std::vector<const void*> containers;
  bool contains(const void* p) const {
    for (const void* c : containers) {
      if (c == p) return true;
    }
    return false;
  }
};

// A negative count writes nothing; cast straight to `size_t` it would become a huge length.
void appendTabs(std::string& out, int count) { out.append(static_cast<std::size_t>(count > 0 ? count : 0), '\t'); }

void appendValue(std::string& out, const platform::CFTypeRef& value, int indentation, TextPath& path);

// Entries whose key is not a string are left out. `any` is set by the first entry written, so
// newlines stand only between entries and the caller learns whether there was one.
void appendEntries(std::string& out, const platform::CFDictionary& dictionary, int indentation, TextPath& path,
                   bool& any) {
  for (const auto& entry : dictionary) {
    auto key = platform::cfCast<platform::CFString>(entry.key);
    if (!key) continue;
    if (any) out += '\n';
    any = true;
    appendTabs(out, indentation);
    out += key->view();
    out += ": ";
    appendValue(out, entry.value, indentation, path);
  }
}

// The first line gets no tabs, since the caller has already written the key or the tabs before it.
// At indentation 1, an array of 1 and 2 gives "[", each element behind two tabs, and "]" behind
// one.
void appendValue(std::string& out, const platform::CFTypeRef& value, int indentation, TextPath& path) {
  using namespace platform;
  switch (CFGetTypeID(value)) {
    case CFString::kTypeID:
      out += cfCast<CFString>(value)->view();
      return;
    case CFNumber::kTypeID:
      out += value->description();
      return;
    case CFBoolean::kTypeID:
      out += cfCast<CFBoolean>(value)->value() ? "1" : "0";
      return;
    case CFDate::kTypeID:
      out += timeFormatter.format(cfCast<CFDate>(value)->date());
      return;
    case CFArray::kTypeID:
    case CFDictionary::kTypeID:
      break;
    default:
      out += CFCopyDescription(value);
      return;
  }
  // The check comes before the push, so a container is opened only while fewer than
  // `metadataDepthLimit` are open. Scalars have returned above and do not count.
  if (path.contains(value.get()) || static_cast<int>(path.containers.size()) >= metadataDepthLimit) {
    out += depthLimitText;
    return;
  }
  path.containers.push_back(value.get());
  if (auto array = cfCast<CFArray>(value)) {
    if (array->empty()) {
      out += "[]";
    } else {
      out += "[\n";
      bool first = true;
      for (const auto& element : *array) {
        if (!first) out += '\n';
        first = false;
        appendTabs(out, indentation + 1);
        appendValue(out, element, indentation + 1, path);
      }
      out += '\n';
      appendTabs(out, indentation);
      out += ']';
    }
  } else {
    // The body is built apart because a dictionary with only non-string keys proves empty only
    // after the walk, and is then written as "[:]".
    std::string body;
    bool any = false;
    appendEntries(body, *cfCast<CFDictionary>(value), indentation + 1, path, any);
    if (!any) {
      out += "[:]";
    } else {
      out += "[\n";
      out += body;
      out += '\n';
      appendTabs(out, indentation);
      out += ']';
    }
  }
  // Without this, a container held twice side by side would be cut off the second time as if it
  // held itself.
  path.containers.pop_back();
}

}  // namespace

std::optional<std::string> metadataText(const platform::CFDictionaryRef& dictionary, int indentation) {
  if (!dictionary || dictionary->empty()) return std::nullopt;
  std::string out;
  TextPath path;
  path.containers.push_back(dictionary.get());
  bool any = false;
  appendEntries(out, *dictionary, indentation, path, any);
  return out;
}

namespace detail {

// An outer nullopt tells the caller to build the dictionary instead; an inner nullopt is a final
// answer, that there is no entry to show.
std::optional<std::optional<std::string>> metadataTextForSinks(const Metadata& metadata, bool redact,
                                                               int indentation) {
  // A dictionary keeps one entry per key: metadata holding a key twice
  // takes the dictionary's way.
  for (auto a = metadata.begin(); a != metadata.end(); ++a) {
    for (auto b = metadata.begin(); b != a; ++b) {
      if (a->key == b->key) return std::nullopt;
    }
  }
  std::string out;
  TextPath path;
  // The dictionary being written is on the path in `metadataText`; a value
  // never holds it, but it counts towards the depth.
  static const int dictionaryStandIn = 0;
  path.containers.push_back(&dictionaryStandIn);
  bool any = false;
  for (const auto& entry : metadata) {
    platform::CFTypeRef value;
    try {
      value = entry.value.serializeForLogMetadata(redact);
    } catch (...) {
      continue;  // left out, as `dictionaryForSinks` does
    }
    if (!value) return std::nullopt;  // the dictionary's way stops the process for it
    if (any) out += '\n';
    any = true;
    appendTabs(out, indentation);
    out += entry.key;
    out += ": ";
    appendValue(out, value, indentation, path);
  }
  if (!any) return std::optional<std::string>();
  return std::optional<std::string>(std::move(out));
}

}  // namespace detail

std::string metadataValueText(const platform::CFTypeRef& value, int indentation) {
  std::string out;
  TextPath path;
  appendValue(out, value, indentation, path);
  return out;
}

}  // namespace pelmora::Log
