#pragma once
// Contacts as vCards and back: one mapping table between the fields of a
// `Contact` and the properties of a card. Standard properties where vCard
// has them (N, FN, NICKNAME, ORG, TITLE, EMAIL, TEL, BDAY, ADR, URL, PHOTO),
// the address-book service's own where it has them (X-EVOLUTION-ANNIVERSARY,
// X-EVOLUTION-SPOUSE, ...), and X-TOVEL- properties for the rest. Every
// field survives a write and a read.
//
//   name parts            N (family;given;middle;prefix;suffix), FN the full name
//   previous family name  X-TOVEL-PREVIOUS-FAMILY-NAME
//   phonetic names        X-TOVEL-PHONETIC-{GIVEN,MIDDLE,FAMILY,ORGANIZATION}-NAME
//   nickname, job title   NICKNAME, TITLE
//   organization, dept.   ORG (organization;department; further units kept)
//   e-mail, phone         EMAIL, TEL
//   birthday              BDAY
//   non-Gregorian one     X-TOVEL-NON-GREGORIAN-BIRTHDAY
//   dates                 X-EVOLUTION-ANNIVERSARY (first "anniversary"), else X-TOVEL-DATE
//   postal addresses      ADR (;;street;city;state;postal code;country) with grouped
//                         X-TOVEL-SUB-LOCALITY, -SUB-ADMINISTRATIVE-AREA, -ISO-COUNTRY-CODE
//   web addresses         X-EVOLUTION-BLOG-URL (first "blog"), else URL
//   relations             X-EVOLUTION-SPOUSE, -MANAGER, -ASSISTANT (first of each
//                         label), else X-TOVEL-RELATION
//   social profiles       X-TOVEL-SOCIAL-PROFILE (url;username;user id;service)
//   instant messages      X-AIM, X-JABBER, X-SKYPE, ... for their services (exact
//                         names: "AIM", "Jabber", "Skype", ...), else
//                         X-TOVEL-INSTANT-MESSAGE (username;service); IMPP is read
//   contact type          X-TOVEL-CONTACT-TYPE ("organization" or a number; none
//                         for a person); a 4.0 KIND is read
//   image                 PHOTO, inline base64 with TYPE ("jpeg", "png", ...)
//
//   VCard card = vCardFromContact(contact, nullptr);          // a new card
//   VCard updated = vCardFromContact(changed, stored.get());  // an update
//   Contact back = contactFromVCard(card, nullptr);
//
// Labels: the raw label of an entry is its custom label (a grouped
// X-ABLABEL), else its TYPE values lower-cased and joined by "," without
// "pref" and "internet" ("home", "cell", "work,fax"), else nothing. Written
// back as the exact inverse: TYPE only when that rule reads it back
// unchanged, any other text (an upper-case word, "pref", the empty text) as
// an X-ABLABEL.
//
// Dates: "YYYY-MM-DD", with an X-TOVEL-CALENDAR parameter when the date
// names its calendar. The address-book service reads only whole dates, so a
// day of a month without a year is written in the year 1604 with
// X-TOVEL-OMIT-YEAR=1604 (it sees the right day; we read no year back); the
// reader also takes "YYYYMMDD", "--MMDD", "--MM-DD", "---DD", "YYYY-MM" and
// "YYYY".
//
// Contact lists (the address book's groups) are cards too, in the
// address-book service's own form (X-EVOLUTION-LIST:TRUE, the name in FN,
// one EMAIL with X-EVOLUTION-DEST-CONTACT-UID per member); `isContactList`,
// `contactListContent` and `vCardFromContactList` read and write them.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Contacts/ContactTypes.hpp"
#include "Platform/Contacts/VCard.hpp"
#include "Platform/Values/Data.hpp"

namespace platform::contacts {

/// Reads the bytes of a photo a card names by URI; nothing when it may not
/// or cannot be read. Never fetches anything from the network.
using PhotoURIReader = std::function<std::optional<Data>(std::string_view uri)>;

/// The contact `card` describes, every field filled (`fetchedKeys` all);
/// the identifier is left empty (the store makes it from the book and UID).
/// An inline PHOTO gives the image; a PHOTO URI gives one only through
/// `readPhotoURI` (none without it, though `imageDataAvailable` still says
/// the card has one when the reader finds it). A malformed value of one
/// property leaves that field empty; nothing throws.
Contact contactFromVCard(const VCard& card, const PhotoURIReader& readPhotoURI);

/// `contact` as a card. Without `stored`, a new card of the contact's
/// fields. With it, `stored` with the properties of each field whose value
/// differs from what `stored` reads as replaced by the contact's, and every
/// other property and parameter kept as it was (the UID too). Only the
/// fields of the keys the contact was fetched with count; the others keep
/// what `stored` holds. A list entry that a stored property already reads
/// as keeps that property (its other parameters and group too). The image
/// is written inline as base64 with its TYPE; `readPhotoURI` reads a stored
/// PHOTO URI to tell whether the contact's image is still that one (pass
/// the reader the contact was read with: without it, a stored photo file is
/// replaced by the same bytes inline). An image longer than
/// `maximumStoredImageBytes` (a read cut short) is never written.
VCard vCardFromContact(const Contact& contact, const VCard* stored, const PhotoURIReader& readPhotoURI = {});

/// Whether `card` is a contact list (X-EVOLUTION-LIST:TRUE).
bool isContactList(const VCard& card);

/// A contact list's name (its FN) and the UIDs of its members, in order.
struct ContactListContent {
  std::string name;
  std::vector<std::string> memberUids;
};
ContactListContent contactListContent(const VCard& card);

/// The text mail programs show for a list member and send to, as the
/// address-book service writes it: "Full Name <first address>" (the
/// organization standing in for a missing name; "Name <>" without an
/// address), the bare address without a name.
std::string contactListMemberText(const Contact& member);

/// `stored` (or a new list when null) with its name and members set to
/// `content`; every other property kept. A member that stays keeps its
/// entry as stored; a new member's entry holds what `memberText` gives for
/// its UID (`contactListMemberText` of the member), or no text without it.
VCard vCardFromContactList(const ContactListContent& content, const VCard* stored,
                           const std::function<std::string(std::string_view uid)>& memberText = {});

}  // namespace platform::contacts
