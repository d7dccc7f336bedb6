# Build step of tovel_add_module's embedded texts: writes OUTPUT, a C++ file
# defining `std::optional<std::string_view> <FUNCTION>(std::string_view name)`
# in namespace NAMESPACE, which answers the bytes of each file of FILES (a
# ";"-list of absolute paths) by its path relative to BASE, byte for byte.
cmake_minimum_required(VERSION 3.25)

set(body "")
set(table "")
set(index 0)
foreach(file IN LISTS FILES)
  file(RELATIVE_PATH name "${BASE}" "${file}")
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "// ${name}\nconstexpr char text${index}[] = {${bytes}'\\0'};\n")
  string(APPEND table "    {\"${name}\", std::string_view(text${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(content "// Generated from the files of ${BASE}; do not edit.
#include <optional>
#include <string_view>
#include <utility>

namespace ${NAMESPACE} {
namespace {
${body}
constexpr std::pair<std::string_view, std::string_view> texts[] = {
${table}    {std::string_view(), std::string_view()},
};
}  // namespace

std::optional<std::string_view> ${FUNCTION}(std::string_view name) {
  for (const auto& [key, text] : texts) {
    if (!key.empty() && key == name) return text;
  }
  return std::nullopt;
}

}  // namespace ${NAMESPACE}
")
file(WRITE "${OUTPUT}.tmp" "${content}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
