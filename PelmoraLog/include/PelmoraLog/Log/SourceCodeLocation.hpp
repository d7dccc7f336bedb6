#pragma once
// Where a log call or an error was made.
//
// The convention for every log call and every error of the system: the
// location is taken implicitly from the call site (a defaulted
// `std::source_location` parameter converts to a `SourceCodeLocation`):
// - `file` is "Module/File.ext": the module is the folder that holds the
//   source's `src`, `tests` or `include` folder (the module's own folder, e.g.
//   "PelmoraLog"), the file name is the source's own name;
// - `function` is the function's unqualified name as written ("append",
//   "operator==", "~File"); inside a lambda, the enclosing function's name.
// Where a fixed text is wanted instead (a location named by the system's own
// documentation, such as "run(after:)"), pass an explicit location built from
// static texts: `SourceCodeLocation("Module/File.ext", "run(after:)", 12, 5)`.
// Every text is a view into static storage; nothing is allocated.

#include <cstddef>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>

namespace pelmora::Log {

namespace detail {

constexpr bool isPathSeparator(char c) { return c == '/' || c == '\\'; }

/// The module folder and the file name of a compiler path.
constexpr void splitSourcePath(std::string_view path, std::string_view& module, std::string_view& fileName) {
  std::size_t nameStart = path.size();
  while (nameStart > 0 && !isPathSeparator(path[nameStart - 1])) --nameStart;
  fileName = path.substr(nameStart);
  module = {};
  // Walk the folders from the innermost outwards, looking for the one whose
  // child is "src", "tests" or "include".
  std::size_t end = nameStart == 0 ? 0 : nameStart - 1;  // the separator before the name
  std::string_view child;
  std::string_view parentOfName;
  bool first = true;
  while (end > 0) {
    std::size_t start = end;
    while (start > 0 && !isPathSeparator(path[start - 1])) --start;
    std::string_view folder = path.substr(start, end - start);
    if (first) {
      parentOfName = folder;
      first = false;
    }
    if (child == "src" || child == "tests" || child == "include") {
      module = folder;
      return;
    }
    child = folder;
    end = start == 0 ? 0 : start - 1;
  }
  module = parentOfName == "." || parentOfName == ".." ? std::string_view{} : parentOfName;
}

/// The unqualified name of a function from the compiler's full signature.
constexpr std::string_view unqualifiedFunctionName(std::string_view signature) {
  std::string_view text = signature;
  // A template's "[with T = int]" tail.
  if (!text.empty() && text.back() == ']') {
    std::size_t with = text.rfind(" [with ");
    if (with != std::string_view::npos) text = text.substr(0, with);
  }
  // A lambda ("f()::<lambda(int)>"), perhaps nested: its enclosing function.
  while (!text.empty() && text.back() == '>') {
    std::size_t lambda = text.rfind("::<lambda");
    if (lambda == std::string_view::npos) break;
    text = text.substr(0, lambda);
  }
  // Qualifiers after the parameter list, then the list itself.
  std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return text;
  text = text.substr(0, close + 1);
  int depth = 0;
  std::size_t open = std::string_view::npos;
  for (std::size_t i = text.size(); i > 0; --i) {
    char c = text[i - 1];
    if (c == ')') ++depth;
    if (c == '(' && --depth == 0) {
      open = i - 1;
      break;
    }
  }
  if (open == std::string_view::npos || open == 0) return text;
  std::string_view qualified = text.substr(0, open);
  // Operators keep their symbols ("operator==", "operator()", "operator bool").
  std::size_t op = qualified.rfind("operator");
  if (op != std::string_view::npos && (op == 0 || qualified[op - 1] == ':' || qualified[op - 1] == ' ') &&
      qualified.find("::", op) == std::string_view::npos) {
    return qualified.substr(op);
  }
  // Otherwise the name follows the last "::" or blank outside angle brackets.
  int angle = 0;
  for (std::size_t i = qualified.size(); i > 0; --i) {
    char c = qualified[i - 1];
    if (c == '>') ++angle;
    if (c == '<' && angle > 0) --angle;
    if (angle > 0) continue;
    if (c == ' ' || (c == ':' && i >= 2 && qualified[i - 2] == ':')) return qualified.substr(i);
  }
  return qualified;
}

}  // namespace detail

class SourceCodeLocation {
 public:
  /// From static texts: `file` is "Module/File.ext" (split at its first "/").
  constexpr SourceCodeLocation(std::string_view file, std::string_view function, std::size_t line,
                               std::size_t column)
      : function_(function), line_(line), column_(column) {
    std::size_t slash = file.find('/');
    if (slash == std::string_view::npos) {
      fileName_ = file;
    } else {
      module_ = file.substr(0, slash);
      fileName_ = file.substr(slash + 1);
      hasSlash_ = true;
    }
  }

  /// From the compiler's facts about a call site (see the convention above),
  /// worked out while compiling: the conversion a defaulted
  /// `std::source_location::current()` argument goes through.
  consteval SourceCodeLocation(std::source_location where)  // NOLINT: converts at every call site
      : SourceCodeLocation(FromFacts{}, where) {}

  /// The same for a `std::source_location` known only at run time.
  static constexpr SourceCodeLocation from(std::source_location where) { return SourceCodeLocation(FromFacts{}, where); }
  static constexpr SourceCodeLocation current(std::source_location where = std::source_location::current()) {
    return from(where);
  }

  /// "Module/File.ext".
  std::string file() const;
  std::string_view module() const { return module_; }
  std::string_view fileName() const { return fileName_; }
  std::string_view function() const { return function_; }
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }

  /// "Module/File.function line:column", as "Module/File.run() 12:5".
  std::string description() const;

  friend bool operator==(const SourceCodeLocation& a, const SourceCodeLocation& b) {
    return a.line_ == b.line_ && a.column_ == b.column_ && a.hasSlash_ == b.hasSlash_ && a.module_ == b.module_ &&
           a.fileName_ == b.fileName_ && a.function_ == b.function_;
  }

 private:
  struct FromFacts {};
  constexpr SourceCodeLocation(FromFacts, std::source_location where)
      : function_(detail::unqualifiedFunctionName(where.function_name())), line_(where.line()), column_(where.column()) {
    detail::splitSourcePath(where.file_name(), module_, fileName_);
    hasSlash_ = !module_.empty();
  }

  std::string_view module_;
  std::string_view fileName_;
  std::string_view function_;
  std::size_t line_ = 0;
  std::size_t column_ = 0;
  bool hasSlash_ = false;
};

}  // namespace pelmora::Log

template <>
struct std::hash<pelmora::Log::SourceCodeLocation> {
  std::size_t operator()(const pelmora::Log::SourceCodeLocation& l) const noexcept;
};
