#include "EDSContactQueries.hpp"

#include <libebook-contacts/libebook-contacts.h>
#include <libedataserver/libedataserver.h>

#include <vector>

namespace platform::eds {
namespace edscontactqueries {

/// Owns an EBookQuery.
struct OwnedQuery {
  EBookQuery* query = nullptr;
  explicit OwnedQuery(EBookQuery* taken) : query(taken) {}
  OwnedQuery(const OwnedQuery&) = delete;
  OwnedQuery& operator=(const OwnedQuery&) = delete;
  ~OwnedQuery() {
    if (query != nullptr) e_book_query_unref(query);
  }
};

/// "Any of `tests`": takes the queries.
EBookQuery* anyOf(std::vector<EBookQuery*> tests) {
  if (tests.size() == 1) return tests.front();
  return e_book_query_or(static_cast<int>(tests.size()), tests.data(), TRUE);
}

/// The test that is true of contact lists, on every backend: a list carries
/// the X-EVOLUTION-LIST property, which "exists" finds. (The "is" test of
/// that field with "TRUE" matches no list.) A book's database cannot answer
/// "exists" itself, so the service reads every card for it.
EBookQuery* isList() { return e_book_query_field_exists(E_CONTACT_IS_LIST); }

/// The test that is true of every card but lists, answered by the book's
/// database: its summary keeps the list mark as a boolean column, which "is"
/// compares with "1". A read of ten thousand cards, and each step of a
/// cursor, takes about a tenth of the time the "exists" test takes. The
/// cards of plain reads are checked again (`isContactList` of the
/// connection).
EBookQuery* isNoList() {
  return e_book_query_not(e_book_query_field_test(E_CONTACT_IS_LIST, E_BOOK_QUERY_IS, "1"), TRUE);
}

std::string written(EBookQuery* query) {
  gchar* text = e_book_query_to_string(query);
  std::string result = text != nullptr ? text : "";
  g_free(text);
  return result;
}

/// The cards that are no list and have a phone number equal to `text` read
/// in `region`. The service refuses a query whose number it cannot read;
/// such a number matches none. The query builder would add the region of
/// this process's locale: this test is written here, with the book's, its
/// values encoded by the service's own string encoder.
std::optional<std::string> phoneQuery(const std::string& text, const std::string& region) {
  if (!e_phone_number_is_supported()) return std::nullopt;
  EPhoneNumber* number = e_phone_number_from_string(text.c_str(), region.c_str(), nullptr);
  if (number == nullptr) return std::nullopt;
  e_phone_number_free(number);
  OwnedQuery notList(isNoList());
  GString* query = g_string_new("(and ");
  g_string_append(query, written(notList.query).c_str());
  g_string_append(query, " (eqphone_national \"");
  g_string_append(query, e_contact_field_name(E_CONTACT_TEL));
  g_string_append_c(query, '"');
  // Each encoded string comes with a space before it.
  e_sexp_encode_string(query, text.c_str());
  e_sexp_encode_string(query, region.c_str());
  g_string_append(query, "))");
  std::string result(query->str, query->len);
  g_string_free(query, TRUE);
  return result;
}

}  // namespace edscontactqueries

std::string phoneRegionOfLocale(const std::string& locale) {
  const auto underscore = locale.find('_');
  if (underscore == std::string::npos || locale.size() < underscore + 3) return "ZZ";
  const std::string region = locale.substr(underscore + 1, 2);
  const bool letters = g_ascii_isupper(region[0]) && g_ascii_isupper(region[1]);
  const bool ended = locale.size() == underscore + 3 || locale[underscore + 3] == '.' || locale[underscore + 3] == '@';
  return letters && ended ? region : "ZZ";
}

std::optional<std::string> contactQuery(const ContactFilter& filter, const std::string& phoneRegion) {
  using namespace edscontactqueries;
  const char* text = filter.text.c_str();
  EBookQuery* selection = nullptr;
  switch (filter.kind) {
    case ContactFilter::Kind::lists:
      selection = isList();
      break;
    case ContactFilter::Kind::all:
      break;
    case ContactFilter::Kind::nameContains:
      selection = anyOf({e_book_query_field_test(E_CONTACT_FULL_NAME, E_BOOK_QUERY_CONTAINS, text),
                         e_book_query_field_test(E_CONTACT_GIVEN_NAME, E_BOOK_QUERY_CONTAINS, text),
                         e_book_query_field_test(E_CONTACT_FAMILY_NAME, E_BOOK_QUERY_CONTAINS, text),
                         e_book_query_field_test(E_CONTACT_NICKNAME, E_BOOK_QUERY_CONTAINS, text)});
      break;
    case ContactFilter::Kind::emailContains:
      selection = e_book_query_field_test(E_CONTACT_EMAIL, E_BOOK_QUERY_CONTAINS, text);
      break;
    case ContactFilter::Kind::phoneMatches:
      return phoneQuery(filter.text, phoneRegion);
    case ContactFilter::Kind::uids: {
      if (filter.uids.empty()) return std::nullopt;
      std::vector<EBookQuery*> tests;
      tests.reserve(filter.uids.size());
      for (const auto& uid : filter.uids) {
        tests.push_back(e_book_query_field_test(E_CONTACT_UID, E_BOOK_QUERY_IS, uid.c_str()));
      }
      selection = anyOf(std::move(tests));
      break;
    }
  }
  OwnedQuery query(nullptr);
  if (filter.kind == ContactFilter::Kind::lists) {
    query.query = selection;
  } else {
    EBookQuery* notList = isNoList();
    if (selection == nullptr) {
      query.query = notList;
    } else {
      EBookQuery* both[] = {notList, selection};
      query.query = e_book_query_and(2, both, TRUE);
    }
  }
  return written(query.query);
}

}  // namespace platform::eds
