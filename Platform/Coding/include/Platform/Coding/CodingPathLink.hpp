#pragma once
// A coding path kept as a shared chain of keys, for coders: a nested
// encoder, decoder or container adds one link instead of copying the whole
// path, and the path is spelled out only when someone asks for it (an error,
// `codingPath()`).

#include <memory>

#include "Platform/Coding/CodingKey.hpp"

namespace platform {

struct CodingPathLink {
  /// Null is the empty path.
  using Ref = std::shared_ptr<const CodingPathLink>;

  Ref parent;
  AnyCodingKey key;
  std::size_t length;

  static Ref make(Ref parent, AnyCodingKey key) {
    std::size_t length = parent ? parent->length + 1 : 1;
    return std::make_shared<const CodingPathLink>(CodingPathLink{std::move(parent), std::move(key), length});
  }

  static CodingPath path(const Ref& link) { return pathWith(link, nullptr); }

  /// The path, with `extra` appended when given.
  static CodingPath pathWith(const Ref& link, const AnyCodingKey* extra) {
    std::size_t length = (link ? link->length : 0) + (extra ? 1 : 0);
    CodingPath out(length, AnyCodingKey(""));
    std::size_t i = length;
    if (extra) out[--i] = *extra;
    for (const CodingPathLink* l = link.get(); l; l = l->parent.get()) out[--i] = l->key;
    return out;
  }
};

}  // namespace platform
