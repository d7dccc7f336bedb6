/*
 * Rewrites compiler spellings of types into readable names in one pass from left to right,
 * building the result in a string whose tail is cut back when a "::" shows that it was a
 * qualifier. The bare form removes such a tail; the qualified form turns the "::" into a dot
 * unless the tail is a namespace to hide. Generic arguments can be cut off first, so that the
 * caller prints them separately.
 */
#include "Platform/Coding/TypeName.hpp"

namespace platform::detail {
namespace {

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

char openerOf(char close) {
  switch (close) {
    case '>': return '<';
    case ')': return '(';
    case '}': return '{';
    case ']': return '[';
    default: return 0;
  }
}

/// Removes from the end of `out` one qualifier: a name, optionally followed
/// by bracketed groups ("Outer<int>", "main()", "{anonymous}").
void popQualifier(std::string& out) {
  while (!out.empty()) {
    char close = out.back();
    char open = openerOf(close);
    if (open == 0) break;
    int depth = 0;
    while (!out.empty()) {
      // Counting this one kind of bracket finds the matching opener of a nested group: "Map<A<B>>"
      // loses "<A<B>>" and then the name "Map".
      char c = out.back();
      out.pop_back();
      if (c == close) ++depth;
      else if (c == open && --depth == 0) break;
    }
  }
  while (!out.empty() && isNameChar(out.back())) out.pop_back();
}

void appendJoiningAngles(std::string& out, char c) {
  // "A<B<C> >" is written "A<B<C>>".
  if (c == '>' && out.size() >= 2 && out.back() == ' ' && out[out.size() - 2] == '>') out.pop_back();
  out += c;
}

}  // namespace

std::string bareNameFromRaw(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == ':' && i + 1 < raw.size() && raw[i + 1] == ':') {
      // The text just copied proves to be a qualifier. In "ns::Single<ns::AnyTask>" the second
      // "::" removes just the inner "ns", as '<' stops the removal, leaving "Single<AnyTask>".
      popQualifier(out);
      ++i;
      continue;
    }
    appendJoiningAngles(out, raw[i]);
  }
  return out;
}

std::string qualifiedNameFromRaw(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t componentStart = 0;  // where the current qualifier began in `out`
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == ':' && i + 1 < raw.size() && raw[i + 1] == ':') {
      // "std::__cxx11::list" becomes "std.list". After "Outer<int>" the component is empty, since
      // '>' restarted it, so a plain dot follows.
      std::string_view component(out.data() + componentStart, out.size() - componentStart);
      // Anonymous and implementation namespaces ("{anonymous}", "__cxx11")
      // are not part of a name anyone writes.
      if (component == "{anonymous}" || component.starts_with("__")) {
        out.resize(componentStart);
      } else {
        out += '.';
      }
      ++i;
      componentStart = out.size();
      continue;
    }
    if (!isNameChar(c) && c != '{' && c != '}') componentStart = out.size() + 1;
    appendJoiningAngles(out, c);
    // Taken after the append, because joining angles may drop a space and leave the length
    // unchanged.
    if (!isNameChar(c) && c != '{' && c != '}') componentStart = out.size();
  }
  return out;
}

std::string_view withoutGenericArguments(std::string_view raw) {
  if (raw.empty() || raw.back() != '>') return raw;
  int depth = 0;
  // Scanning from the end keeps the arguments of enclosing types: "Outer<int>::Inner<long>" gives
  // "Outer<int>::Inner". Unbalanced brackets return the text whole.
  for (std::size_t i = raw.size(); i-- > 0;) {
    if (raw[i] == '>') ++depth;
    else if (raw[i] == '<' && --depth == 0) {
      std::size_t end = i;
      while (end > 0 && raw[end - 1] == ' ') --end;
      return raw.substr(0, end);
    }
  }
  return raw;
}

}  // namespace platform::detail
