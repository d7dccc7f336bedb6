#include <algorithm>
#include <initializer_list>
#include <stdexcept>
#include <string>

#include "Platform/Contacts/VCard.hpp"
#include "Platform/Text/Ascii.hpp"
#include "VCardCoding.hpp"

namespace platform::contacts {

namespace {

constexpr std::size_t maximumLineOctets = 75;

/// Appends `line` and its CRLF, folded so that no line passes 75 octets
/// (the space that starts a continuation counts) and no fold splits a
/// UTF-8 sequence.
void appendFolded(std::string& out, std::string_view line) {
  std::size_t limit = maximumLineOctets;
  while (line.size() > limit) {
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    if (cut == 0) cut = limit;  // no character starts here: not UTF-8, cut anywhere
    out.append(line.substr(0, cut));
    out += "\r\n ";
    line.remove_prefix(cut);
    limit = maximumLineOctets - 1;
  }
  out.append(line);
  out += "\r\n";
}

/// A parameter value as 3.0 can hold it: quoted when it holds a separator,
/// without control characters, a double quote turned into a single one.
void appendParameterValue(std::string& out, std::string_view value) {
  const bool quote = value.find_first_of(";:,") != std::string_view::npos;
  if (quote) out += '"';
  for (char c : value) {
    if (c == '"') {
      out += '\'';
    } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
      out += c;
    } else if (c == '\n' || c == '\t') {
      out += ' ';
    }
  }
  if (quote) out += '"';
}

void appendParameter(std::string& out, const VCardParameter& parameter) {
  if (!detail::isName(parameter.name)) {
    throw std::invalid_argument("A vCard parameter cannot be named \"" + parameter.name + "\"");
  }
  out += ';';
  out += parameter.name;
  out += '=';
  for (std::size_t i = 0; i < parameter.values.size(); ++i) {
    if (i > 0) out += ',';
    appendParameterValue(out, parameter.values[i]);
  }
}

/// `value`, written by a card of `version`, with 3.0's escapes. 4.0 escapes
/// as 3.0 does; 2.1 escapes only semicolons, so its backslashes and commas
/// are text. Line breaks (from quoted-printable) become "\n".
void appendValue(std::string& out, std::string_view value, VCardVersion version) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
      out += "\\n";
    } else if (version != VCardVersion::v21) {
      out += c;
    } else if (c == '\\') {
      if (i + 1 < value.size() && value[i + 1] == ';') {
        out += "\\;";
        ++i;
      } else {
        out += "\\\\";
      }
    } else if (c == ',') {
      out += "\\,";
    } else {
      out += c;
    }
  }
}

/// The TYPE word of a binary value: its media type's subtype ("image/png"
/// gives "PNG"), else the kind its first bytes show, else nothing.
std::string binaryType(const VCardProperty& property) {
  std::string mediaType = property.mediaType;
  if (const auto* given = property.parameter("MEDIATYPE"); mediaType.empty() && given && !given->empty()) {
    mediaType = given->front();
  }
  if (const auto slash = mediaType.find('/'); slash != std::string::npos) {
    auto subtype = std::string_view(mediaType).substr(slash + 1);
    subtype = subtype.substr(0, std::min(subtype.find(';'), subtype.size()));
    if (!subtype.empty()) return asciiUppercased(subtype);
  }
  const auto& bytes = *property.binary;
  const auto startsWith = [&](std::initializer_list<std::uint8_t> signature) {
    return bytes.size() >= signature.size() && std::equal(signature.begin(), signature.end(), bytes.begin());
  };
  if (startsWith({0xFF, 0xD8, 0xFF})) return "JPEG";
  if (startsWith({0x89, 'P', 'N', 'G'})) return "PNG";
  if (startsWith({'G', 'I', 'F', '8'})) return "GIF";
  return {};
}

void appendProperty(std::string& out, std::string& line, const VCardProperty& property, VCardVersion version) {
  if (property.group.empty() && property.name == "VERSION") return;  // the card's own is written
  if (!detail::isName(property.name) || (!property.group.empty() && !detail::isName(property.group))) {
    throw std::invalid_argument("A vCard property cannot be named \"" + property.group + "." + property.name + "\"");
  }
  if (property.group.empty() && (property.name == "BEGIN" || property.name == "END")) {
    throw std::invalid_argument("A vCard property cannot be named " + property.name);
  }
  line.clear();
  if (!property.group.empty()) {
    line += property.group;
    line += '.';
  }
  line += property.name;
  if (property.binary) {
    line += ";ENCODING=b";
    for (const auto& parameter : property.parameters) {
      if (parameter.name == "ENCODING" || parameter.name == "CHARSET" || parameter.name == "VALUE" ||
          parameter.name == "MEDIATYPE") {
        continue;
      }
      appendParameter(line, parameter);
    }
    if (!property.parameter("TYPE")) {
      if (const auto type = binaryType(property); !type.empty()) {
        line += ";TYPE=";
        line += type;
      }
    }
    line += ':';
    detail::appendBase64(line, *property.binary);
  } else {
    for (const auto& parameter : property.parameters) {
      if (parameter.name == "ENCODING" || parameter.name == "CHARSET") continue;
      appendParameter(line, parameter);
    }
    line += ':';
    appendValue(line, property.value, version);
  }
  appendFolded(out, line);
}

void appendCard(std::string& out, std::string& line, const VCard& card) {
  out += "BEGIN:VCARD\r\nVERSION:3.0\r\n";
  for (const auto& property : card.properties) appendProperty(out, line, property, card.version);
  out += "END:VCARD\r\n";
}

}  // namespace

std::string writeVCards(std::span<const VCard> cards) {
  std::string out;
  std::string line;
  for (const auto& card : cards) appendCard(out, line, card);
  return out;
}

std::string writeVCard(const VCard& card) { return writeVCards(std::span<const VCard>(&card, 1)); }

}  // namespace platform::contacts
