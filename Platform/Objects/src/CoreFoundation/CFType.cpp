/*
 * Provides the base behaviour of all objects: type names, default hash and description, and the
 * null-tolerant CFEqual, CFHash and CFCopyDescription, which dispatch to the object's own methods.
 * Names of types added at run time live in a mutex-guarded list.
 */
#include "Platform/CoreFoundation/CFType.hpp"

#include <array>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

namespace {

// The position is the type identifier, so 7 yields CFArray; reordering would misname types.
constexpr std::array<std::string_view, 17> kBuiltInNames = {
    "CFType",         "CFNull",      "CFBoolean",  "CFNumber",         "CFString",       "CFDate",
    "CFData",         "CFArray",     "CFDictionary", "CFSet",          "CFURL",          "CFLocale",
    "CFTimeZone",     "CFCalendar",  "CFCharacterSet", "CFRunLoopTimer", "CFAttributedString",
};

struct Registry {
  std::mutex mutex;
  std::vector<std::string> names;  // index i is identifier kCFFirstRegisteredTypeID + i
};

Registry& registry() {
  static Registry* instance = new Registry();  // never destroyed: usable during exit
  return *instance;
}

}  // namespace

// Hashes by address. A type whose isEqual compares content must override this too, since equal
// objects need equal hashes.
std::size_t CFType::hash() const { return std::hash<const void*>{}(this); }

std::string CFType::description() const {
  return "<" + CFCopyTypeIDDescription(typeID()) + " " + std::to_string(reinterpret_cast<std::uintptr_t>(this)) +
         ">";
}

std::string CFCopyTypeIDDescription(CFTypeID typeID) {
  if (typeID < kBuiltInNames.size()) return std::string(kBuiltInNames[typeID]);
  if (typeID >= kCFFirstRegisteredTypeID) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto index = typeID - kCFFirstRegisteredTypeID;
    // Returns a copy, as a later registration may move the strings. Unknown identifiers fall
    // through to CFType.
    if (index < r.names.size()) return r.names[index];
  }
  return std::string(kBuiltInNames[0]);
}

CFTypeID CFRegisterType(std::string_view name) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (std::size_t i = 0; i < r.names.size(); ++i) {
    // Registering a name again returns its first identifier; entries are not removed, so
    // identifiers stay valid.
    if (r.names[i] == name) return kCFFirstRegisteredTypeID + i;
  }
  r.names.emplace_back(name);
  return kCFFirstRegisteredTypeID + (r.names.size() - 1);
}

bool CFEqual(const CFType& a, const CFType& b) {
  if (&a == &b) return true;
  if (a.typeID() != b.typeID()) return false;
  return a.isEqual(b);
}

bool CFEqual(const CFTypeRef& a, const CFTypeRef& b) {
  // Two null references are equal; null and an object are not.
  if (!a || !b) return !a && !b;
  return CFEqual(*a, *b);
}

std::size_t CFHash(const CFTypeRef& object) { return object ? object->hash() : 0; }

std::string CFCopyDescription(const CFTypeRef& object) { return object ? object->description() : "(null)"; }

}  // namespace platform
