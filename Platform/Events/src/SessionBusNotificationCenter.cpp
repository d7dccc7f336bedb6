/*
 * Carries notifications between processes of one user over Unix sockets in a shared folder. An
 * observer listens on its own socket, whose file name tells which notifications it wants; a post
 * lists the folder, picks the matching files and sends its JSON message over a new connection to
 * each. A receiving thread in each center accepts the connections, checks the sender's user,
 * decodes and filters the message and offers it to the observer table. Other threads add and
 * remove sockets under a mutex and wake that thread through an eventfd.
 */
#include "Platform/Events/SessionBusNotificationCenter.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/json.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DistributedObserverTable.hpp"
#include "Platform/Logging/UnifiedLog.hpp"
#include "Platform/PrivateRuntimeFolder.hpp"
#include "Platform/ProcessIdentity.hpp"
#include "Platform/Values/Error.hpp"

namespace platform {
namespace sessionbus {
namespace {

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

/// How long an accepted connection may take to hand over its message.
constexpr auto messagePatience = std::chrono::seconds(2);

const Logger& busLog() {
  static const Logger logger("tovel.platform.events", "session-bus");
  return logger;
}

// The GNU strerror_r returns the text, which need not lie in the buffer, so the returned pointer
// is what gets copied into the result.
std::string errnoText(int code) {
  char buffer[256];
  return ::strerror_r(code, buffer, sizeof buffer);
}

/// The part of a socket's file name that tells what it observes: "any", or
/// "n" and the FNV-1a digest of the name in hexadecimal. Two names with one
/// digest only cost a message the receiver filters out.
std::string observedKey(const std::optional<NotificationName>& name) {
  // An observer without a name wants every notification, so a post looks for "any" beside its own
  // key.
  if (!name) return "any";
  // Posters and observers in different processes must arrive at the same key, so a change to the
  // hash or its format cuts off processes that still use the old one. The multiplication wraps at
  // 64 bits, as the digest requires.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const unsigned char c : name->rawValue) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  char text[20];
  std::snprintf(text, sizeof text, "n%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// Shared by all centers in the process: the process number alone would not keep their socket names
// apart.
std::atomic<std::uint64_t> socketSequence{0};

// The zero padding makes text order agree with number order, which socketOrder relies on:
// 000000000009 sorts before 000000000010, while a bare 10 would sort before 9.
std::string socketFileName(const std::string& key, std::uint64_t sequence) {
  char text[80];
  std::snprintf(text, sizeof text, "%s.%d.%012llu.sock", key.c_str(), static_cast<int>(::getpid()),
                static_cast<unsigned long long>(sequence));
  return text;
}

/// Where a socket is made before it listens: no post looks at this name.
std::string unreadySocketFileName(std::uint64_t sequence) {
  // Lacking the ".sock" ending is what keeps the name out of a post's search.
  char text[80];
  std::snprintf(text, sizeof text, "unready.%d.%012llu", static_cast<int>(::getpid()),
                static_cast<unsigned long long>(sequence));
  return text;
}

// The path and its closing zero must fit in sun_path, which has 108 bytes on Linux, so 107
// characters are the most. A longer path is refused, since a shortened one would name another
// file.
bool fillAddress(const std::filesystem::path& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  return true;
}

// User info as JSON.

std::optional<json::value> encodeValue(const std::any& value);

// An entry whose type cannot be encoded is left out; the others still go.
json::object encodeUserInfo(const UserInfo& userInfo) {
  json::object object;
  for (const auto& [key, value] : userInfo) {
    if (auto encoded = encodeValue(value)) object[key] = std::move(*encoded);
  }
  return object;
}

// any_cast matches the exact type only, so each integer type needs its own try. Signed and
// unsigned values go to separate 64-bit kinds to keep their full range.
template <class T>
bool encodeInteger(const std::any& value, std::optional<json::value>& out) {
  if (const auto* number = std::any_cast<T>(&value)) {
    if constexpr (std::is_signed_v<T>) {
      out = json::value(static_cast<std::int64_t>(*number));
    } else {
      out = json::value(static_cast<std::uint64_t>(*number));
    }
    return true;
  }
  return false;
}

// Gives nothing for a type not listed here, and the caller then leaves the value out. The match is
// exact: a std::string is encoded, a const char* is not.
std::optional<json::value> encodeValue(const std::any& value) {
  // An empty value is a null (as a null arrives).
  if (!value.has_value()) return json::value(nullptr);
  if (const auto* text = std::any_cast<std::string>(&value)) return json::value(*text);
  if (const auto* flag = std::any_cast<bool>(&value)) return json::value(*flag);
  if (const auto* number = std::any_cast<double>(&value)) return json::value(*number);
  if (const auto* number = std::any_cast<float>(&value)) return json::value(static_cast<double>(*number));
  std::optional<json::value> integer;
  if (encodeInteger<int>(value, integer) || encodeInteger<long>(value, integer) ||
      encodeInteger<long long>(value, integer) || encodeInteger<short>(value, integer) ||
      encodeInteger<unsigned>(value, integer) || encodeInteger<unsigned long>(value, integer) ||
      encodeInteger<unsigned long long>(value, integer) || encodeInteger<unsigned short>(value, integer)) {
    return integer;
  }
  if (const auto* texts = std::any_cast<std::vector<std::string>>(&value)) {
    json::array array;
    for (const auto& text : *texts) array.emplace_back(text);
    return json::value(std::move(array));
  }
  if (const auto* list = std::any_cast<UserInfoArray>(&value)) {
    json::array array;
    for (const auto& element : *list) {
      // Leaving out an element moves the later ones up: a list of 1, an unsupported value and 3
      // arrives as 1 and 3.
      if (auto encoded = encodeValue(element)) array.push_back(std::move(*encoded));
    }
    return json::value(std::move(array));
  }
  if (const auto* nested = std::any_cast<UserInfo>(&value)) return json::value(encodeUserInfo(*nested));
  return std::nullopt;
}

UserInfo decodeUserInfo(const json::object& object);

// Values may come back with another type than they were sent with. An int arrives as a 64-bit
// integer, a float as a double and a vector of strings as a UserInfoArray. An unsigned 5 arrives
// signed, because the parser uses the unsigned kind only for numbers too large for the signed one.
std::any decodeValue(const json::value& value) {
  switch (value.kind()) {
    case json::kind::string:
      return std::string(value.get_string());
    case json::kind::bool_:
      return value.get_bool();
    case json::kind::int64:
      return value.get_int64();
    case json::kind::uint64:
      return value.get_uint64();
    case json::kind::double_:
      return value.get_double();
    case json::kind::array: {
      UserInfoArray list;
      for (const auto& element : value.get_array()) list.push_back(decodeValue(element));
      return list;
    }
    case json::kind::object:
      return decodeUserInfo(value.get_object());
    case json::kind::null:
      break;
  }
  return {};
}

UserInfo decodeUserInfo(const json::object& object) {
  UserInfo userInfo;
  for (const auto& [key, value] : object) userInfo.set(std::string(key), decodeValue(value));
  return userInfo;
}

struct Message {
  NotificationName name;
  std::optional<std::string> object;
  std::optional<UserInfo> userInfo;
  bool deliverImmediately = false;
};

// Only a JSON object with a text name is required. The other fields count as absent when their
// type is wrong, so a number sent as "object" gives a message without an object.
std::optional<Message> decodeMessage(std::string_view text) {
  boost::system::error_code error;
  // With an error code to fill in, the parser reports bad text there instead of throwing.
  json::value parsed = json::parse(text, error);
  if (error || !parsed.is_object()) return std::nullopt;
  const auto& object = parsed.get_object();
  const auto* name = object.if_contains("name");
  if (name == nullptr || !name->is_string()) return std::nullopt;
  Message message;
  message.name = NotificationName(std::string(name->get_string()));
  if (const auto* sent = object.if_contains("object"); sent && sent->is_string()) {
    message.object = std::string(sent->get_string());
  }
  if (const auto* info = object.if_contains("userInfo"); info && info->is_object()) {
    message.userInfo = decodeUserInfo(info->get_object());
  }
  if (const auto* immediate = object.if_contains("immediate"); immediate && immediate->is_bool()) {
    message.deliverImmediately = immediate->get_bool();
  }
  return message;
}

/// How long a post waits for an observer whose queue of connections is full
/// to take one (an observer that is only busy soon does); one that did not
/// is given no more waits for `fullQueueMemory`, so that an observer that
/// hangs costs its posters little.
constexpr auto fullQueuePatience = std::chrono::milliseconds(100);
// Must be well above fullQueuePatience, or the memory would save posters nothing.
constexpr auto fullQueueMemory = std::chrono::seconds(5);

/// Sends `message` to the observer listening on `socketPath`: `gone` when no
/// one listens there any more, `full` when its queue of connections stayed
/// full until `deadline`.
enum class SendResult { sent, gone, full, failed };

// Opens a connection for this one message. Success means that the kernel took the message, not
// that the observer has read it.
SendResult sendTo(const std::filesystem::path& socketPath, const std::string& message, Clock::time_point deadline) {
  sockaddr_un address;
  if (!fillAddress(socketPath, address)) return SendResult::failed;
  int fd = -1;
  int code = 0;
  // The pauses run 500, 1000, 2000, 4000 and then 8000 microseconds, so a queue that clears soon
  // costs little delay. Every try uses a new socket.
  for (auto pause = std::chrono::microseconds(500);; pause = std::min(pause * 2, std::chrono::microseconds(8000))) {
    fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return SendResult::failed;
    // The message has to go out as one packet on a non-blocking socket, so the send buffer is
    // asked to hold all of it with some room to spare.
    const int bufferSize = static_cast<int>(message.size() + 4096);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof bufferSize);
    // A connection succeeds once it has a place in the observer's queue, before the observer
    // accepts it.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
    code = errno;
    ::close(fd);
    fd = -1;
    // A full queue refuses a non-blocking connection with EAGAIN.
    if (code != EAGAIN || Clock::now() >= deadline) break;
    // Cut to the time left, so that the wait does not run past the deadline.
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - Clock::now()));
  }
  if (fd < 0) {
    // Either the file remains but nothing listens on it, or the file itself has vanished since the
    // folder was listed.
    if (code == ECONNREFUSED || code == ENOENT) return SendResult::gone;
    if (code == EAGAIN) return SendResult::full;
    busLog().log(OSLogType::error, "Cannot reach the observer at " + socketPath.string() + ": " + errnoText(code));
    return SendResult::failed;
  }
  SendResult result = SendResult::sent;
  // A SOCK_SEQPACKET socket keeps message borders, so one send here answers to one recv in the
  // receiver, and the packet stays readable there after this end closes. MSG_NOSIGNAL turns a
  // closed peer into an error instead of a signal that could end the process.
  if (::send(fd, message.data(), message.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(message.size())) {
    busLog().log(OSLogType::error,
                 "Cannot send a notification to the observer at " + socketPath.string() + ": " + errnoText(errno));
    result = SendResult::failed;
  }
  ::close(fd);
  return result;
}

/// The order in which a post reaches sockets: by process, then in the
/// order each process made them (the file name after its key).
bool socketOrder(const std::filesystem::path& left, const std::filesystem::path& right) {
  // Both "any.42.000000000003.sock" and a named key with the same ending give
  // "42.000000000003.sock". Dropping the key lets the two kinds of observer in one process sort
  // together by age. Process numbers compare as text, which is enough to keep each process's
  // sockets together.
  const auto tail = [](const std::filesystem::path& path) {
    const std::string file = path.filename().string();
    const auto dot = file.find('.');
    return dot == std::string::npos ? file : file.substr(dot + 1);
  };
  return tail(left) < tail(right);
}

}  // namespace

using distributed::Delivery;
using distributed::Registration;

/// One observer's socket.
struct Listener {
  // A plain number that the Listener does not close itself: Bus::close does, or the receiving
  // thread once it is retired.
  int fd = -1;
  std::filesystem::path path;
  std::shared_ptr<Registration> registration;
};

/// A connection accepted from a listener whose message has not arrived yet.
struct PendingConnection {
  int fd = -1;
  std::shared_ptr<Registration> registration;
  // When this passes without a message, the connection is closed unread.
  Clock::time_point deadline;
};

}  // namespace sessionbus

using sessionbus::Listener;
using sessionbus::PendingConnection;
using distributed::Delivery;
using distributed::Registration;

// State shared by the calling threads and the receiving thread. `mutex` guards listeners and
// retired, and fullMutex guards lastFull. The folder and wake are set before the thread starts and
// only read while it runs, so they need no lock.
struct SessionBusNotificationCenter::Bus {
  std::filesystem::path folder;
  distributed::ObserverTable table;
  std::mutex mutex;
  std::map<std::uint64_t, Listener> listeners;  // by registration id
  // Sockets of removed observers, closed by the receiving thread only: a
  // socket number it may still be using cannot go to a new observer.
  std::vector<int> retired;
  // An eventfd in the receiving thread's poll set; writing to it ends the wait.
  int wake = -1;
  std::atomic<bool> stopping{false};
  std::thread thread;
  // Observers whose full queue made a post drop its message, and when.
  std::mutex fullMutex;
  std::map<std::filesystem::path, sessionbus::Clock::time_point> lastFull;

  /// Until when a post may wait for the observer at `socket` to take it.
  sessionbus::Clock::time_point patienceFor(const std::filesystem::path& socket) {
    // For an observer found full two seconds ago this returns the present time, so sendTo makes
    // one try and gives up. Once the entry is five seconds old it is erased, and the observer gets
    // the full 100 milliseconds again.
    const auto now = sessionbus::Clock::now();
    std::lock_guard lock(fullMutex);
    std::erase_if(lastFull, [&](const auto& entry) { return now - entry.second >= sessionbus::fullQueueMemory; });
    return lastFull.contains(socket) ? now : now + sessionbus::fullQueuePatience;
  }
  void rememberFull(const std::filesystem::path& socket) {
    std::lock_guard lock(fullMutex);
    lastFull[socket] = sessionbus::Clock::now();
  }

  // The flag is set before the wake-up, so the woken thread sees it. The join comes before any
  // close, because until then the thread may be polling or accepting on these sockets.
  ~Bus() {
    stopping.store(true);
    poke();
    if (thread.joinable()) thread.join();
    for (auto& [id, listener] : listeners) close(listener);
    for (const int fd : retired) ::close(fd);
    if (wake >= 0) ::close(wake);
  }

  // Several wake-ups before the thread reads merge into one, which is enough because each turn of
  // its loop looks at the whole state afresh.
  void poke() const {
    const std::uint64_t one = 1;
    if (wake >= 0) [[maybe_unused]] auto written = ::write(wake, &one, sizeof one);
  }

  // The file goes first, so that new posts stop finding the socket before it closes. A failure to
  // remove it is ignored.
  static void close(Listener& listener) {
    std::error_code ignored;
    std::filesystem::remove(listener.path, ignored);
    if (listener.fd >= 0) ::close(listener.fd);
    listener.fd = -1;
  }

  // Makes the observer reachable. The registration must already be in the table, since its id is
  // the key of the listener entry.
  void listen(const std::shared_ptr<Registration>& registration) {
    Listener listener;
    listener.registration = registration;
    const std::uint64_t sequence = ++sessionbus::socketSequence;
    listener.path = folder / sessionbus::socketFileName(sessionbus::observedKey(registration->name), sequence);
    // The socket gets its name only once it listens: a post that found it
    // bound but not yet listening would be refused and take it for a socket
    // left behind, and remove it.
    const std::filesystem::path unready = folder / sessionbus::unreadySocketFileName(sequence);
    sockaddr_un address;
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    bool bound = false;
    // The steps run in order and stop at the first failure; `bound` records whether a file was
    // made that has to be removed again.
    if (fd < 0 || !sessionbus::fillAddress(unready, address) ||
        !(bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) ||
        ::listen(fd, 64) != 0 || ::rename(unready.c_str(), listener.path.c_str()) != 0) {
      // Saved first, because the cleanup below may overwrite errno.
      const int code = errno;
      if (fd >= 0) ::close(fd);
      std::error_code ignored;
      if (bound) std::filesystem::remove(unready, ignored);
      sessionbus::busLog().log(OSLogType::error, "Cannot listen for notifications at " + listener.path.string() +
                                                     ": " + sessionbus::errnoText(code));
      return;
    }
    listener.fd = fd;
    {
      std::lock_guard lock(mutex);
      listeners.emplace(registration->id, std::move(listener));
    }
    // The thread may be asleep on a poll set built before this socket existed; waking it makes it
    // build a new one.
    poke();
  }

  // An acceptAll that starts after this finds no listener for the registration and takes no more
  // connections.
  void stopListening(const std::vector<std::shared_ptr<Registration>>& removed) {
    {
      std::lock_guard lock(mutex);
      for (const auto& registration : removed) {
        auto found = listeners.find(registration->id);
        // An observer whose socket could not be made has no entry here.
        if (found == listeners.end()) continue;
        // No new post finds it; the receiving thread closes it.
        std::error_code ignored;
        std::filesystem::remove(found->second.path, ignored);
        retired.push_back(found->second.fd);
        listeners.erase(found);
      }
    }
    poke();
  }

  // The receiving thread.

  void run() {
    // Touched by this thread alone, so it needs no lock.
    std::vector<PendingConnection> pending;
    while (!stopping.load()) {
      // Rebuilt on each turn: the wake-up descriptor at 0, the listeners from 1 up to
      // firstPending, then the pending connections in their own order. The code below depends on
      // this layout.
      std::vector<pollfd> polled{{wake, POLLIN, 0}};
      // Runs beside the listener entries, one place lower. Holding the registrations keeps them
      // alive if their observers are removed during the poll.
      std::vector<std::shared_ptr<Registration>> polledListeners;
      {
        std::lock_guard lock(mutex);
        // Nothing below holds the number of a retired socket any more.
        for (const int fd : retired) ::close(fd);
        retired.clear();
        for (const auto& [id, listener] : listeners) {
          polled.push_back({listener.fd, POLLIN, 0});
          polledListeners.push_back(listener.registration);
        }
      }
      const std::size_t firstPending = polled.size();
      for (const auto& connection : pending) polled.push_back({connection.fd, POLLIN, 0});
      // With nothing pending the thread sleeps until something happens. Otherwise it wakes at
      // least every 100 milliseconds, so that deadlines are noticed on silent connections.
      const int timeout = pending.empty() ? -1 : 100;
      // A signal that interrupts the wait does not end the loop; any other failure does.
      if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) break;
      // Reading resets the counter to zero; left alone it would make every later poll return at
      // once.
      if (polled[0].revents != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] auto read = ::read(wake, &count, sizeof count);
      }
      // Messages already accepted go first, so that one sender's messages
      // keep their order.
      const auto now = sessionbus::Clock::now();
      // Erasing moves the next connection into this index, so the index advances only when nothing
      // was erased. Both vectors lose the matching element together: with A, B and C pending and A
      // done, B moves to 0 and its poll entry to firstPending.
      for (std::size_t index = 0; index < pending.size();) {
        const auto& events = polled[firstPending + index].revents;
        if (events != 0 || now >= pending[index].deadline) {
          // The events include a hang-up without a message, which receive recognizes by its size
          // and ignores.
          if (events != 0) receive(pending[index]);
          ::close(pending[index].fd);
          pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(index));
          polled.erase(polled.begin() + static_cast<std::ptrdiff_t>(firstPending + index));
        } else {
          ++index;
        }
      }
      // The erasures above touch entries from firstPending on, so these places still match
      // polledListeners.
      for (std::size_t index = 1; index < firstPending; ++index) {
        if ((polled[index].revents & POLLIN) == 0) continue;
        acceptAll(polled[index].fd, polledListeners[index - 1], pending);
      }
    }
    // Messages not yet read when the center stops are dropped.
    for (const auto& connection : pending) ::close(connection.fd);
  }

  void acceptAll(int listenerFd, const std::shared_ptr<Registration>& registration,
                 std::vector<PendingConnection>& pending) {
    {
      // The observer may have been removed meanwhile (its socket stays open
      // until this thread closes it, so the number is still its own).
      std::lock_guard lock(mutex);
      if (!listeners.contains(registration->id)) return;
    }
    // Empties the queue, which makes room for waiting posters; accept4 fails once no connection is
    // left.
    while (true) {
      const int fd = ::accept4(listenerFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) return;
      PendingConnection connection{fd, registration, sessionbus::Clock::now() + sessionbus::messagePatience};
      // Behind a message of this observer that has not arrived yet, wait.
      const bool queued = std::ranges::any_of(
          pending, [&](const PendingConnection& earlier) { return earlier.registration == registration; });
      pollfd ready{fd, POLLIN, 0};
      // The zero timeout makes this a look, not a wait. A message already here is handled at once,
      // and a slow sender is left to the main loop instead of holding up the other observers.
      if (!queued && ::poll(&ready, 1, 0) > 0) {
        receive(connection);
        ::close(fd);
      } else {
        pending.push_back(connection);
      }
    }
  }

  // Reads and delivers one message; the caller closes the connection whatever the outcome. Every
  // early return drops the message.
  void receive(const PendingConnection& connection) {
    const auto credentials = socketPeerCredentials(connection.fd);
    if (!credentials) return;
    // The user comes from the connection, not from the message, so the text cannot claim another
    // one.
    if (credentials->uid != ::geteuid()) {
      sessionbus::busLog().log(OSLogType::error, "Refusing a notification from user " +
                                                     std::to_string(credentials->uid) + " (process " +
                                                     std::to_string(credentials->pid) + ")");
      return;
    }
    // With these flags and no buffer, recv tells the packet's full length and leaves it in the
    // queue. A packet of 300 bytes gives 300, and the string below is made exactly that long.
    const ssize_t size = ::recv(connection.fd, nullptr, 0, MSG_PEEK | MSG_TRUNC);
    // Zero means that the sender closed without sending, and a negative size that nothing could be
    // read. The limit is tested before memory is set aside.
    if (size <= 0 || static_cast<std::size_t>(size) > maximumMessageSize) return;
    std::string text(static_cast<std::size_t>(size), '\0');
    if (::recv(connection.fd, text.data(), text.size(), 0) != size) return;
    auto message = sessionbus::decodeMessage(text);
    if (!message) {
      sessionbus::busLog().log(OSLogType::error, "Dropping a malformed notification from process " +
                                                     std::to_string(credentials->pid));
      return;
    }
    // The file name only narrows the choice: it says nothing about the object, and two names may
    // share a digest.
    if (!connection.registration->matches(message->name, message->object)) return;
    // The object's text is copied because the delivery below needs it again, while the user info
    // has its last use here and is moved.
    Notification notification{message->name,
                              message->object ? NotificationObject::value(*message->object) : NotificationObject(),
                              std::move(message->userInfo)};
    table.offer(Delivery{connection.registration, std::move(notification), message->object,
                         DistributedNotificationSender{credentials->pid, credentials->uid}},
                message->deliverImmediately);
  }
};

// The folder and the eventfd must be in place before the thread starts, as run reads them without
// a lock. The thread gets a bare pointer, which stays valid because ~Bus joins it before the
// members go away.
SessionBusNotificationCenter::SessionBusNotificationCenter() : bus_(std::make_unique<Bus>()) {
  bus_->folder = busFolder();
  bus_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (bus_->wake < 0) throw std::system_error(errno, std::generic_category(), "Cannot start the session bus");
  bus_->thread = std::thread([bus = bus_.get()] { bus->run(); });
}

// Defined here because destroying the unique_ptr needs the complete Bus type.
SessionBusNotificationCenter::~SessionBusNotificationCenter() = default;

std::filesystem::path SessionBusNotificationCenter::busFolder() {
  return checkedPrivateRuntimeFolder("tovel-bus", "session bus folder");
}

DistributedObserverToken SessionBusNotificationCenter::addObserver(std::optional<NotificationName> name,
                                                                   std::optional<std::string> object,
                                                                   NotificationSuspensionBehavior behavior,
                                                                   Handler handler) {
  // Joins the table before its socket listens, so a message cannot arrive for a registration the
  // table does not know. The null observer marks it as one to be removed by its token.
  auto registration = bus_->table.add(nullptr, std::move(name), std::move(object), behavior, std::move(handler));
  bus_->listen(registration);
  return {registration->id};
}

// No token is returned; the observer's address is what removes the registration later.
void SessionBusNotificationCenter::addObserver(const void* observer, std::optional<NotificationName> name,
                                               std::optional<std::string> object,
                                               NotificationSuspensionBehavior behavior, Handler handler) {
  bus_->listen(bus_->table.add(observer, std::move(name), std::move(object), behavior, std::move(handler)));
}

void SessionBusNotificationCenter::removeObserver(const DistributedObserverToken& token) {
  bus_->stopListening(bus_->table.removeWhere([&](const Registration& r) { return r.id == token.id; }));
}

void SessionBusNotificationCenter::removeObserver(const void* observer, const std::optional<NotificationName>& name) {
  // Registrations made for a token are stored with a null observer, so letting null through would
  // remove all of those at once.
  if (!observer) return;
  // Without a name, all registrations of this observer go.
  bus_->stopListening(
      bus_->table.removeWhere([&](const Registration& r) { return r.observer == observer && (!name || r.name == name); }));
}

// Sends from the calling thread, one observer after another, and can wait up to 100 milliseconds
// for each whose queue is full. Observers in this same process are reached through their sockets
// too.
void SessionBusNotificationCenter::postNotificationName(const NotificationName& name,
                                                        std::optional<std::string> object,
                                                        std::optional<UserInfo> userInfo, bool deliverImmediately) {
  boost::json::object message;
  message["name"] = name.rawValue;
  message["object"] = object ? boost::json::value(*object) : boost::json::value(nullptr);
  message["userInfo"] = userInfo ? boost::json::value(sessionbus::encodeUserInfo(*userInfo)) : boost::json::value(nullptr);
  message["immediate"] = deliverImmediately;
  const std::string text = boost::json::serialize(message);
  // Checked before the first send, so an oversized message reaches no observer at all. The
  // receiver applies the same limit.
  if (text.size() > maximumMessageSize) {
    sessionbus::busLog().log(OSLogType::error, "Not posting \"" + name.rawValue + "\": its message has " +
                                                   std::to_string(text.size()) + " bytes");
    throw Error(std::string(NSPOSIXErrorDomain), EMSGSIZE,
                UserInfo{{std::string(NSLocalizedDescriptionKey),
                          "The notification's message has " + std::to_string(text.size()) +
                              " bytes; the session bus carries at most " + std::to_string(maximumMessageSize)}});
  }

  // The dot closes the key, so the prefix test compares the whole of it.
  const std::string named = sessionbus::observedKey(name) + ".";
  std::vector<std::filesystem::path> sockets;
  std::error_code error;
  // With the error code, a folder that cannot be opened gives an empty range, and the post then
  // reaches no one.
  for (const auto& entry : std::filesystem::directory_iterator(bus_->folder, error)) {
    const std::string file = entry.path().filename().string();
    if (file.ends_with(".sock") && (file.starts_with(named) || file.starts_with("any."))) {
      sockets.push_back(entry.path());
    }
  }
  std::ranges::sort(sockets, sessionbus::socketOrder);
  for (const auto& socket : sockets) {
    switch (sessionbus::sendTo(socket, text, bus_->patienceFor(socket))) {
      case sessionbus::SendResult::gone: {
        // Its observer's process ended without removing it.
        struct stat status {};
        // lstat looks at the entry itself and not at the target of a link, so only a real socket
        // file is removed.
        if (::lstat(socket.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) std::filesystem::remove(socket, error);
        break;
      }
      // The memory makes the next posts within five seconds try this observer once, without
      // waiting.
      case sessionbus::SendResult::full:
        bus_->rememberFull(socket);
        sessionbus::busLog().log(OSLogType::error, "Dropping \"" + name.rawValue + "\" for the observer " +
                                                       socket.filename().string() +
                                                       ": its queue of notifications stayed full");
        break;
      case sessionbus::SendResult::sent:
      case sessionbus::SendResult::failed:
        break;
    }
  }
}

bool SessionBusNotificationCenter::suspended() const { return bus_->table.suspended(); }

void SessionBusNotificationCenter::setSuspended(bool suspended) { bus_->table.setSuspended(suspended); }

}  // namespace platform
