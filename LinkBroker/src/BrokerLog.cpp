/*
 * Writes log lines to the journal or standard error, choosing anew for each line, and shortens
 * session tokens to a digest fit for such lines.
 */
#include "LinkBroker/BrokerLog.hpp"

#include <systemd/sd-journal.h>
#include <unistd.h>

#include <openssl/sha.h>

#include <cstdio>
#include <string>

namespace tovel::linkbroker {

namespace {

constexpr const char* brokerJournalSocket = "/run/systemd/journal/socket";

void writeBrokerLine(std::string_view line) {
  if (::access(brokerJournalSocket, W_OK) == 0) {
    const std::string message = "MESSAGE=" + std::string(line);
    // The lengths are byte counts without the terminating null, 10 and 28 for the two literals,
    // and must change with their text.
    struct iovec fields[3] = {
        {const_cast<char*>(message.data()), message.size()},
        {const_cast<char*>("PRIORITY=5"), 10},
        {const_cast<char*>("SYSLOG_IDENTIFIER=LinkBroker"), 28},
    };
    // A failed send falls through, so the line still goes to standard error.
    if (sd_journal_sendv(fields, 3) >= 0) return;
  }
  std::string text(line);
  text += '\n';
  (void)std::fwrite(text.data(), 1, text.size(), stderr);
  (void)std::fflush(stderr);
}

}  // namespace

BrokerLogSink systemLogSink() { return writeBrokerLine; }

std::string tokenDigest(std::string_view token) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), digest);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  // Four bytes give eight digits, high half first: 0xa7 becomes "a7".
  for (int i = 0; i < 4; ++i) {
    out += digits[digest[i] >> 4];
    out += digits[digest[i] & 15];
  }
  return out;
}

}  // namespace tovel::linkbroker
