// Contacts as cards and back: the one table of which property holds which
// field, the label rule, dates, photos and the update that rewrites only the
// properties of the fields that changed.
#include "Platform/Contacts/ContactVCard.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <set>
#include <unordered_map>
#include <utility>

#include "Platform/Contacts/ContactStore.hpp"
#include "Platform/Text/Ascii.hpp"

namespace platform::contacts {
namespace TOVEL_UNITY_ID {

// Standard properties.
constexpr std::string_view propertyN = "N";
constexpr std::string_view propertyFN = "FN";
constexpr std::string_view propertyNickname = "NICKNAME";
constexpr std::string_view propertyOrg = "ORG";
constexpr std::string_view propertyTitle = "TITLE";
constexpr std::string_view propertyEmail = "EMAIL";
constexpr std::string_view propertyTel = "TEL";
constexpr std::string_view propertyBirthday = "BDAY";
constexpr std::string_view propertyAddress = "ADR";
constexpr std::string_view propertyURL = "URL";
constexpr std::string_view propertyPhoto = "PHOTO";
constexpr std::string_view propertyKind = "KIND";            // 4.0, read only
constexpr std::string_view propertyAnniversary = "ANNIVERSARY";  // 4.0, read only
constexpr std::string_view propertyIMPP = "IMPP";            // read only
constexpr std::string_view propertyLabel = "X-ABLABEL";

// The address-book service's own.
constexpr std::string_view propertyEDSAnniversary = "X-EVOLUTION-ANNIVERSARY";
constexpr std::string_view propertyEDSSpouse = "X-EVOLUTION-SPOUSE";
constexpr std::string_view propertyEDSManager = "X-EVOLUTION-MANAGER";
constexpr std::string_view propertyEDSAssistant = "X-EVOLUTION-ASSISTANT";
constexpr std::string_view propertyEDSBlog = "X-EVOLUTION-BLOG-URL";
constexpr std::string_view propertyEDSList = "X-EVOLUTION-LIST";
constexpr std::string_view propertyEDSListShowAddresses = "X-EVOLUTION-LIST-SHOW-ADDRESSES";
constexpr std::string_view propertyEDSFileAs = "X-EVOLUTION-FILE-AS";
// An EMAIL that carries this parameter with a non-empty first value counts as a member of a
// contact list, and that value is the member's uid. Other EMAIL properties are left out of the
// members.
constexpr std::string_view parameterEDSDestUid = "X-EVOLUTION-DEST-CONTACT-UID";
constexpr std::string_view parameterEDSDestEmailNum = "X-EVOLUTION-DEST-EMAIL-NUM";
constexpr std::string_view parameterEDSDestHTMLMail = "X-EVOLUTION-DEST-HTML-MAIL";

// Ours.
constexpr std::string_view propertyPreviousFamilyName = "X-TOVEL-PREVIOUS-FAMILY-NAME";
constexpr std::string_view propertyPhoneticGivenName = "X-TOVEL-PHONETIC-GIVEN-NAME";
constexpr std::string_view propertyPhoneticMiddleName = "X-TOVEL-PHONETIC-MIDDLE-NAME";
constexpr std::string_view propertyPhoneticFamilyName = "X-TOVEL-PHONETIC-FAMILY-NAME";
constexpr std::string_view propertyPhoneticOrganizationName = "X-TOVEL-PHONETIC-ORGANIZATION-NAME";
constexpr std::string_view propertyNonGregorianBirthday = "X-TOVEL-NON-GREGORIAN-BIRTHDAY";
constexpr std::string_view propertyDate = "X-TOVEL-DATE";
constexpr std::string_view propertyRelation = "X-TOVEL-RELATION";
constexpr std::string_view propertySocialProfile = "X-TOVEL-SOCIAL-PROFILE";
constexpr std::string_view propertyInstantMessage = "X-TOVEL-INSTANT-MESSAGE";
constexpr std::string_view propertyContactType = "X-TOVEL-CONTACT-TYPE";
// Grouped with their ADR.
constexpr std::string_view propertySubLocality = "X-TOVEL-SUB-LOCALITY";
constexpr std::string_view propertySubAdministrativeArea = "X-TOVEL-SUB-ADMINISTRATIVE-AREA";
constexpr std::string_view propertyISOCountryCode = "X-TOVEL-ISO-COUNTRY-CODE";

/// The fields held whole in one text property each.
constexpr std::pair<std::string_view, std::string Contact::*> singleTextFields[] = {
    {propertyPreviousFamilyName, &Contact::previousFamilyName},
    {propertyPhoneticGivenName, &Contact::phoneticGivenName},
    {propertyPhoneticMiddleName, &Contact::phoneticMiddleName},
    {propertyPhoneticFamilyName, &Contact::phoneticFamilyName},
    {propertyPhoneticOrganizationName, &Contact::phoneticOrganizationName},
    {propertyNickname, &Contact::nickname},
    {propertyTitle, &Contact::jobTitle},
};
// Parameters of date properties.
constexpr std::string_view parameterCalendar = "X-TOVEL-CALENDAR";
constexpr std::string_view parameterOmitYear = "X-TOVEL-OMIT-YEAR";
constexpr std::string_view parameterType = "TYPE";

/// The year a date without one is written with, so that readers that need a
/// whole date (the address-book service's) still see the day and month; the
/// X-TOVEL-OMIT-YEAR parameter says the year is no part of the date. A leap
/// year, so the 29th of February fits.
constexpr std::int64_t placeholderYear = 1604;

constexpr std::string_view contactTypeOrganizationText = "organization";
// Read but not written: when a contact becomes a person its type properties are removed, and a
// card without them reads as a person.
constexpr std::string_view contactTypePersonText = "person";

/// Instant-message services with a property of the address-book service's
/// own; any other service is written as X-TOVEL-INSTANT-MESSAGE.
struct InstantMessageService {
  // Compared with its case when writing, so "Skype" finds X-SKYPE but "skype" is written as
  // X-TOVEL-INSTANT-MESSAGE with the service beside the user name.
  std::string_view service;
  std::string_view property;
};
constexpr InstantMessageService instantMessageServices[] = {
    {"AIM", "X-AIM"},       {"Jabber", "X-JABBER"}, {"Skype", "X-SKYPE"},     {"Yahoo", "X-YAHOO"},
    {"MSN", "X-MSN"},       {"ICQ", "X-ICQ"},       {"GaduGadu", "X-GADUGADU"}, {"GoogleTalk", "X-GOOGLE-TALK"},
    {"GroupWise", "X-GROUPWISE"}, {"Matrix", "X-MATRIX"}, {"Twitter", "X-TWITTER"},
};

/// Properties of the address-book service that hold one entry whose label
/// the property itself says: written for the first entry with that label.
struct ImpliedLabelProperty {
  std::string_view property;
  // Used when the property has no label of its own; a grouped X-ABLABEL or a TYPE word on the
  // property wins over it.
  std::string_view label;
};
constexpr ImpliedLabelProperty relationProperties[] = {
    {propertyEDSSpouse, "spouse"}, {propertyEDSManager, "manager"}, {propertyEDSAssistant, "assistant"}};
constexpr ImpliedLabelProperty urlProperties[] = {{propertyEDSBlog, "blog"}};
constexpr ImpliedLabelProperty dateProperties[] = {{propertyEDSAnniversary, "anniversary"}};

/// Whether `name` is one of the companions a grouped entry carries (its
/// label, the parts of an address that ADR has no place for).
bool isCompanionName(std::string_view name) {
  return name == propertyLabel || name == propertySubLocality || name == propertySubAdministrativeArea ||
         name == propertyISOCountryCode;
}

std::string textOf(const VCardProperty& property, VCardVersion version) { return unescapeText(property.value, version); }

/// A card with its grouped companions found by group, so that reading an
/// entry's label or extra parts does not search the whole card.
class CardIndex {
 public:
  explicit CardIndex(const VCard& card) : card(card) {
    for (std::size_t i = 0; i < card.properties.size(); ++i) {
      const auto& property = card.properties[i];
      // A companion without a group is skipped, as nothing ties it to an entry. Groups are
      // lower-cased here and in the lookup, so "ITEM1.X-ABLABEL" belongs to "item1.TEL".
      if (!property.group.empty() && isCompanionName(property.name)) {
        companions_[asciiLowercased(property.group)].push_back(i);
      }
    }
  }

  // Held by reference, with the companions stored as positions in its list. The card must outlive
  // the index, and its properties must not be added, removed or moved while the index is in use.
  const VCard& card;

  /// The companion named `name` in `property`'s group, or nullptr.
  const VCardProperty* companion(const VCardProperty& property, std::string_view name) const {
    // When a group holds two companions of the same name, the first in card order is taken.
    for (const auto* other : companionsOf(property)) {
      if (other->name == name) return other;
    }
    return nullptr;
  }

  std::vector<const VCardProperty*> companionsOf(const VCardProperty& property) const {
    std::vector<const VCardProperty*> result;
    if (property.group.empty()) return result;
    const auto found = companions_.find(asciiLowercased(property.group));
    if (found == companions_.end()) return result;
    for (const auto index : found->second) {
      // Tells the property apart from its companions by address, so callers must pass a reference
      // into this card's own list; a copy of a companion would be returned as its own companion.
      if (&card.properties[index] != &property) result.push_back(&card.properties[index]);
    }
    return result;
  }

  std::string companionText(const VCardProperty& property, std::string_view name) const {
    // A missing companion and one with empty text both come back as an empty string, which is why
    // writeAddress can leave empty parts unwritten.
    const auto* other = companion(property, name);
    return other ? textOf(*other, card.version) : std::string();
  }

 private:
  std::unordered_map<std::string, std::vector<std::size_t>> companions_;
};

// --- Labels ---------------------------------------------------------------

/// The raw label of an entry: its grouped X-ABLABEL, else its TYPE words
/// lower-cased and joined by "," without "pref" and "internet", else none.
std::optional<std::string> rawLabel(const CardIndex& index, const VCardProperty& property) {
  // A grouped label wins over TYPE words even when its text is empty, so an empty label stays
  // distinct from no label.
  if (const auto* label = index.companion(property, propertyLabel)) return textOf(*label, index.card.version);
  const auto* types = property.parameter(parameterType);
  if (!types) return std::nullopt;
  std::string joined;
  bool any = false;
  for (const auto& value : *types) {
    // A 2.1 card or a lenient writer may put several words in one value.
    std::string_view rest = value;
    while (true) {
      const auto comma = rest.find(',');
      // Values "INTERNET" and "Work, PREF" give "work", and values "HOME" and "CELL" give
      // "home,cell". The order of the words is kept, so the same words in another order make a
      // different label.
      auto word = asciiLowercased(asciiTrimmed(rest.substr(0, comma)));
      if (!word.empty() && word != "pref" && word != "internet") {
        if (any) joined += ',';
        joined += word;
        any = true;
      }
      // The loop must end here on the last word: npos + 1 wraps to 0, so the line below would
      // remove nothing and the same word would be read for ever.
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  // A TYPE that holds just "pref" or "internet" means no label, not an empty one, which lets
  // rawLabelOrImplied fall back to the label of the property's name.
  if (!any) return std::nullopt;
  return joined;
}

/// The raw label of a property whose name implies one when it has none.
std::optional<std::string> rawLabelOrImplied(const CardIndex& index, const VCardProperty& property,
                                             std::span<const ImpliedLabelProperty> implied) {
  auto label = rawLabel(index, property);
  // The card's own label comes first: X-EVOLUTION-SPOUSE with TYPE=HOME reads as "home", and
  // without a TYPE or an X-ABLABEL as "spouse".
  if (label) return label;
  for (const auto& entry : implied) {
    if (property.name == entry.property) return std::string(entry.label);
  }
  return std::nullopt;
}

/// Whether `label` reads back unchanged from TYPE words: lower-case words
/// of letters, digits and '-', joined by ",", none of them "pref" or
/// "internet".
bool isTypeWordLabel(std::string_view label) {
  if (label.empty()) return false;
  std::size_t start = 0;
  // The bound includes the end so that a trailing comma is caught: after "home" in "home," the
  // start is 5, equal to the size, and the empty word found there refuses the label. For plain
  // "home" the start becomes 5 with a size of 4, and the loop ends.
  while (start <= label.size()) {
    const auto comma = std::min(label.find(',', start), label.size());
    const auto word = label.substr(start, comma - start);
    if (word.empty() || word == "pref" || word == "internet") return false;
    for (char c : word) {
      // Upper case is refused because rawLabel lower-cases TYPE words: "Home" would come back as
      // "home", so it has to go to X-ABLABEL. Spaces and other signs are refused here too.
      if (!isAsciiLower(c) && !isAsciiDigit(c) && c != '-') return false;
    }
    start = comma + 1;
  }
  return true;
}

/// Names new groups ("item1", "item2", ...) that no property of the card
/// uses yet.
class GroupNamer {
 public:
  explicit GroupNamer(const VCard& card) {
    for (const auto& property : card.properties) {
      // Lower-cased like the groups in CardIndex, so a stored "ITEM1" keeps "item1" from being
      // given out.
      if (!property.group.empty()) used_.insert(asciiLowercased(property.group));
    }
  }
  std::string next() {
    while (true) {
      auto name = "item" + std::to_string(++counter_);
      // The insertion both tests the name and reserves it, so one namer does not give the same
      // group twice. On a card that uses "item1" the first call skips it and returns "item2", the
      // next "item3".
      if (used_.insert(name).second) return name;
    }
  }

 private:
  std::set<std::string> used_;
  int counter_ = 0;
};

/// One entry as written: its property and the companions that follow it.
using Cluster = std::vector<VCardProperty>;

VCardProperty textProperty(std::string_view name, std::string_view text) {
  VCardProperty property;
  property.name = std::string(name);
  // Escaping happens here, so callers pass plain text; text that was escaped before would be
  // escaped twice.
  property.value = escapeText(text);
  return property;
}

VCardProperty structuredProperty(std::string_view name, std::span<const std::string> parts) {
  VCardProperty property;
  property.name = std::string(name);
  // Takes the plain parts in the order in which the matching reader picks them out of splitValue
  // with the same separator.
  property.value = joinValue(parts, ';');
  return property;
}

/// Gives `cluster`'s first property a group, unless it has one.
void ensureGroup(Cluster& cluster, GroupNamer& groups) {
  // The cluster must not be empty. A group that is already there is kept, so the label and the
  // extra parts of an address end up in one group.
  if (cluster.front().group.empty()) cluster.front().group = groups.next();
}

/// Writes `label` on the cluster's first property: TYPE words when they
/// read back unchanged, else a grouped X-ABLABEL.
void applyLabel(Cluster& cluster, const std::optional<std::string>& label, GroupNamer& groups) {
  // No label writes nothing, while an empty label is no TYPE word and goes on to an empty
  // X-ABLABEL, which rawLabel reads as a label again.
  if (!label) return;
  if (isTypeWordLabel(*label)) {
    std::string_view rest = *label;
    while (true) {
      const auto comma = rest.find(',');
      // The upper case is undone when rawLabel lower-cases the words: "home,fax" is written as
      // HOME and FAX and reads as "home,fax".
      cluster.front().addParameter(parameterType, asciiUppercased(rest.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    return;
  }
  ensureGroup(cluster, groups);
  auto companion = textProperty(propertyLabel, *label);
  // The shared group is the one link between an entry and its label; without it CardIndex would
  // skip the label.
  companion.group = cluster.front().group;
  cluster.push_back(std::move(companion));
}

// --- Dates ----------------------------------------------------------------

std::optional<std::int64_t> parseInteger(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // The sign has been cut off by now, so a lone "-" is empty here and "--5" still has a character
  // that is no digit; both give nothing.
  if (text.empty() || !std::all_of(text.begin(), text.end(), isAsciiDigit)) return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // from_chars has already refused what does not fit 64 unsigned bits. This narrows the magnitude
  // to the signed range, so neither the cast nor the negation below can overflow.
  if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  const auto value = static_cast<std::int64_t>(magnitude);
  return negative ? -value : value;
}

std::optional<std::int64_t> parseFixedDigits(std::string_view text) {
  // Refuses the sign that parseInteger would take, so a month of "+5" is no month. The number of
  // digits is not checked here; callers cut the text to length where it matters.
  if (text.empty() || !std::all_of(text.begin(), text.end(), isAsciiDigit)) return std::nullopt;
  return parseInteger(text);
}

/// A date as cards write it: "YYYY-MM-DD" or "YYYYMMDD" (a time after "T"
/// is ignored), years with a sign or more digits, and the forms without a
/// year, a day or a month: "--MMDD", "--MM-DD", "--MM", "---DD", "YYYY-MM",
/// "YYYY". Nothing for any other text.
std::optional<ContactDate> parseDate(std::string_view text) {
  text = asciiTrimmed(text);
  // Cuts the time off: "1990-05-09T08:30:00" leaves "1990-05-09". Text that starts with "T" leaves
  // nothing, which the year parse at the end refuses.
  if (const auto t = text.find_first_of("Tt"); t != std::string_view::npos) text = text.substr(0, t);
  ContactDate date;
  // Has to be tested before "--", which is a prefix of it: taken as "--", the text "---15" would
  // leave "-15", whose month is empty, and the date would be lost.
  if (text.starts_with("---")) {
    date.day = parseFixedDigits(text.substr(3));
    if (!date.day) return std::nullopt;
    return date;
  }
  if (text.starts_with("--")) {
    auto rest = text.substr(2);
    // "--05-09" and "--0509" both give month 5 and day 9. Without a dash, exactly four characters
    // are split in the middle, and any other length is read as a month alone, as in "--05".
    if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
      date.month = parseFixedDigits(rest.substr(0, dash));
      date.day = parseFixedDigits(rest.substr(dash + 1));
      if (!date.month || !date.day) return std::nullopt;
    } else if (rest.size() == 4) {
      date.month = parseFixedDigits(rest.substr(0, 2));
      date.day = parseFixedDigits(rest.substr(2));
      if (!date.month || !date.day) return std::nullopt;
    } else {
      date.month = parseFixedDigits(rest);
      if (!date.month) return std::nullopt;
    }
    return date;
  }
  // A year with an optional sign, then "-MM" and "-DD", or eight digits.
  std::size_t signLength = (!text.empty() && (text.front() == '+' || text.front() == '-')) ? 1 : 0;
  // The search starts after a sign, so the minus of a negative year is not taken for a separator:
  // in "-0044-03-15" the dash found is at 5, which gives year -44, month 3 and day 15.
  const auto firstDash = text.find('-', signLength);
  if (firstDash == std::string_view::npos) {
    // Eight characters without a sign are a whole date: "19900509" is 9 May 1990. With a sign,
    // "+12345678" is a year, which is why yearText puts a plus before years above 9999.
    if (signLength == 0 && text.size() == 8) {
      date.year = parseFixedDigits(text.substr(0, 4));
      date.month = parseFixedDigits(text.substr(4, 2));
      date.day = parseFixedDigits(text.substr(6, 2));
      if (!date.year || !date.month || !date.day) return std::nullopt;
      return date;
    }
    date.year = parseInteger(text);
    if (!date.year) return std::nullopt;
    return date;
  }
  date.year = parseInteger(text.substr(0, firstDash));
  if (!date.year) return std::nullopt;
  auto rest = text.substr(firstDash + 1);
  const auto secondDash = rest.find('-');
  // Without a second dash secondDash is npos and the whole rest is the month, so "1990-05" has a
  // year and a month but no day. The numbers are not held to a calendar's ranges: a month of 13
  // passes.
  date.month = parseFixedDigits(rest.substr(0, secondDash));
  if (!date.month) return std::nullopt;
  if (secondDash != std::string_view::npos) {
    date.day = parseFixedDigits(rest.substr(secondDash + 1));
    if (!date.day) return std::nullopt;
  }
  return date;
}

std::string twoDigits(std::int64_t value) {
  char buffer[32];
  // Two digits are the least width, not the most: 5 gives "05" and 123 gives "123".
  std::snprintf(buffer, sizeof buffer, "%02lld", static_cast<long long>(value));
  return buffer;
}

std::string yearText(std::int64_t year) {
  char buffer[32];
  if (year < 0) {
    // Subtracting from zero in unsigned arithmetic gives the magnitude even of the lowest 64-bit
    // year, whose signed negation would overflow. Year -44 becomes "-0044".
    std::snprintf(buffer, sizeof buffer, "-%04llu", static_cast<unsigned long long>(0) - static_cast<unsigned long long>(year));
  } else if (year > 9999) {
    std::snprintf(buffer, sizeof buffer, "+%lld", static_cast<long long>(year));
  } else {
    // Padded to four digits, so year 44 is "0044" and the month and day after it stand where
    // readers of YYYY-MM-DD look for them.
    std::snprintf(buffer, sizeof buffer, "%04lld", static_cast<long long>(year));
  }
  return buffer;
}

/// The text `parseDate` reads back as `date` (its calendar aside). A date
/// with a year and a day but no month has no such text: its day is left
/// out.
std::string dateText(const ContactDate& date) {
  // The parts are nested: a day is written only after a month, so year 1990 with month 5 gives
  // "1990-05", and with day 9 "1990-05-09".
  if (date.year) {
    std::string text = yearText(*date.year);
    if (date.month) {
      text += '-';
      text += twoDigits(*date.month);
      if (date.day) {
        text += '-';
        text += twoDigits(*date.day);
      }
    }
    return text;
  }
  // The form without a dash needs two digits for each number, because parseDate cuts its four
  // characters in the middle. A day of 100 in month 5 takes the form below instead, "--05-100".
  if (date.month && date.day && *date.month >= 0 && *date.month <= 99 && *date.day >= 0 && *date.day <= 99) {
    return "--" + twoDigits(*date.month) + twoDigits(*date.day);
  }
  if (date.month && date.day) return "--" + twoDigits(*date.month) + "-" + twoDigits(*date.day);
  if (date.month) return "--" + twoDigits(*date.month);
  if (date.day) return "---" + twoDigits(*date.day);
  return {};
}

// The calendar does not count: a birthday that holds nothing but a calendar is empty, and
// vCardFromContact then removes its property.
bool isEmptyDate(const ContactDate& date) { return !date.year && !date.month && !date.day; }

/// A date property's date: the value, the calendar parameter, and a year
/// that the omit-year parameter names as a stand-in.
std::optional<ContactDate> readDateProperty(const VCard& card, const VCardProperty& property) {
  auto date = parseDate(textOf(property, card.version));
  if (!date) return std::nullopt;
  if (const auto* omitted = property.parameter(parameterOmitYear); omitted && !omitted->empty() && date->year) {
    // The parameter has to name the very year in the value. With a parameter of 1604, "1604-05-09"
    // loses its year, but if another program changed the value to "1990-05-09" without touching
    // the parameter, 1990 stays.
    if (parseInteger(omitted->front()) == date->year) date->year.reset();
  }
  if (const auto* calendar = property.parameter(parameterCalendar); calendar && !calendar->empty()) {
    date->calendarIdentifier = calendar->front();
  }
  return date;
}

/// A date property for `date`. A day of a month without a year is written
/// in a year that stands in for none, so that readers that need a whole
/// date see the day.
VCardProperty dateProperty(std::string_view name, const ContactDate& date) {
  VCardProperty property;
  property.name = std::string(name);
  // Limited to months 1 to 12 and days 1 to 31 because the result must look like a whole date.
  // Month 5 and day 9 become "1604-05-09" with X-TOVEL-OMIT-YEAR set to 1604; a month alone is
  // left to dateText and becomes "--05".
  const bool yearless = !date.year && date.month && date.day && *date.month >= 1 && *date.month <= 12 &&
                        *date.day >= 1 && *date.day <= 31;
  if (yearless) {
    ContactDate written = date;
    written.year = placeholderYear;
    property.value = dateText(written);
    property.addParameter(parameterOmitYear, std::to_string(placeholderYear));
  } else {
    property.value = dateText(date);
  }
  if (date.calendarIdentifier) property.addParameter(parameterCalendar, *date.calendarIdentifier);
  return property;
}

// --- Images ---------------------------------------------------------------

/// The TYPE word of image bytes by their signature, the subtype of its
/// media type in lower case as the address-book service writes it (it
/// reads "image/" and the word back as the MIME type); empty when unknown.
std::string_view imageTypeWord(std::span<const std::uint8_t> bytes) {
  const auto startsWith = [&](std::initializer_list<std::uint8_t> signature, std::size_t offset = 0) {
    // The size is compared first, so an image shorter than the signature is a mismatch and no byte
    // past its end is read.
    return bytes.size() >= offset + signature.size() && std::equal(signature.begin(), signature.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  };
  if (startsWith({0xFF, 0xD8, 0xFF})) return "jpeg";
  if (startsWith({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'})) return "png";
  if (startsWith({'G', 'I', 'F', '8'})) return "gif";
  // TIFF starts with its byte order, "II" for little-endian and "MM" for big-endian, and the
  // number 42 stored in that order.
  if (startsWith({'I', 'I', 0x2A, 0x00}) || startsWith({'M', 'M', 0x00, 0x2A})) return "tiff";
  if (startsWith({'B', 'M'})) return "bmp";
  // RIFF is a container that other formats such as WAV use too, so the form name has to be checked
  // as well. It stands at offset 8, after the four letters and a four-byte size.
  if (startsWith({'R', 'I', 'F', 'F'}) && startsWith({'W', 'E', 'B', 'P'}, 8)) return "webp";
  return {};
}

VCardProperty photoProperty(const Data& image) {
  VCardProperty property;
  property.name = std::string(propertyPhoto);
  property.binary = image.vector();
  // An unknown signature leaves the TYPE out instead of naming a wrong one.
  if (const auto type = imageTypeWord(image.bytes()); !type.empty()) property.addParameter(parameterType, std::string(type));
  return property;
}

Data boundedImage(const std::vector<std::uint8_t>& bytes) {
  // The one byte past the limit marks an image as cut. With a limit of 100, a photo of 250 bytes
  // gives 101, which vCardFromContact sees is too long to write back, while one of exactly 100 is
  // whole.
  const auto count = std::min(bytes.size(), maximumStoredImageBytes + 1);
  return Data(bytes.data(), count);
}

// --- Reading --------------------------------------------------------------

template <class Value>
using Entry = LabeledValue<Value>;

// Gives an entry for each property, even one with empty text; the optional is there to fit the
// shape that readList and rewriteList call.
std::optional<Entry<std::string>> readTextEntry(const CardIndex& index, const VCardProperty& property,
                                                std::span<const ImpliedLabelProperty> implied = {}) {
  const auto& card = index.card;
  return Entry<std::string>{rawLabelOrImplied(index, property, implied), textOf(property, card.version)};
}

std::optional<Entry<PostalAddress>> readAddress(const CardIndex& index, const VCardProperty& property) {
  const auto& card = index.card;
  auto parts = splitValue(property.value, ';', card.version);
  // A short address is padded with empty parts so that the indexes up to 6 below exist; taking the
  // larger size keeps a longer one from being cut.
  parts.resize(std::max<std::size_t>(parts.size(), 7));
  PostalAddress address;
  // The post-office box and the extended address have no field of their
  // own: they follow the street, a line each.
  for (const std::string* line : {&parts[2], &parts[1], &parts[0]}) {
    // Skipping empty parts avoids blank lines: "Box 12;;1 Main St" gives a street of "1 Main St"
    // and then "Box 12".
    if (line->empty()) continue;
    if (!address.street.empty()) address.street += '\n';
    address.street += *line;
  }
  address.city = parts[3];
  address.state = parts[4];
  address.postalCode = parts[5];
  address.country = parts[6];
  address.subLocality = index.companionText(property, propertySubLocality);
  address.subAdministrativeArea = index.companionText(property, propertySubAdministrativeArea);
  address.isoCountryCode = index.companionText(property, propertyISOCountryCode);
  return Entry<PostalAddress>{rawLabel(index, property), std::move(address)};
}

std::optional<Entry<ContactDate>> readDateEntry(const CardIndex& index, const VCardProperty& property) {
  const auto& card = index.card;
  auto date = readDateProperty(card, property);
  // A date that does not parse gives no entry at all, so readList leaves the property out of the
  // contact's dates.
  if (!date) return std::nullopt;
  // Wider than dateProperties, which the writer uses: ANNIVERSARY gets its label when read, but a
  // new entry is not written under that name.
  const ImpliedLabelProperty implied[] = {{propertyEDSAnniversary, "anniversary"}, {propertyAnniversary, "anniversary"}};
  return Entry<ContactDate>{rawLabelOrImplied(index, property, implied), std::move(*date)};
}

std::optional<Entry<ContactRelation>> readRelation(const CardIndex& index, const VCardProperty& property) {
  const auto& card = index.card;
  return Entry<ContactRelation>{rawLabelOrImplied(index, property, relationProperties),
                                ContactRelation{textOf(property, card.version)}};
}

std::optional<Entry<SocialProfile>> readSocialProfile(const CardIndex& index, const VCardProperty& property) {
  const auto& card = index.card;
  auto parts = splitValue(property.value, ';', card.version);
  // Padded to the four parts used below. Their order has to stay the one in which vCardFromContact
  // joins a profile.
  parts.resize(std::max<std::size_t>(parts.size(), 4));
  return Entry<SocialProfile>{rawLabel(index, property), SocialProfile{parts[0], parts[1], parts[2], parts[3]}};
}

std::optional<Entry<InstantMessageAddress>> readInstantMessage(const CardIndex& index, const VCardProperty& property) {
  const auto& card = index.card;
  if (property.name == propertyInstantMessage) {
    auto parts = splitValue(property.value, ';', card.version);
    parts.resize(std::max<std::size_t>(parts.size(), 2));
    return Entry<InstantMessageAddress>{rawLabel(index, property), InstantMessageAddress{parts[0], parts[1]}};
  }
  if (property.name == propertyIMPP) {
    // "scheme:user", the service named by a parameter or by the scheme.
    auto uri = textOf(property, card.version);
    const auto colon = uri.find(':');
    // "xmpp:ann" gives service "xmpp" and user name "ann". Without a colon the whole text is the
    // user name and the service is empty; an X-SERVICE-TYPE parameter then replaces whatever was
    // found.
    std::string service = colon == std::string::npos ? std::string() : uri.substr(0, colon);
    std::string username = colon == std::string::npos ? uri : uri.substr(colon + 1);
    if (const auto* named = property.parameter("X-SERVICE-TYPE"); named && !named->empty()) service = named->front();
    return Entry<InstantMessageAddress>{rawLabel(index, property), InstantMessageAddress{username, service}};
  }
  for (const auto& known : instantMessageServices) {
    if (property.name == known.property) {
      // The value is the user name alone, as the property's name says the service; the table gives
      // the spelling that the writer looks up again.
      return Entry<InstantMessageAddress>{rawLabel(index, property),
                                          InstantMessageAddress{textOf(property, card.version), std::string(known.service)}};
    }
  }
  return std::nullopt;
}

bool isInstantMessageProperty(const VCardProperty& property) {
  if (property.name == propertyInstantMessage || property.name == propertyIMPP) return true;
  return std::any_of(std::begin(instantMessageServices), std::end(instantMessageServices),
                     [&](const auto& known) { return property.name == known.property; });
}

bool nameIn(const VCardProperty& property, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), property.name) != names.end();
}

// The properties of each list field, as one predicate each.
bool isEmailProperty(const VCardProperty& p) { return p.name == propertyEmail; }
bool isPhoneProperty(const VCardProperty& p) { return p.name == propertyTel; }
// The same predicate chooses what is read and what a rewrite removes, so it must list each name
// the writer can use. A name missing here would stay on the card beside the new entries.
bool isDateProperty(const VCardProperty& p) { return nameIn(p, {propertyEDSAnniversary, propertyAnniversary, propertyDate}); }
bool isAddressProperty(const VCardProperty& p) { return p.name == propertyAddress; }
bool isURLProperty(const VCardProperty& p) { return nameIn(p, {propertyURL, propertyEDSBlog}); }
bool isRelationProperty(const VCardProperty& p) {
  return nameIn(p, {propertyEDSSpouse, propertyEDSManager, propertyEDSAssistant, propertyRelation});
}
bool isSocialProfileProperty(const VCardProperty& p) { return p.name == propertySocialProfile; }

template <class Value, class Read>
std::vector<Entry<Value>> readList(const CardIndex& index, bool (*isMember)(const VCardProperty&), Read read) {
  std::vector<Entry<Value>> entries;
  for (const auto& property : index.card.properties) {
    if (!isMember(property)) continue;
    // Entries keep the order of the card, and a property whose reader gives nothing is passed
    // over.
    if (auto entry = read(index, property)) entries.push_back(std::move(*entry));
  }
  return entries;
}

std::optional<std::string> firstText(const VCard& card, std::string_view name) {
  const auto* property = card.first(name);
  // A missing property gives nullopt and an empty one an empty string. Later properties of the
  // same name are not looked at.
  if (!property) return std::nullopt;
  return textOf(*property, card.version);
}

std::optional<std::int64_t> contactTypeOf(const VCard& card) {
  if (const auto text = firstText(card, propertyContactType)) {
    const auto trimmed = asciiTrimmed(*text);
    if (asciiEqualsIgnoringCase(trimmed, contactTypeOrganizationText)) return contactTypeOrganization;
    if (asciiEqualsIgnoringCase(trimmed, contactTypePersonText)) return contactTypePerson;
    // Other numbers are kept as they are, so a type without a word of its own survives being
    // written and read. Text that is neither a known word nor a number falls through to KIND.
    if (const auto number = parseInteger(trimmed)) return number;
  }
  if (const auto text = firstText(card, propertyKind)) {
    const auto trimmed = asciiTrimmed(*text);
    if (asciiEqualsIgnoringCase(trimmed, "org")) return contactTypeOrganization;
    // Any KIND other than "org" counts as a person, "group" and "individual" included.
    return contactTypePerson;
  }
  return std::nullopt;
}

// --- Writing --------------------------------------------------------------

/// Removes every property `isMember` selects, with the companions of each
/// grouped one, and puts `clusters` where the first of them stood (at the
/// end when there was none).
template <class Predicate>
void replaceProperties(VCard& card, Predicate isMember, std::vector<Cluster> clusters) {
  std::vector<bool> remove(card.properties.size(), false);
  std::set<std::string> groupsOfRemoved;
  // The size stands for "none found": it is larger than each index, so min below settles on the
  // first selected property. In N, TEL, FN, TEL with TEL selected it becomes 1, and the clusters
  // land between N and FN.
  std::size_t insertAt = card.properties.size();
  for (std::size_t i = 0; i < card.properties.size(); ++i) {
    const auto& property = card.properties[i];
    if (!isMember(property)) continue;
    remove[i] = true;
    insertAt = std::min(insertAt, i);
    if (!property.group.empty()) groupsOfRemoved.insert(asciiLowercased(property.group));
  }
  // Needs a pass of its own, because a companion may stand before its entry and its group is known
  // only once all entries have been seen. Other properties of the same group are kept.
  if (!groupsOfRemoved.empty()) {
    for (std::size_t i = 0; i < card.properties.size(); ++i) {
      const auto& property = card.properties[i];
      if (!property.group.empty() && isCompanionName(property.name) &&
          groupsOfRemoved.contains(asciiLowercased(property.group))) {
        remove[i] = true;
      }
    }
  }
  std::vector<VCardProperty> result;
  result.reserve(card.properties.size() + clusters.size());
  const auto insertClusters = [&] {
    for (auto& cluster : clusters) {
      for (auto& property : cluster) result.push_back(std::move(property));
    }
  };
  for (std::size_t i = 0; i < card.properties.size(); ++i) {
    // Tested before the removal check, as the property at this place is itself one of those
    // removed. Since removed properties are skipped below, the clusters take its place.
    if (i == insertAt) insertClusters();
    if (!remove[i]) result.push_back(std::move(card.properties[i]));
  }
  // The loop ends before this index, so the case where nothing was selected is handled here; the
  // two calls cannot both happen, and the clusters are moved out once.
  if (insertAt == card.properties.size()) insertClusters();
  card.properties = std::move(result);
}

void replaceByName(VCard& card, std::string_view name, std::optional<VCardProperty> property) {
  // Without a property the list of clusters stays empty and the call just removes. All properties
  // of the name go, not only the first: two TITLE properties become one.
  std::vector<Cluster> clusters;
  if (property) clusters.push_back(Cluster{std::move(*property)});
  replaceProperties(card, [&](const VCardProperty& p) { return p.name == name; }, std::move(clusters));
}

/// The property and grouped companions of `property`.
Cluster clusterOf(const CardIndex& index, const VCardProperty& property) {
  // Holds copies, because replaceProperties later takes the card's own list apart.
  Cluster cluster{property};
  for (const auto* companion : index.companionsOf(property)) cluster.push_back(*companion);
  return cluster;
}

/// Rewrites a list field: each wanted entry that a stored property already
/// reads as keeps that property as it is (parameters, group and all); the
/// others are written anew by `write`, in the wanted order.
template <class Value, class Read, class Write>
void rewriteList(VCard& card, const std::vector<Entry<Value>>& wanted, bool (*isMember)(const VCardProperty&),
                 Read read, Write write, GroupNamer& groups) {
  struct Stored {
    const VCardProperty* property;
    std::optional<Entry<Value>> entry;
    // Lets a stored property serve one wanted entry only: two equal wanted entries need two equal
    // stored ones, or the second is written anew.
    bool used = false;
  };
  std::vector<Cluster> clusters;
  {
    // This index and the pointers in `stored` look into the card's list, so both live in an inner
    // block that ends before replaceProperties changes that list.
    const CardIndex index(card);
    std::vector<Stored> stored;
    for (const auto& property : card.properties) {
      if (isMember(property)) stored.push_back({&property, read(index, property)});
    }
    clusters.reserve(wanted.size());
    std::set<std::string> writtenNames;
    std::size_t next = 0;  // entries mostly keep their order: look there first
    for (const auto& entry : wanted) {
      const auto matches = [&](const Stored& s) { return !s.used && s.entry && *s.entry == entry; };
      // With A, B, C stored and A, C, D wanted, A matches at 0 and next is 1; B is not C, so the
      // search finds C at 2 and next is 3; D matches nothing and is written anew. B is claimed by
      // no entry and so leaves the card.
      auto match = next < stored.size() && matches(stored[next]) ? stored.begin() + static_cast<std::ptrdiff_t>(next)
                                                                 : std::find_if(stored.begin(), stored.end(), matches);
      if (match != stored.end()) {
        match->used = true;
        next = static_cast<std::size_t>(match - stored.begin()) + 1;
        // Kept properties count as written too, so a name meant for one entry is not given out
        // again: with X-EVOLUTION-SPOUSE already placed, a later new "spouse" goes to
        // X-TOVEL-RELATION.
        writtenNames.insert(match->property->name);
        clusters.push_back(clusterOf(index, *match->property));
      } else {
        clusters.push_back(write(entry, writtenNames, groups));
        writtenNames.insert(clusters.back().front().name);
      }
    }
  }
  replaceProperties(card, isMember, std::move(clusters));
}

/// The property name for an entry: the service's own single property for
/// the first entry with its label, else `fallback`.
std::string_view impliedOrFallback(const std::optional<std::string>& label, std::span<const ImpliedLabelProperty> implied,
                                   const std::set<std::string>& written, std::string_view fallback) {
  if (!label) return fallback;
  for (const auto& entry : implied) {
    // The label has to match exactly: "spouse" can take X-EVOLUTION-SPOUSE, while "Spouse" goes to
    // the fallback, where its own spelling is kept in an X-ABLABEL.
    if (*label == entry.label && !written.contains(std::string(entry.property))) return entry.property;
  }
  return fallback;
}

Cluster writeTextEntry(std::string_view name, const Entry<std::string>& entry, GroupNamer& groups) {
  Cluster cluster{textProperty(name, entry.value)};
  applyLabel(cluster, entry.label, groups);
  return cluster;
}

Cluster writeAddress(const Entry<PostalAddress>& entry, GroupNamer& groups) {
  const auto& address = entry.value;
  // The first two parts, post-office box and extended address, stay empty: readAddress has already
  // put them into the street, and writing them again would repeat them on the next read.
  const std::string parts[] = {{}, {}, address.street, address.city, address.state, address.postalCode, address.country};
  Cluster cluster{structuredProperty(propertyAddress, parts)};
  const std::pair<std::string_view, const std::string*> extras[] = {
      {propertySubLocality, &address.subLocality},
      {propertySubAdministrativeArea, &address.subAdministrativeArea},
      {propertyISOCountryCode, &address.isoCountryCode}};
  for (const auto& [name, text] : extras) {
    if (text->empty()) continue;
    // Asks for a group only when there is an extra part, so a plain address stays ungrouped. The
    // second extra part finds the group of the first and joins it.
    ensureGroup(cluster, groups);
    auto companion = textProperty(name, *text);
    companion.group = cluster.front().group;
    cluster.push_back(std::move(companion));
  }
  // The label goes right after the address, before the extra parts.
  Cluster labelled{cluster.front()};
  // The copied address already has the group of its extra parts, so an X-ABLABEL joins that group;
  // labelling it before the group was given could part the two.
  applyLabel(labelled, entry.label, groups);
  for (std::size_t i = 1; i < cluster.size(); ++i) labelled.push_back(std::move(cluster[i]));
  return labelled;
}

std::string derivedFullName(const Contact& contact) {
  // A contact without a personal name is shown by its organization, so an organization's card gets
  // its own name as FN; with neither, the text is empty.
  if (auto name = fullNameOfContact(contact)) return *name;
  return contact.organizationName;
}

// Goes through ContactKeySet::contains, so a contact fetched with just the formatter key counts as
// fetched for each name part, and a save takes those parts from it.
bool fetched(const Contact& contact, ContactKey key) { return contact.fetchedKeys.contains(key); }

/// `stored` as a 3.0 card: the mapping writes 3.0 values into it.
VCard asVersion30(const VCard& stored) {
  if (stored.version == VCardVersion::v30) return stored;
  auto cards = parseVCards(writeVCard(stored));
  // If nothing can be parsed back the result is an empty card, as front() must not be called on an
  // empty list.
  return cards.empty() ? VCard{} : std::move(cards.front());
}

}  // namespace TOVEL_UNITY_ID

Contact contactFromVCard(const VCard& card, const PhotoURIReader& readPhotoURI) {
  using namespace TOVEL_UNITY_ID;
  Contact contact;
  const auto version = card.version;
  if (const auto* name = card.first(propertyN)) {
    auto parts = splitValue(name->value, ';', version);
    // Parts missing at the end read as empty. The order is family, given, middle, prefix, suffix,
    // and vCardFromContact writes N in the same one.
    parts.resize(std::max<std::size_t>(parts.size(), 5));
    contact.familyName = parts[0];
    contact.givenName = parts[1];
    contact.middleName = parts[2];
    contact.namePrefix = parts[3];
    contact.nameSuffix = parts[4];
  }
  if (const auto* org = card.first(propertyOrg)) {
    auto parts = splitValue(org->value, ';', version);
    // Units after the second have no field in the contact; vCardFromContact takes them from the
    // stored card again when it rewrites ORG.
    if (!parts.empty()) contact.organizationName = parts[0];
    if (parts.size() > 1) contact.departmentName = parts[1];
  }
  // Has to follow the reading of ORG, since the organization's name is compared below: a card with
  // FN and ORG both "Book Club" gets no given name.
  if (!card.first(propertyN)) {
    // A card without N (a 4.0 card needs none): its formatted name is the
    // contact's name, unless it is the organization's.
    if (auto formatted = firstText(card, propertyFN); formatted && !formatted->empty() &&
                                                      *formatted != contact.organizationName) {
      contact.givenName = std::move(*formatted);
    }
  }
  for (const auto& [name, member] : singleTextFields) {
    if (auto text = firstText(card, name)) contact.*member = std::move(*text);
  }

  const CardIndex index(card);
  const auto readText = [](const CardIndex& i, const VCardProperty& p) { return readTextEntry(i, p); };
  contact.emailAddresses = readList<std::string>(index, isEmailProperty, readText);
  contact.phoneNumbers = readList<std::string>(index, isPhoneProperty, readText);
  // The first BDAY counts, and one that does not parse leaves the contact without a birthday.
  if (const auto* birthday = card.first(propertyBirthday)) contact.birthday = readDateProperty(card, *birthday);
  if (const auto* birthday = card.first(propertyNonGregorianBirthday)) {
    contact.nonGregorianBirthday = readDateProperty(card, *birthday);
  }
  contact.dates = readList<ContactDate>(index, isDateProperty, readDateEntry);
  contact.postalAddresses = readList<PostalAddress>(index, isAddressProperty, readAddress);
  contact.urlAddresses = readList<std::string>(
      index, isURLProperty, [](const CardIndex& i, const VCardProperty& p) { return readTextEntry(i, p, urlProperties); });
  contact.contactRelations = readList<ContactRelation>(index, isRelationProperty, readRelation);
  contact.socialProfiles = readList<SocialProfile>(index, isSocialProfileProperty, readSocialProfile);
  contact.instantMessageAddresses =
      readList<InstantMessageAddress>(index, isInstantMessageProperty, readInstantMessage);
  contact.contactType = contactTypeOf(card).value_or(contactTypePerson);

  if (const auto* photo = card.first(propertyPhoto)) {
    // Bytes in the card win over a reference. A reference is followed only when the caller gave a
    // reader, and a reader that returns nothing or no bytes leaves the contact without an image.
    if (photo->binary) {
      if (!photo->binary->empty()) contact.imageData = boundedImage(*photo->binary);
    } else if (readPhotoURI) {
      const auto uri = textOf(*photo, version);
      if (!uri.empty()) {
        if (auto bytes = readPhotoURI(uri); bytes && !bytes->empty()) {
          contact.imageData = boundedImage(bytes->vector());
        }
      }
    }
  }
  // Set after the image has been read: a reference that could not be followed counts as no image
  // available.
  contact.imageDataAvailable = contact.imageData.has_value();
  // Each field was read from the whole card, so an empty one means the card has no value. When
  // such a contact is saved, emptying a field removes it from the card.
  contact.fetchedKeys = ContactKeySet::all();
  return contact;
}

VCard vCardFromContact(const Contact& contact, const VCard* stored, const PhotoURIReader& readPhotoURI) {
  using namespace TOVEL_UNITY_ID;
  VCard card = stored ? asVersion30(*stored) : VCard{};
  const bool isNew = stored == nullptr;
  // Read from the converted card with the caller's photo reader, so a referenced photo compares
  // equal to the contact's copy of it. Without that reader the image would look new and be
  // embedded in place of the reference.
  const Contact before = isNew ? Contact{} : contactFromVCard(card, readPhotoURI);
  // One namer serves all the lists below, so groups made for new addresses cannot clash with those
  // made for new e-mail entries or with the card's own.
  GroupNamer groups(card);

  // What the contact holds for each field it was fetched with, what the
  // card holds for the others.
  Contact after = before;
  const auto take = [&](ContactKey key, auto member) {
    // A fetched field is taken even when empty, which is how a value is deleted: a fetched
    // nickname of "" against a stored "Annie" differs below, and NICKNAME is removed.
    if (fetched(contact, key)) after.*member = contact.*member;
  };
  take(ContactKey::namePrefix, &Contact::namePrefix);
  take(ContactKey::givenName, &Contact::givenName);
  take(ContactKey::middleName, &Contact::middleName);
  take(ContactKey::familyName, &Contact::familyName);
  take(ContactKey::previousFamilyName, &Contact::previousFamilyName);
  take(ContactKey::nameSuffix, &Contact::nameSuffix);
  take(ContactKey::phoneticGivenName, &Contact::phoneticGivenName);
  take(ContactKey::phoneticMiddleName, &Contact::phoneticMiddleName);
  take(ContactKey::phoneticFamilyName, &Contact::phoneticFamilyName);
  take(ContactKey::phoneticOrganizationName, &Contact::phoneticOrganizationName);
  take(ContactKey::nickname, &Contact::nickname);
  take(ContactKey::organizationName, &Contact::organizationName);
  take(ContactKey::departmentName, &Contact::departmentName);
  take(ContactKey::jobTitle, &Contact::jobTitle);
  take(ContactKey::emailAddresses, &Contact::emailAddresses);
  take(ContactKey::phoneNumbers, &Contact::phoneNumbers);
  take(ContactKey::birthday, &Contact::birthday);
  take(ContactKey::nonGregorianBirthday, &Contact::nonGregorianBirthday);
  take(ContactKey::dates, &Contact::dates);
  take(ContactKey::postalAddresses, &Contact::postalAddresses);
  take(ContactKey::urlAddresses, &Contact::urlAddresses);
  take(ContactKey::contactRelations, &Contact::contactRelations);
  take(ContactKey::socialProfiles, &Contact::socialProfiles);
  take(ContactKey::instantMessageAddresses, &Contact::instantMessageAddresses);
  take(ContactKey::contactType, &Contact::contactType);
  // The thumbnail and the flag for an available image are not taken over, as no property is
  // written from them.
  take(ContactKey::imageData, &Contact::imageData);

  // N and FN: the name parts, and the name people see.
  if (isNew || after.namePrefix != before.namePrefix || after.givenName != before.givenName ||
      after.middleName != before.middleName || after.familyName != before.familyName ||
      after.nameSuffix != before.nameSuffix) {
    // Must keep the order in which contactFromVCard reads N: given name "Ann", family name "Lee"
    // and prefix "Dr." become "Lee;Ann;;Dr.;".
    const std::string parts[] = {after.familyName, after.givenName, after.middleName, after.namePrefix, after.nameSuffix};
    replaceByName(card, propertyN, structuredProperty(propertyN, parts));
  }
  // Compares the names derived before and after, not the stored FN, so an FN that another program
  // worded its own way survives a change of, say, a phone number. The organization can supply this
  // name, so a new organization name may rewrite FN too.
  if (const auto fullName = derivedFullName(after);
      isNew || !card.first(propertyFN) || fullName != derivedFullName(before)) {
    replaceByName(card, propertyFN, textProperty(propertyFN, fullName));
  }

  for (const auto& [name, member] : singleTextFields) {
    if (after.*member == before.*member) continue;
    std::optional<VCardProperty> property;
    // An empty text leaves `property` unset, and replaceByName then removes the property instead
    // of writing an empty one.
    if (!(after.*member).empty()) property = textProperty(name, after.*member);
    replaceByName(card, name, std::move(property));
  }

  if (after.organizationName != before.organizationName || after.departmentName != before.departmentName) {
    // Units past the department (an office, say) stay as they were.
    std::vector<std::string> parts;
    // Starts from the stored units: "Book Club;Sales;Office 4" with the department changed to
    // "Events" becomes "Book Club;Events;Office 4".
    if (const auto* org = card.first(propertyOrg)) parts = splitValue(org->value, ';', card.version);
    parts.resize(std::max<std::size_t>(parts.size(), 2));
    parts[0] = after.organizationName;
    parts[1] = after.departmentName;
    while (parts.size() > 1 && parts.back().empty()) parts.pop_back();
    std::optional<VCardProperty> property;
    // Empty units at the end are gone by now, so one empty part means that nothing is left and ORG
    // is removed. A department without an organization still has two parts and is written as
    // ";Sales".
    if (!(parts.size() == 1 && parts[0].empty())) property = structuredProperty(propertyOrg, parts);
    replaceByName(card, propertyOrg, std::move(property));
  }

  // The lists are compared whole, order included. An equal list leaves its properties untouched; a
  // changed one goes through rewriteList, which still keeps the entries that match.
  if (after.emailAddresses != before.emailAddresses) {
    rewriteList<std::string>(
        card, after.emailAddresses, isEmailProperty,
        [](const CardIndex& i, const VCardProperty& p) { return readTextEntry(i, p); },
        [](const Entry<std::string>& entry, const std::set<std::string>&, GroupNamer& g) {
          return writeTextEntry(propertyEmail, entry, g);
        },
        groups);
  }
  if (after.phoneNumbers != before.phoneNumbers) {
    rewriteList<std::string>(
        card, after.phoneNumbers, isPhoneProperty,
        [](const CardIndex& i, const VCardProperty& p) { return readTextEntry(i, p); },
        [](const Entry<std::string>& entry, const std::set<std::string>&, GroupNamer& g) {
          return writeTextEntry(propertyTel, entry, g);
        },
        groups);
  }
  if (after.birthday != before.birthday) {
    std::optional<VCardProperty> property;
    // A birthday that is missing or has no year, month or day leaves `property` unset, which
    // removes BDAY.
    if (after.birthday && !isEmptyDate(*after.birthday)) property = dateProperty(propertyBirthday, *after.birthday);
    replaceByName(card, propertyBirthday, std::move(property));
  }
  if (after.nonGregorianBirthday != before.nonGregorianBirthday) {
    std::optional<VCardProperty> property;
    if (after.nonGregorianBirthday && !isEmptyDate(*after.nonGregorianBirthday)) {
      property = dateProperty(propertyNonGregorianBirthday, *after.nonGregorianBirthday);
    }
    replaceByName(card, propertyNonGregorianBirthday, std::move(property));
  }
  if (after.dates != before.dates) {
    rewriteList<ContactDate>(
        card, after.dates, isDateProperty, readDateEntry,
        [](const Entry<ContactDate>& entry, const std::set<std::string>& written, GroupNamer& g) {
          const auto name = impliedOrFallback(entry.label, dateProperties, written, propertyDate);
          Cluster cluster{dateProperty(name, entry.value)};
          // The label is written only on the general property, as the service's own name already
          // says it. Of two new dates labelled "anniversary", the first becomes
          // X-EVOLUTION-ANNIVERSARY and the second X-TOVEL-DATE with TYPE=ANNIVERSARY.
          if (name == propertyDate) applyLabel(cluster, entry.label, g);
          return cluster;
        },
        groups);
  }
  if (after.postalAddresses != before.postalAddresses) {
    rewriteList<PostalAddress>(
        card, after.postalAddresses, isAddressProperty, readAddress,
        [](const Entry<PostalAddress>& entry, const std::set<std::string>&, GroupNamer& g) {
          return writeAddress(entry, g);
        },
        groups);
  }
  if (after.urlAddresses != before.urlAddresses) {
    rewriteList<std::string>(
        card, after.urlAddresses, isURLProperty,
        [](const CardIndex& i, const VCardProperty& p) { return readTextEntry(i, p, urlProperties); },
        [](const Entry<std::string>& entry, const std::set<std::string>& written, GroupNamer& g) {
          const auto name = impliedOrFallback(entry.label, urlProperties, written, propertyURL);
          // The blog property implies its label when read through urlProperties, so it is written
          // without one.
          if (name != propertyURL) return Cluster{textProperty(name, entry.value)};
          return writeTextEntry(propertyURL, entry, g);
        },
        groups);
  }
  if (after.contactRelations != before.contactRelations) {
    rewriteList<ContactRelation>(
        card, after.contactRelations, isRelationProperty, readRelation,
        [](const Entry<ContactRelation>& entry, const std::set<std::string>& written, GroupNamer& g) {
          const auto name = impliedOrFallback(entry.label, relationProperties, written, propertyRelation);
          if (name != propertyRelation) return Cluster{textProperty(name, entry.value.name)};
          return writeTextEntry(propertyRelation, Entry<std::string>{entry.label, entry.value.name}, g);
        },
        groups);
  }
  if (after.socialProfiles != before.socialProfiles) {
    rewriteList<SocialProfile>(
        card, after.socialProfiles, isSocialProfileProperty, readSocialProfile,
        [](const Entry<SocialProfile>& entry, const std::set<std::string>&, GroupNamer& g) {
          const auto& profile = entry.value;
          // The order must match the parts that readSocialProfile takes out again: address, user
          // name, user identifier, service.
          const std::string parts[] = {profile.urlString, profile.username, profile.userIdentifier, profile.service};
          Cluster cluster{structuredProperty(propertySocialProfile, parts)};
          applyLabel(cluster, entry.label, g);
          return cluster;
        },
        groups);
  }
  if (after.instantMessageAddresses != before.instantMessageAddresses) {
    rewriteList<InstantMessageAddress>(
        card, after.instantMessageAddresses, isInstantMessageProperty, readInstantMessage,
        [](const Entry<InstantMessageAddress>& entry, const std::set<std::string>&, GroupNamer& g) {
          const auto& address = entry.value;
          const auto known = std::find_if(std::begin(instantMessageServices), std::end(instantMessageServices),
                                          [&](const auto& s) { return s.service == address.service; });
          Cluster cluster;
          if (known != std::end(instantMessageServices)) {
            cluster.push_back(textProperty(known->property, address.username));
          } else {
            // A service outside the table, an empty one included, needs the general property,
            // which holds the service next to the user name.
            const std::string parts[] = {address.username, address.service};
            cluster.push_back(structuredProperty(propertyInstantMessage, parts));
          }
          applyLabel(cluster, entry.label, g);
          return cluster;
        },
        groups);
  }
  if (after.contactType != before.contactType) {
    std::vector<Cluster> clusters;
    if (after.contactType == contactTypeOrganization) {
      clusters.push_back({textProperty(propertyContactType, contactTypeOrganizationText)});
    } else if (after.contactType != contactTypePerson) {
      // Written as digits, which contactTypeOf reads back through parseInteger when the text is
      // neither known word. A person gets no property at all.
      clusters.push_back({textProperty(propertyContactType, std::to_string(after.contactType))});
    }
    // KIND has to go along with our own property: if a stored KIND of "org" stayed after a change
    // to a person, contactTypeOf would still read an organization.
    replaceProperties(card, [](const VCardProperty& p) { return nameIn(p, {propertyContactType, propertyKind}); },
                      std::move(clusters));
  }
  // An image longer than the limit is one read only up to one byte past
  // it: writing it would cut the stored image short, so the stored one stays.
  const bool imageCutShort = after.imageData && after.imageData->size() > maximumStoredImageBytes;
  if (after.imageData != before.imageData && !imageCutShort) {
    std::optional<VCardProperty> property;
    // An image that is missing or has no bytes leaves `property` unset, so PHOTO is removed.
    if (after.imageData && !after.imageData->empty()) property = photoProperty(*after.imageData);
    replaceByName(card, propertyPhoto, std::move(property));
  }
  // The values written above are in 3.0 form, so the version has to say so for a new card as well.
  card.version = VCardVersion::v30;
  return card;
}

bool isContactList(const VCard& card) {
  using namespace TOVEL_UNITY_ID;
  const auto text = firstText(card, propertyEDSList);
  // A card without the property is an ordinary contact, as is one whose text is anything but
  // "TRUE" in upper or lower case.
  return text && asciiEqualsIgnoringCase(asciiTrimmed(*text), "TRUE");
}

ContactListContent contactListContent(const VCard& card) {
  using namespace TOVEL_UNITY_ID;
  ContactListContent content;
  content.name = firstText(card, propertyFN).value_or(std::string());
  std::set<std::string> seen;
  for (const auto& property : card.properties) {
    if (property.name != propertyEmail) continue;
    const auto* uid = property.parameter(parameterEDSDestUid);
    // Tests the list of values before its first value, as front() needs one to exist. An EMAIL
    // without a member's uid is a plain address and is passed over.
    if (!uid || uid->empty() || uid->front().empty()) continue;
    // A uid named twice counts once, at its first place, so the result can be compared with a
    // wanted list by order.
    if (seen.insert(uid->front()).second) content.memberUids.push_back(uid->front());
  }
  return content;
}

std::string contactListMemberText(const Contact& member) {
  auto name = fullNameOfContact(member).value_or(member.organizationName);
  const std::string address = member.emailAddresses.empty() ? std::string() : member.emailAddresses.front().value;
  // Without a personal or organization name the first e-mail address stands alone, without angle
  // brackets.
  if (name.empty()) return address;
  return name + " <" + address + ">";
}

VCard vCardFromContactList(const ContactListContent& content, const VCard* stored,
                           const std::function<std::string(std::string_view uid)>& memberText) {
  using namespace TOVEL_UNITY_ID;
  VCard card = stored ? asVersion30(*stored) : VCard{};
  // A flag that already reads as true is left as stored, with its spelling and parameters.
  if (!isContactList(card)) replaceByName(card, propertyEDSList, textProperty(propertyEDSList, "TRUE"));
  if (!stored) {
    // Set for a new list only, so a stored list keeps its own choice.
    replaceByName(card, propertyEDSListShowAddresses, textProperty(propertyEDSListShowAddresses, "FALSE"));
  }
  if (!stored || firstText(card, propertyFN).value_or(std::string()) != content.name) {
    replaceByName(card, propertyFN, textProperty(propertyFN, content.name));
    // The other names of the list follow its name.
    const std::string parts[] = {{}, content.name, {}, {}, {}};
    // The list's name stands in the place of the given name, so N becomes ";Book Club;;;" and a
    // reader that looks at N shows the same name as FN.
    replaceByName(card, propertyN, structuredProperty(propertyN, parts));
    replaceByName(card, propertyEDSFileAs, textProperty(propertyEDSFileAs, content.name));
  }
  // Members: an entry of the address-book service's list form each, kept as
  // stored for a member that stays.
  const auto isMember = [](const VCardProperty& p) {
    // The same test as in contactListContent, so the properties replaced are the ones that were
    // counted. Plain e-mail addresses without a uid stay on the card.
    const auto* uid = p.name == propertyEmail ? p.parameter(parameterEDSDestUid) : nullptr;
    return uid && !uid->empty() && !uid->front().empty();
  };
  const auto current = contactListContent(card);
  // The order counts, so moving a member rewrites the list. A wanted list with a repeated uid also
  // differs here, and the loop below drops the repeat.
  if (current.memberUids == content.memberUids) return card;
  std::vector<Cluster> clusters;
  std::set<std::string> written;
  for (const auto& uid : content.memberUids) {
    if (!written.insert(uid).second) continue;
    const VCardProperty* kept = nullptr;
    for (const auto& property : card.properties) {
      // isMember has to come first: it makes sure that the parameter exists and has a value before
      // both are used.
      if (isMember(property) && property.parameter(parameterEDSDestUid)->front() == uid) {
        kept = &property;
        break;
      }
    }
    if (kept) {
      // Copied, because `kept` points into the list that replaceProperties takes apart after the
      // loop.
      clusters.push_back({*kept});
      continue;
    }
    VCardProperty member;
    member.name = std::string(propertyEmail);
    member.addParameter(parameterEDSDestUid, uid);
    member.addParameter(parameterEDSDestEmailNum, "0");
    member.addParameter(parameterEDSDestHTMLMail, "FALSE");
    // Without a function for the text the value stays empty; the uid parameter still names the
    // member.
    if (memberText) member.value = escapeText(memberText(uid));
    clusters.push_back({std::move(member)});
  }
  replaceProperties(card, isMember, std::move(clusters));
  return card;
}

}  // namespace platform::contacts
