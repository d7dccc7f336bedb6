/*
 * Keeps an in-memory registry that lets a controller process and its peer sessions find each other
 * through tokens. A verified controller obtains a token from createBootstrap and a peer spends it
 * in registerSession, or a peer gets a token of its own from registerSelfSession; afterwards
 * resolveSession and resolveController hand out the other side's endpoint. Requests arrive as JSON
 * text and are parsed, and signatures checked, before lock_ is taken; lock_ guards the record
 * maps, their expiry indexes and the single controller slot. Expired records go when a later token
 * request calls pruneExpired, while removeEntries drops what a closed connection owned.
 */
#include "LinkBroker/BrokerService.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <random>
#include <variant>
#include <vector>

#include <boost/json/value.hpp>

#include "BrokerTexts.hpp"
#include "LinkBroker/LinkBrokerProtocol.hpp"
#include "Platform/Foundation/JSONSerialization.hpp"

namespace tovel::linkbroker {

namespace {

using Request = std::variant<boost::json::object, std::string>;

// The request object, or the text of the failure: the JSON reader's
// description for a text that is no JSON (or a bare scalar), the payload
// text for an array.
Request parseBrokerRequest(std::string_view text) {
  boost::json::value value;
  try {
    value = platform::JSONSerialization::jsonObject(text);
  } catch (const platform::JSONSerializationError& error) {
    return error.localizedDescription();
  }
  if (!value.is_object()) return std::string(texts::notAnObject);
  // as_object gives a reference into the local value, so the move takes the members out instead of
  // copying them.
  return std::move(value.as_object());
}

// An absent value together with a text marks a refusal; the template argument must be named, since
// the text alone cannot tell the compiler the reply type.
template <class Value>
BrokerReply<Value> brokerFailure(std::string text) {
  return {std::nullopt, std::move(text)};
}

// Boolean replies carry false beside the text, unlike brokerFailure, which leaves the value
// absent.
BrokerReply<bool> booleanFailure(std::string text) { return {false, std::move(text)}; }

// Decodes one UTF-8 sequence at `index` (the JSON reader let only valid
// UTF-8 through) and advances past it.
char32_t nextCodePoint(std::string_view text, std::size_t& index) {
  const auto lead = static_cast<unsigned char>(text[index]);
  // The lead byte alone gives the length: 0xC2 is below 0xE0, so two bytes. For C2 A0 the lead
  // keeps 0x02, and (0x02 << 6) | 0x20 makes 0xA0, the no-break space.
  std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // Keeps a sequence cut off at the end of the text from being read past it. As index is below the
  // size on entry, at least one byte is consumed and the caller's loop moves on.
  if (index + length > text.size()) length = text.size() - index;
  char32_t value = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
  for (std::size_t i = 1; i < length; ++i) {
    value = (value << 6) | (static_cast<unsigned char>(text[index + i]) & 0x3F);
  }
  index += length;
  return value;
}

// White space and line breaks as Unicode names them.
bool isWhiteSpaceOrNewline(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Empty text counts as blank, because the loop then finds nothing to object to.
bool isBlankText(std::string_view text) {
  std::size_t index = 0;
  while (index < text.size()) {
    if (!isWhiteSpaceOrNewline(nextCodePoint(text, index))) return false;
  }
  return true;
}

// A non-empty string member, untrimmed.
std::optional<std::string> nonEmptyString(const boost::json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  // A missing key, a value of another type and an empty string all count as not given, so callers
  // cannot tell them apart.
  if (!value || !value->is_string() || value->as_string().empty()) return std::nullopt;
  return std::string(value->as_string());
}

// Turns each three bytes into four characters of the URL alphabet and writes no "=" for a shorter
// tail. The 32 bytes of a session token become 43 characters: ten full groups give 40, and the
// last two bytes give 3.
std::string base64URLWithoutPadding(std::span<const std::uint8_t> bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // Rounds up to the exact output length: 32 bytes give 130 / 3 = 43, one byte gives 6 / 3 = 2.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  // One left-over byte needs two characters for its 8 bits, two bytes need three for their 16; the
  // unused low bits stay zero.
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) n |= std::uint32_t{bytes[i + 1]} << 8;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    if (rest == 2) out += alphabet[(n >> 6) & 63];
  }
  return out;
}

// A random (version 4) UUID's upper-case hexadecimal digits without "-".
std::string randomUUIDHex() {
  std::array<std::uint8_t, 16> bytes{};
  std::random_device device;
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const auto word = static_cast<std::uint32_t>(device());
    // Splits each 32-bit word into four bytes, lowest first, so four draws fill the sixteen bytes.
    for (std::size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
  }
  // These two masks set the version and variant bits, which makes the 13th digit a 4 and the 17th
  // one of 8, 9, A or B. The other 122 bits stay random.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const std::uint8_t byte : bytes) {
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out;
}

// Fills the whole span or returns false. On false the span may be partly written, so the caller
// must not use it.
bool fillFromGetrandom(std::span<std::uint8_t> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may deliver fewer bytes than asked for, so each turn asks only for the rest,
    // behind what is already filled.
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      // A signal that interrupts the call is no failure; the same request is simply made again.
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

// Builds the refusal for a name that is not the signer's own; a peer without a signing identifier
// is shown as "unknown".
std::string registrantMismatch(std::string_view prefix, const PeerSigningInfo& info, std::string_view claimed) {
  std::string text(prefix);
  text += info.identifier ? std::string_view(*info.identifier) : texts::unknown;
  text += texts::claimedInfix;
  text += claimed;
  return text;
}

std::string logLine(std::string_view text) {
  std::string line(texts::logPrefix);
  line += text;
  return line;
}

}  // namespace

// Returns the token exactly as sent: blank text is refused, but surrounding white space is kept
// and takes part in the map look-up.
std::optional<std::string> sessionTokenIn(const boost::json::object& request) {
  const auto* value = request.if_contains(kSessionTokenKey);
  if (!value || !value->is_string()) return std::nullopt;
  const std::string_view token = value->as_string();
  if (isBlankText(token)) return std::nullopt;
  return std::string(token);
}

// Compares only the selector keys that hold a string; each of them must be present in the metadata
// with the same text. Keys outside kSelectorKeys have no influence.
bool selectorMatches(const boost::json::object& selector, const boost::json::object& metadata) {
  bool anyPresent = false;
  for (const std::string_view key : kSelectorKeys) {
    const auto* wanted = selector.if_contains(key);
    // A selector value that is not a string counts as absent, so it neither blocks a match nor
    // helps one.
    if (!wanted || !wanted->is_string()) continue;
    anyPresent = true;
    const auto* held = metadata.if_contains(key);
    if (!held || !held->is_string() || held->as_string() != wanted->as_string()) return false;
  }
  // A selector that names none of the keys matches nothing, rather than every session.
  return anyPresent;
}

std::string iso8601(std::chrono::system_clock::time_point time) {
  // floor rounds towards the past also before 1970, where a plain cast would round up: half a
  // second before the epoch becomes -1, thus 23:59:59 of the day before.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
  const auto whole = static_cast<std::time_t>(seconds);
  std::tm parts{};
  ::gmtime_r(&whole, &parts);
  // Six numbers of at most 11 characters, six separators and the end mark need 73 bytes, so no int
  // value can be cut off.
  char buffer[80];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return buffer;
}

// Fills in the system clock and getrandom where the options leave them empty, so later code calls
// both without a check. The log sink may stay empty; log() tests for it.
BrokerService::BrokerService(std::shared_ptr<const PeerSignatureReader> reader, BrokerServiceOptions options)
    : reader_(std::move(reader)), options_(std::move(options)) {
  if (!options_.clock) options_.clock = [] { return std::chrono::system_clock::now(); };
  if (!options_.random) options_.random = fillFromGetrandom;
}

BrokerService::TimePoint BrokerService::now() const { return options_.clock(); }

void BrokerService::log(std::string_view line) const {
  if (options_.log) options_.log(logLine(line));
}

// Uses 32 random bytes as a 43-character token. When the random source reports failure, the 32
// hexadecimal digits of a random UUID take its place, so token length is not fixed.
std::string BrokerService::makeSessionToken() const {
  std::array<std::uint8_t, 32> bytes{};
  if (options_.random(bytes)) return base64URLWithoutPadding(bytes);
  return randomUUIDHex();
}

// Drops what has expired at `now`; the caller must hold lock_. The indexes are ordered by time, so
// each loop looks only at the front and stops at the first entry still valid. An entry whose
// expiry equals `now` is already expired.
void BrokerService::pruneExpired(TimePoint now) {
  while (!bootstrapExpiries_.empty() && bootstrapExpiries_.begin()->first <= now) {
    const auto entry = bootstraps_.find(bootstrapExpiries_.begin()->second);
    if (entry != bootstraps_.end()) {
      eraseBootstrap(entry);
    } else {
      // An index entry without a record is removed directly; left in place, it would stay at the
      // front and the loop would never end.
      bootstrapExpiries_.erase(bootstrapExpiries_.begin());
    }
  }
  while (!sessionExpiries_.empty() && sessionExpiries_.begin()->first <= now) {
    const auto entry = sessions_.find(sessionExpiries_.begin()->second);
    if (entry != sessions_.end()) {
      eraseSession(entry);
    } else {
      sessionExpiries_.erase(sessionExpiries_.begin());
    }
  }
}

void BrokerService::eraseBootstrap(std::unordered_map<std::string, BootstrapRecord>::iterator entry) {
  // The index key is rebuilt from the record, so this must come before the record is erased, and
  // expiresAt must still be the time the index was given.
  bootstrapExpiries_.erase({entry->second.expiresAt, entry->first});
  bootstraps_.erase(entry);
}

// Removes a session from all three places that know it: the expiry index, its connection's token
// set and the map. The caller must hold lock_, and the iterator is invalid afterwards.
void BrokerService::eraseSession(std::unordered_map<std::string, SessionRecord>::iterator entry) {
  sessionExpiries_.erase({entry->second.expiresAt, entry->first});
  const auto owned = sessionsByConnection_.find(entry->second.connection.get());
  if (owned != sessionsByConnection_.end()) {
    owned->second.erase(entry->first);
    // The key is the bare address of a connection, so an emptied set is not left behind for a
    // later connection object at the same address.
    if (owned->second.empty()) sessionsByConnection_.erase(owned);
  }
  // Comes last, because the steps above still read the token and the connection from this entry.
  sessions_.erase(entry);
}

// Enters a session in the map and both indexes; the caller must hold lock_. It is the counterpart
// of eraseSession, and the three must change together.
void BrokerService::storeSession(const std::string& token, SessionRecord record) {
  // emplace does not replace a record already there, so an old session under the same token goes
  // first, along with its index entries.
  if (const auto existing = sessions_.find(token); existing != sessions_.end()) eraseSession(existing);
  sessionExpiries_.emplace(record.expiresAt, token);
  // Reads the connection before the record is moved into the map on the next line; the set is
  // created on a connection's first session.
  sessionsByConnection_[record.connection.get()].insert(token);
  sessions_.emplace(token, std::move(record));
}

// Stores the request object as the selector that a later registerSession must match, and replies
// with the new token and its expiry as JSON. Only a peer that passes verifyController gets this
// far, and its request is not even parsed before that.
BrokerReply<std::string> BrokerService::createBootstrap(const BrokerConnectionRef& caller, std::string_view request) {
  if (!caller) return brokerFailure<std::string>(std::string(texts::noConnectionBootstrap));
  ControllerIdentity controller;
  try {
    controller = verifyController(*reader_, *caller);
  } catch (const std::runtime_error& error) {
    return brokerFailure<std::string>(error.what());
  }
  Request parsed = parseBrokerRequest(request);
  if (auto* failure = std::get_if<std::string>(&parsed)) return brokerFailure<std::string>(std::move(*failure));
  auto& selector = std::get<boost::json::object>(parsed);

  std::string token = makeSessionToken();
  const TimePoint created = now();
  const TimePoint expiresAt = created + kBootstrapLifetime;
  {
    std::lock_guard guard(lock_);
    // Uses the same time the expiry was reckoned from, so the check and the new record agree on
    // the present.
    pruneExpired(created);
    // Should the token already exist, the old record and its index entry go first, since emplace
    // would keep the old one.
    if (const auto existing = bootstraps_.find(token); existing != bootstraps_.end()) eraseBootstrap(existing);
    bootstrapExpiries_.emplace(expiresAt, token);
    bootstraps_.emplace(token, BootstrapRecord{expiresAt, std::move(selector), token});
  }
  // Logging happens after the guard's scope has ended, so a slow sink does not hold up other
  // requests.
  log("Created bootstrap for " + controller.bundleIdentifier + " (pid=" +
      std::to_string(controller.processIdentifier) + ")");

  boost::json::object reply;
  reply[kSessionTokenKey] = token;
  reply[kExpiresAtKey] = iso8601(expiresAt);
  try {
    return {platform::JSONSerialization::string(reply), std::nullopt};
  } catch (const platform::JSONSerializationError& error) {
    return brokerFailure<std::string>(error.localizedDescription());
  } catch (const std::exception&) {
    return brokerFailure<std::string>(std::string(texts::replyNotJSON));
  }
}

// Puts the verified caller into the one controller slot, replacing whichever controller was there.
// The connection is kept with it so that removeEntries can tell whose entry it is.
BrokerReply<bool> BrokerService::registerController(const BrokerConnectionRef& caller, ListenerEndpoint endpoint) {
  if (!caller) return booleanFailure(std::string(texts::noConnectionController));
  ControllerIdentity controller;
  try {
    controller = verifyController(*reader_, *caller);
  } catch (const std::runtime_error& error) {
    return booleanFailure(error.what());
  }
  // Built before the record is stored, because `controller` is moved from there.
  const std::string line = "Registered controller endpoint for " + controller.bundleIdentifier +
                           " (pid=" + std::to_string(controller.processIdentifier) + ")";
  {
    std::lock_guard guard(lock_);
    controller_ = ControllerRecord{caller, std::move(controller), std::move(endpoint)};
  }
  log(line);
  return {true, std::nullopt};
}

// Turns a bootstrap into a session: the token must name a live bootstrap, and the metadata must
// match its selector. The reply is the same token, which from then on names the session.
BrokerReply<std::string> BrokerService::registerSession(const BrokerConnectionRef& caller, std::string_view request,
                                                        ListenerEndpoint endpoint) {
  if (!caller) return brokerFailure<std::string>(std::string(texts::noConnectionSession));
  Request parsed = parseBrokerRequest(request);
  if (auto* failure = std::get_if<std::string>(&parsed)) return brokerFailure<std::string>(std::move(*failure));
  auto& metadata = std::get<boost::json::object>(parsed);
  // This is a copy, so it remains usable after the metadata has been moved into the session
  // record.
  const auto token = sessionTokenIn(metadata);
  if (!token) return brokerFailure<std::string>(std::string(texts::sessionMissingToken));

  // Every registrant is validated, and the identities it names (the one it
  // expects to be signed as, the one its metadata announces) must be its own;
  // else any holder of a bootstrap token could register under any name.
  PeerSigningInfo signer;
  try {
    signer = reader_->peerSigningInfo(*caller, PeerValidation::standard);
  } catch (const CrossAppPeerIdentityError& error) {
    return brokerFailure<std::string>(error.what());
  }
  for (const std::string_view key : {kExpectedBundleIdentifierKey, kBundleIdentifierKey}) {
    const auto claimed = nonEmptyString(metadata, key);
    // A claim that is absent or empty is passed over. A signer without an identifier differs from
    // any claim, so it is refused as soon as it makes one.
    if (claimed && signer.identifier != *claimed) {
      return brokerFailure<std::string>(registrantMismatch(texts::registrantPrefix, signer, *claimed));
    }
  }

  const TimePoint registered = now();
  {
    // Look-up, match, storing and erasing share one lock, so two peers with the same token cannot
    // both register with it.
    std::lock_guard guard(lock_);
    pruneExpired(registered);
    const auto bootstrap = bootstraps_.find(*token);
    if (bootstrap == bootstraps_.end()) return brokerFailure<std::string>(std::string(texts::bootstrapNotFound));
    // A mismatch leaves the bootstrap in place, so the token can still be used with fitting
    // metadata until it expires.
    if (!selectorMatches(bootstrap->second.selector, metadata)) {
      return brokerFailure<std::string>(std::string(texts::selectorMismatch));
    }
    storeSession(*token, SessionRecord{caller, std::move(endpoint), std::move(metadata),
                                       registered + kBootstrapSessionLifetime});
    // The bootstrap is used up only after the session has been stored; a second registration with
    // this token then finds none.
    eraseBootstrap(bootstrap);
  }
  // The log gets a digest, since the token itself is what the look-ups accept.
  log("Registered session for token " + tokenDigest(*token));
  return {*token, std::nullopt};
}

// Registers a session without a bootstrap. The caller must announce a bundle identifier equal to
// its signing identifier, and the reply is a token made here.
BrokerReply<std::string> BrokerService::registerSelfSession(const BrokerConnectionRef& caller,
                                                            std::string_view request, ListenerEndpoint endpoint) {
  if (!caller) return brokerFailure<std::string>(std::string(texts::noConnectionSelfSession));
  Request parsed = parseBrokerRequest(request);
  if (auto* failure = std::get_if<std::string>(&parsed)) return brokerFailure<std::string>(std::move(*failure));
  auto& metadata = std::get<boost::json::object>(parsed);
  const auto claimed = nonEmptyString(metadata, kBundleIdentifierKey);
  if (!claimed) return brokerFailure<std::string>(std::string(texts::selfSessionMissingBundle));
  PeerSigningInfo signer;
  try {
    signer = reader_->peerSigningInfo(*caller, PeerValidation::standard);
  } catch (const CrossAppPeerIdentityError& error) {
    return brokerFailure<std::string>(error.what());
  }
  if (signer.identifier != *claimed) {
    return brokerFailure<std::string>(registrantMismatch(texts::selfRegistrantPrefix, signer, *claimed));
  }

  std::string token = makeSessionToken();
  // Overwrites any token the caller sent, so the stored metadata carries the one the session is
  // filed under.
  metadata[kSessionTokenKey] = token;
  const TimePoint registered = now();
  {
    std::lock_guard guard(lock_);
    pruneExpired(registered);
    storeSession(token, SessionRecord{caller, std::move(endpoint), std::move(metadata),
                                      registered + kSelfSessionLifetime});
  }
  log("Registered self session for " + *claimed);
  return {std::move(token), std::nullopt};
}

// Ends a session only for the connection that registered it. An unknown, expired or foreign token
// gives false without an error text, so the caller cannot tell these cases apart.
BrokerReply<bool> BrokerService::unregisterSession(const BrokerConnectionRef& caller, std::string_view request) {
  if (!caller) return booleanFailure(std::string(texts::noConnectionUnregister));
  Request parsed = parseBrokerRequest(request);
  if (auto* failure = std::get_if<std::string>(&parsed)) return booleanFailure(std::move(*failure));
  const auto token = sessionTokenIn(std::get<boost::json::object>(parsed));
  if (!token) return booleanFailure(std::string(texts::unregisterMissingToken));
  bool removed = false;
  {
    std::lock_guard guard(lock_);
    pruneExpired(now());
    const auto session = sessions_.find(*token);
    if (session != sessions_.end() && session->second.connection == caller) {
      eraseSession(session);
      removed = true;
    }
  }
  return {removed, std::nullopt};
}

// Gives a registered peer the controller's endpoint. The caller's signature is not read again; it
// must be the very connection that registered the session.
BrokerReply<ListenerEndpoint> BrokerService::resolveController(const BrokerConnectionRef& caller,
                                                               std::string_view request) {
  using Reply = BrokerReply<ListenerEndpoint>;
  if (!caller) return brokerFailure<ListenerEndpoint>(std::string(texts::noConnectionResolveController));
  Request parsed = parseBrokerRequest(request);
  if (auto* failure = std::get_if<std::string>(&parsed)) return brokerFailure<ListenerEndpoint>(std::move(*failure));
  const auto token = sessionTokenIn(std::get<boost::json::object>(parsed));
  if (!token) return brokerFailure<ListenerEndpoint>(std::string(texts::resolveControllerMissingToken));
  // Held until the return, so the endpoint is copied into the reply before another thread can
  // replace or clear controller_.
  std::lock_guard guard(lock_);
  pruneExpired(now());
  const auto session = sessions_.find(*token);
  if (session == sessions_.end()) return brokerFailure<ListenerEndpoint>(std::string(texts::noSessionForController));
  if (session->second.connection != caller) {
    return brokerFailure<ListenerEndpoint>(std::string(texts::untrustedTarget));
  }
  if (!controller_) return brokerFailure<ListenerEndpoint>(std::string(texts::noController));
  return Reply{controller_->endpoint, std::nullopt};
}

// Gives a verified controller the endpoint of the session its token names, and sets that session's
// expiry anew. An expected bundle identifier in the request is optional and narrows the match.
BrokerReply<ListenerEndpoint> BrokerService::resolveSession(const BrokerConnectionRef& caller,
                                                            std::string_view request) {
  using Reply = BrokerReply<ListenerEndpoint>;
  if (!caller) return brokerFailure<ListenerEndpoint>(std::string(texts::noConnectionResolveSession));
  try {
    (void)verifyController(*reader_, *caller);
  } catch (const std::runtime_error& error) {
    return brokerFailure<ListenerEndpoint>(error.what());
  }
  Request parsed = parseBrokerRequest(request);
  if (auto* failure = std::get_if<std::string>(&parsed)) return brokerFailure<ListenerEndpoint>(std::move(*failure));
  const auto& selector = std::get<boost::json::object>(parsed);
  const auto token = sessionTokenIn(selector);
  if (!token) return brokerFailure<ListenerEndpoint>(std::string(texts::resolveSessionMissingToken));
  const auto expected = nonEmptyString(selector, kExpectedBundleIdentifierKey);

  std::lock_guard guard(lock_);
  const TimePoint resolved = now();
  pruneExpired(resolved);
  const auto session = sessions_.find(*token);
  if (session == sessions_.end()) return brokerFailure<ListenerEndpoint>(std::string(texts::noSession));
  if (expected) {
    // Compares with what the session announced at registration. Metadata without such a string
    // fails an expectation and is reported as "unknown".
    const auto* identity = session->second.metadata.if_contains(kBundleIdentifierKey);
    const bool isString = identity && identity->is_string();
    if (!isString || identity->as_string() != *expected) {
      std::string text(texts::identityPrefix);
      text += isString ? std::string_view(identity->as_string()) : texts::unknown;
      text += texts::expectedRecipientInfix;
      text += *expected;
      return brokerFailure<ListenerEndpoint>(std::move(text));
    }
  }
  SessionRecord& record = session->second;
  // The index is ordered by expiry, so the entry under the old time must go before expiresAt
  // changes; otherwise it could no longer be found. The new expiry counts from now, whatever time
  // was left.
  sessionExpiries_.erase({record.expiresAt, *token});
  record.expiresAt = resolved + kResolvedSessionLifetime;
  sessionExpiries_.emplace(record.expiresAt, *token);
  return Reply{record.endpoint, std::nullopt};
}

// To be called when a connection closes; clears the controller slot and the sessions that belong
// to it. Bootstraps are not tied to a connection and stay until used or expired.
void BrokerService::removeEntries(const BrokerConnection& connection) {
  std::vector<std::string> removed;
  bool controllerCleared = false;
  {
    std::lock_guard guard(lock_);
    // Compares the connection, so the late end of an old controller does not clear a newer one
    // that has taken the slot.
    if (controller_ && controller_->connection.get() == &connection) {
      controller_.reset();
      controllerCleared = true;
    }
    if (const auto owned = sessionsByConnection_.find(&connection); owned != sessionsByConnection_.end()) {
      // The tokens are copied first, because eraseSession removes them from this very set and
      // finally drops the set itself.
      removed.assign(owned->second.begin(), owned->second.end());
      for (const std::string& token : removed) {
        if (const auto entry = sessions_.find(token); entry != sessions_.end()) eraseSession(entry);
      }
    }
  }
  // Spares the digests when nobody listens; the logging runs outside the lock.
  if (!options_.log) return;
  for (const std::string& token : removed) log("Removed disconnected session " + tokenDigest(token));
  if (controllerCleared) log("Removed disconnected controller endpoint");
}

// Counts without pruning, so records that have expired since the last prune are still included.
BrokerService::Counts BrokerService::counts() const {
  std::lock_guard guard(lock_);
  return {bootstraps_.size(), sessions_.size(), controller_.has_value()};
}

}  // namespace tovel::linkbroker
