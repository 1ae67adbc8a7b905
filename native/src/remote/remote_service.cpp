/*
 * Runs both ends of remote control on one thread: it pairs controllers by PIN and streams state to
 * them, and it links out to other hosts. Other threads hand work to the loop through post() or,
 * for a result, onLoop(), so connections and counters need no lock. run() polls the sockets and
 * passes frames to hostFrame() or controllerFrame(), which move a connection through its stages
 * until it is Open. A closed connection is only marked; reap() removes it at the end of the round,
 * so references to it stay valid until then. discover() scans on the caller's thread instead.
 */
#include "remote/remote_service.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sodium.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "remote/discovery.h"
#include "remote/pairing.h"

namespace tavro::remote {
namespace {

using Clock = std::chrono::steady_clock;
using core::CoreError;
namespace errc = core::errc;

// Tried first; start() takes any free port if this one is in use.
constexpr uint16_t kDefaultPort = 7347;
// Five guesses at a six-digit PIN succeed with a chance of at most 5 in 1,000,000 before the PIN
// has to be renewed.
constexpr int kMaxFailures = 5;
// Counts host connections from AwaitHello to AwaitConfirm; Waiting, Open and lingering ones take
// no slot.
constexpr int kMaxHandshakes = 4;
// Connections past the handshake limit wait (unread) for a free slot, up to this many.
constexpr int kMaxWaiting = 16;
// Applied twice: from accept while waiting for a slot, and again from a valid hello to the end of
// pairing.
constexpr auto kHostHandshakeTime = std::chrono::seconds(10);
// A controller says hello as soon as it connects: a handshake slot given to a
// silent peer is taken back soon.
constexpr auto kHelloTime = std::chrono::seconds(3);
// Covers the whole way from connect() to the host's ready message; no stage in between extends it.
constexpr auto kControllerTime = std::chrono::seconds(5);
// The same for each command, so the oldest entry in `acks` is the first to expire.
constexpr auto kAckTime = std::chrono::seconds(5);
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr auto kDiscoveryWindow = std::chrono::milliseconds(1500);
// A controller that stops reading is dropped rather than buffered without end.
constexpr size_t kMaxQueued = 1024 * 1024;
// In bytes, not characters.
constexpr size_t kMaxName = 200;

// The constructor calls this before it starts the thread, so libsodium is initialised for
// everything the loop does. A repeated sodium_init() returns 1, which is why only a negative
// result counts as failure.
std::string makeInstanceId() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
  unsigned char raw[16];
  randombytes_buf(raw, sizeof raw);
  // Two digits per byte and the terminating zero: 16 bytes need 33 characters.
  char hex[sizeof raw * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  return hex;
}

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

uint16_t envPort(const char* name, uint16_t fallback) {
  const auto text = env(name);
  if (!text || text->empty()) return fallback;
  char* end = nullptr;
  const long value = std::strtol(text->c_str(), &end, 10);
  // The whole text must be a number in range: 7400 is taken, 7400x and 70000 give the fallback. 0
  // is accepted and makes bind() pick a free port.
  if (*end != '\0' || value < 0 || value > 65535) return fallback;
  return static_cast<uint16_t>(value);
}

// The address without the port: connections from one source share the waiting slots fairly.
std::string sourceOf(const std::string& peer) {
  // The last colon, because an IPv6 address has colons of its own inside the brackets.
  const auto colon = peer.rfind(':');
  return colon == std::string::npos ? peer : peer.substr(0, colon);
}

std::string peerText(const sockaddr* address) {
  char host[INET6_ADDRSTRLEN] = {};
  uint16_t port = 0;
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    port = ntohs(in->sin_port);
    return std::string(host) + ":" + std::to_string(port);
  }
  if (address->sa_family == AF_INET6) {
    const auto* in = reinterpret_cast<const sockaddr_in6*>(address);
    inet_ntop(AF_INET6, &in->sin6_addr, host, sizeof host);
    port = ntohs(in->sin6_port);
    return "[" + std::string(host) + "]:" + std::to_string(port);
  }
  return "?";
}

// A name cut at a UTF-8 boundary, so that an announcement stays one small datagram.
std::string shortName(const std::string& name) {
  if (name.size() <= kMaxName) return name;
  // If a three-byte character starts at byte 199, byte 200 is a continuation byte, so the cut
  // moves back and 199 bytes are kept.
  size_t end = kMaxName;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

// Opens a non-blocking IPv4 socket and reports the port it really got in `actual`. On failure it
// returns -1 with errno from the failed call, which start() reads to spot a port in use.
int bound(int type, in_addr address, uint16_t port, uint16_t& actual) {
  const int fd = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Lets a restarted host take its port again while old connections sit in TIME_WAIT. On Linux,
  // UDP sockets that set this could share one port, so it is left off for them.
  if (type == SOCK_STREAM) {
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr = address;
  addr.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      (type == SOCK_STREAM && ::listen(fd, 16) != 0)) {
    // close() may overwrite errno.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  socklen_t len = sizeof addr;
  // With port 0 the kernel picks the port, so it has to be read back.
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  actual = ntohs(addr.sin_port);
  return fd;
}

// Invalid UTF-8 in a string becomes a replacement character; the default handler would throw on
// it.
std::string dump(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

// One TCP connection of either role, owned by conns_ and used on the loop thread. The stage says
// which frame is expected next; `closed` means that the object only waits for reap().
struct RemoteService::Conn {
  enum class Side { Host, Controller };
  enum class Stage {
    Connecting,        // controller: TCP connect under way
    Waiting,           // host: accepted, not read until a handshake slot is free
    AwaitHello,        // host
    AwaitShare,        // host
    AwaitConfirm,      // host: its share and confirmation sent
    AwaitWelcome,      // controller
    AwaitHostConfirm,  // controller
    AwaitReady,        // controller: confirmed, waiting for the host's first sealed message
    Open,
  };
  // Acks carry no number. `seq` is the count of commands sent up to this one and is compared with
  // the count of acks received.
  struct PendingAck {
    uint64_t seq;
    core::LaterReply reply;
    Clock::time_point deadline;
  };

  Conn(Side s, Stage st, int f, std::string p) : side(s), stage(st), fd(f), peer(std::move(p)) {}
  // closeConn() leaves fd at -1, so the socket is not closed twice. The PIN is wiped here for
  // links that end before it was used.
  ~Conn() {
    if (fd >= 0) ::close(fd);
    sodium_memzero(pin.data(), pin.size());
  }

  Side side;
  Stage stage;
  int fd;
  std::string peer;  // address:port, for the log
  // Initialised from `peer`, so it has to be declared after it.
  std::string source = sourceOf(peer);
  bool closed = false;
  // Closing gracefully: what is queued goes out, then our side of the stream
  // ends and the socket closes when the peer's does (or at the deadline), so
  // that nothing sent last is lost to a reset.
  bool lingering = false;
  // Our sending side has been shut down; keeps endWrites() from doing it twice.
  bool writesDone = false;
  std::string in;
  std::string out;
  // max() means no limit, as on an Open connection.
  Clock::time_point deadline = Clock::time_point::max();
  Nonce controllerNonce{};
  Nonce hostNonce{};
  std::unique_ptr<Pake> pake;
  SecureChannel channel;
  bool guessOpen = false;  // host: a PIN guess is under way on this connection
  // Controller side.
  std::string opId;
  core::StreamSink sink;
  std::string pin;
  uint64_t sent = 0;
  uint64_t acked = 0;
  std::deque<PendingAck> acks;
};

// wakeFd_ has to exist before the thread starts, because run() polls it in each round.
RemoteService::RemoteService(core::CoreInstance& core)
    : core_(core), version_(kProtocolVersion), instance_(makeInstanceId()) {
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0) throw std::runtime_error("cannot create the remote-control wake-up");
  thread_ = std::thread([this] { run(); });
  core_.onShutdown([this] {
    // Set before the write, so that the loop sees the flag when the write wakes it.
    stopping_.store(true, std::memory_order_release);
    const uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
  });
}

RemoteService::~RemoteService() {
  stopping_.store(true, std::memory_order_release);
  const uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
  // The loop polls wakeFd_ until it ends, so the join has to come before the close.
  if (thread_.joinable()) thread_.join();
  ::close(wakeFd_);
}

// Queues work for the loop from another thread. The write makes poll() return at once, even when
// the task arrives between runTasks() and poll().
void RemoteService::post(std::function<void()> task) {
  std::function<void()> dropped;
  {
    std::lock_guard lock(tasksMutex_);
    if (loopDone_) {
      dropped = std::move(task);  // destroyed outside the lock: its waiter learns the loop is gone
    } else {
      tasks_.push_back(std::move(task));
    }
  }
  if (!dropped) {
    const uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
  }
}

// Runs fn on the loop thread and blocks for its result; an exception from fn, such as a CoreError,
// is rethrown to the caller. It must not be called on the loop thread, which would then wait for
// its own next round.
template <class Fn>
auto RemoteService::onLoop(Fn fn) -> decltype(fn()) {
  using R = decltype(fn());
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
  auto result = task->get_future();
  post([task] { (*task)(); });
  try {
    return result.get();
  } catch (const std::future_error&) {
    throw CoreError(errc::unavailable, "the core is shutting down");
  }
}

void RemoteService::runTasks() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(tasksMutex_);
    // Swapped out so that tasks run without the lock: one that calls post() does not deadlock, and
    // its new task runs in the next round.
    batch.swap(tasks_);
  }
  for (auto& task : batch) {
    // Meant for plain post() tasks; those from onLoop() keep their exception in the packaged_task
    // for the caller.
    try {
      task();
    } catch (const std::exception& e) {
      // A failing task must not take the loop (and every connection) with it.
      core_.log("error", "remote", std::string("remote task failed: ") + e.what());
    }
  }
}

int RemoteService::pollTimeout() const {
  auto next = Clock::time_point::max();
  for (const auto& c : conns_) {
    if (c->closed) continue;
    next = std::min(next, c->deadline);
    // Replies share one time limit and are queued in order, so the front one expires first.
    if (!c->acks.empty()) next = std::min(next, c->acks.front().deadline);
  }
  if (next == Clock::time_point::max()) return -1;
  // One millisecond more because the cast cuts off the fraction: 2.5 ms become 2, and waking after
  // 2 would find nothing due. A deadline well past is clamped to 0, so poll() does not wait.
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count() + 1;
  return static_cast<int>(std::clamp<long long>(wait, 0, 60'000));
}

// Each round runs queued tasks, polls, and then handles connections, new peers and probes. Tasks
// can open or close sockets, so they run before the poll list is built. The raw pointers in
// `owners` hold for the round because connections are removed only by reap() further down.
void RemoteService::run() {
  std::vector<pollfd> fds;
  std::vector<Conn*> owners;
  while (!stopping_.load(std::memory_order_acquire)) {
    runTasks();
    if (stopping_.load(std::memory_order_acquire)) break;
    fds.clear();
    owners.clear();
    fds.push_back({wakeFd_, POLLIN, 0});
    const int listenAt = listenFd_ >= 0 ? static_cast<int>(fds.size()) : -1;
    if (listenAt >= 0) fds.push_back({listenFd_, POLLIN, 0});
    const int udpAt = udpFd_ >= 0 ? static_cast<int>(fds.size()) : -1;
    if (udpAt >= 0) fds.push_back({udpFd_, POLLIN, 0});
    const size_t base = fds.size();
    for (const auto& c : conns_) {
      // Waiting connections ask for no events, but poll() reports errors and hang-ups regardless.
      short events = c->stage == Conn::Stage::Waiting ? 0 : POLLIN;
      // Asked for only with a connect pending or bytes to send; a writable socket would otherwise
      // wake the loop without pause.
      if (c->stage == Conn::Stage::Connecting || !c->out.empty()) events |= POLLOUT;
      // A connection that a task has just closed has fd -1, which poll() ignores.
      fds.push_back({c->fd, events, 0});
      owners.push_back(c.get());
    }
    const int ready = ::poll(fds.data(), fds.size(), pollTimeout());
    // After EINTR the round goes on, with no sockets handled but deadlines still checked.
    if (ready < 0 && errno != EINTR) {
      core_.log("error", "remote", std::string("poll failed: ") + std::strerror(errno));
      break;
    }
    if (ready > 0) {
      if (fds[0].revents) {
        // Reading resets the eventfd's counter; left as it is, each poll() would return at once.
        uint64_t count = 0;
        (void)!::read(wakeFd_, &count, sizeof count);
      }
      // Connections first: a hang-up is counted before a new attempt is let in.
      for (size_t i = 0; i < owners.size(); ++i) {
        if (fds[base + i].revents && !owners[i]->closed) handleConn(*owners[i], fds[base + i].revents);
      }
      if (listenAt >= 0 && fds[listenAt].revents) acceptPeers();
      if (udpAt >= 0 && fds[udpAt].revents) answerProbes();
    }
    // Expired handshakes close first, so that admitWaiting() can give out their slots in the same
    // round.
    checkDeadlines();
    reap();
    admitWaiting();
  }
  // Setting loopDone_ and taking the queue under one lock leaves no gap in which post() could add
  // a task that no round would run.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(tasksMutex_);
    loopDone_ = true;
    dropped.swap(tasks_);
  }
  dropped.clear();
  // Streams end and unanswered sends fail as their owners go.
  conns_.clear();
  links_.clear();
  commandSinks_.clear();
  if (listenFd_ >= 0) ::close(listenFd_);
  if (udpFd_ >= 0) ::close(udpFd_);
  listenFd_ = udpFd_ = -1;
}

// Hosting

Json RemoteService::infoJson() const {
  // The PIN is withheld while pairing is locked. That can pass: with 4 failures and one guess
  // under way the PIN disappears, and it returns if that guess succeeds.
  const bool available = running_ && !pairingLocked();
  Json info;
  info["running"] = running_;
  info["port"] = running_ ? port_ : 0;
  info["pin"] = available ? pin_ : "";
  info["clients"] = clients();
  info["pairingAvailable"] = available;
  return info;
}

int RemoteService::clients() const {
  return static_cast<int>(std::count_if(conns_.begin(), conns_.end(), [](const auto& c) {
    return c->side == Conn::Side::Host && !c->closed && !c->lingering && c->stage == Conn::Stage::Open;
  }));
}

// Lingering refusals are left out, so they free their slot at once.
int RemoteService::handshakes() const {
  return static_cast<int>(std::count_if(conns_.begin(), conns_.end(), [](const auto& c) {
    return c->side == Conn::Side::Host && !c->closed && !c->lingering && c->stage != Conn::Stage::Open &&
           c->stage != Conn::Stage::Waiting;
  }));
}

int RemoteService::waiting() const {
  return static_cast<int>(std::count_if(conns_.begin(), conns_.end(),
                                        [](const auto& c) { return !c->closed && c->stage == Conn::Stage::Waiting; }));
}

// Guesses under way count too, so that parallel attempts cannot pass the limit.
bool RemoteService::pairingLocked() const { return failures_ + guessesOpen_ >= kMaxFailures; }

// Starts hosting, or only changes the name if it is already running. The PIN and the failure count
// outlast stop(), so stopping and starting again does not unlock pairing.
Json RemoteService::start(const std::string& name) {
  return onLoop([&]() -> Json {
    if (!running_) {
      const std::string bindText = env("TAVRO_REMOTE_BIND").value_or("0.0.0.0");
      in_addr address{};
      if (inet_pton(AF_INET, bindText.c_str(), &address) != 1) {
        throw CoreError(errc::invalid, "TAVRO_REMOTE_BIND is not an IPv4 address");
      }
      const uint16_t wanted = envPort("TAVRO_REMOTE_PORT", kDefaultPort);
      uint16_t actual = 0;
      int fd = bound(SOCK_STREAM, address, wanted, actual);
      // Port 0 lets the kernel choose; infoJson() and the announcements carry the port that
      // results. If 0 was wanted already, a second try would be the same.
      if (fd < 0 && errno == EADDRINUSE && wanted != 0) fd = bound(SOCK_STREAM, address, 0, actual);
      if (fd < 0) throw CoreError(errc::network, std::string("cannot listen for controllers: ") + std::strerror(errno));
      listenFd_ = fd;
      port_ = actual;
      const uint16_t discovery = envPort("TAVRO_REMOTE_DISCOVERY_PORT", kDefaultDiscoveryPort);
      udpFd_ = bound(SOCK_DGRAM, address, discovery, udpPort_);
      // Not fatal: a controller that is given the address and port can still connect.
      if (udpFd_ < 0) {
        udpPort_ = 0;
        core_.log("warn", "remote",
                  "discovery port " + std::to_string(discovery) + " unavailable: " + std::strerror(errno));
      }
      if (pin_.empty()) pin_ = newPin();
      running_ = true;
      core_.log("info", "remote", "hosting on port " + std::to_string(port_));
    }
    name_ = shortName(name);
    return infoJson();
  });
}

void RemoteService::closeHosting() {
  if (listenFd_ >= 0) ::close(listenFd_);
  if (udpFd_ >= 0) ::close(udpFd_);
  listenFd_ = udpFd_ = -1;
  port_ = udpPort_ = 0;
  for (auto& c : conns_) {
    // Links to other hosts are left alone.
    if (c->side != Conn::Side::Host || c->closed) continue;
    // Cleared before dropPeer(), which would count an open guess as a failed attempt although the
    // host ended it.
    if (c->guessOpen) {
      c->guessOpen = false;
      --guessesOpen_;
    }
    dropPeer(*c, "hosting stopped");
  }
  running_ = false;
}

void RemoteService::stop() {
  onLoop([&] {
    if (!running_) return;
    closeHosting();
    core_.log("info", "remote", "hosting stopped");
  });
}

Json RemoteService::info() {
  return onLoop([&] { return infoJson(); });
}

// The one place that resets the failure count and so unlocks pairing. Waiting connections stay as
// well, since no part of a handshake has happened on them.
Json RemoteService::renewPairing() {
  return onLoop([&]() -> Json {
    pin_ = newPin();
    failures_ = 0;
    // Handshakes under the old PIN end; paired controllers stay.
    for (auto& c : conns_) {
      if (c->side != Conn::Side::Host || c->closed || c->stage == Conn::Stage::Open ||
          c->stage == Conn::Stage::Waiting) {
        continue;
      }
      // As in closeHosting(): a guess at the old PIN must not count against the new one.
      if (c->guessOpen) {
        c->guessOpen = false;
        --guessesOpen_;
      }
      dropPeer(*c, "pairing renewed");
    }
    core_.log("info", "remote", "pairing renewed");
    return infoJson();
  });
}

uint16_t RemoteService::discoveryPort() {
  return onLoop([&] { return udpPort_; });
}

void RemoteService::broadcast(const Json& state) {
  post([this, message = Json{{"kind", "state"}, {"state", state}}] {
    if (!running_) return;
    for (auto& c : conns_) {
      if (c->side == Conn::Side::Host && !c->closed && !c->lingering && c->stage == Conn::Stage::Open) {
        // This may close the connection but does not remove it from conns_, so the iteration stays
        // valid.
        queueSealed(*c, message);
      }
    }
  });
}

void RemoteService::subscribeCommands(core::StreamSink sink) {
  // Added on the loop thread, where deliverCommand() reads the list, so it needs no lock.
  post([this, sink = std::move(sink)]() mutable { commandSinks_.push_back(std::move(sink)); });
}

void RemoteService::deliverCommand(const Json& command) {
  const std::string text = dump(command);
  // A false from item() takes that subscriber off the list.
  std::erase_if(commandSinks_, [&](core::StreamSink& sink) { return !sink.item(text); });
}

void RemoteService::acceptPeers() {
  for (;;) {
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    // Accepts until there is nothing left, since one wake-up can stand for several peers.
    const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&from), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    const std::string peer = peerText(reinterpret_cast<sockaddr*>(&from));
    // makeRoomFor() closes one waiting connection, which waiting() stops counting at once.
    if (waiting() >= kMaxWaiting && !makeRoomFor(sourceOf(peer))) {
      ::close(fd);
      core_.log("info", "remote", "controller " + peer + ": refused, too many pairings under way");
      continue;
    }
    // Small frames go out at once rather than wait for Nagle's algorithm to collect more.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto c = std::make_unique<Conn>(Conn::Side::Host, Conn::Stage::Waiting, fd, peer);
    c->deadline = Clock::now() + kHostHandshakeTime;
    conns_.push_back(std::move(c));
  }
  admitWaiting();
}

// Counts unpaired host connections by source address: with waitingOnly those in the queue,
// otherwise also those in a handshake slot.
std::map<std::string, int> RemoteService::pairingsBySource(bool waitingOnly) const {
  std::map<std::string, int> held;
  for (const auto& c : conns_) {
    if (c->side != Conn::Side::Host || c->closed || c->lingering || c->stage == Conn::Stage::Open) continue;
    if (waitingOnly && c->stage != Conn::Stage::Waiting) continue;
    ++held[c->source];
  }
  return held;
}

// The queue is full: a source that holds fewer waiting places than the one
// holding the most takes the newest of that one's places.
bool RemoteService::makeRoomFor(const std::string& source) {
  const auto held = pairingsBySource(true);
  const auto most = std::max_element(held.begin(), held.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
  if (most == held.end()) return false;
  // The swap has to even things out. If one source holds all 16 places, a newcomer with none gets
  // one, as 1 < 16. At 2 against 1 it is refused, as the swap would only reverse the counts.
  const auto mine = held.find(source);
  if ((mine == held.end() ? 0 : mine->second) + 1 >= most->second) return false;
  // Backwards, because new connections are added at the end: the newest goes, and those that have
  // waited longer keep their places.
  for (auto it = conns_.rbegin(); it != conns_.rend(); ++it) {
    Conn& c = **it;
    if (!c.closed && c.stage == Conn::Stage::Waiting && c.source == most->first) {
      dropPeer(c, "dropped from the queue for another source");
      return true;
    }
  }
  return false;
}

void RemoteService::admitWaiting() {
  int free = kMaxHandshakes - handshakes();
  // Counted again for each slot, as the last one given changes the order. With nothing under way,
  // three waiting from source A and a later one from source B, the first slot goes to A and the
  // second to B.
  while (free > 0) {
    // The source with the fewest pairings under way goes first; the oldest among its connections.
    const auto held = pairingsBySource(false);
    // Pairings that hold a slot: all of the source's unpaired connections minus its waiting ones,
    // so 7 with 5 waiting gives 2.
    const auto active = [&](const std::string& source) {
      const auto all = held.find(source);
      int count = all == held.end() ? 0 : all->second;
      for (const auto& c : conns_) {
        if (!c->closed && c->stage == Conn::Stage::Waiting && c->source == source) --count;
      }
      return count;
    };
    Conn* next = nullptr;
    int nextActive = 0;
    for (auto& c : conns_) {
      if (c->closed || c->stage != Conn::Stage::Waiting) continue;
      const int a = active(c->source);
      // Strictly less, so that a tie keeps the earlier connection.
      if (!next || a < nextActive) {
        next = c.get();
        nextActive = a;
      }
    }
    if (!next) return;
    next->stage = Conn::Stage::AwaitHello;
    next->deadline = Clock::now() + kHelloTime;
    --free;
  }
}

void RemoteService::answerProbes() {
  char buffer[kMaxDatagram + 1];
  for (;;) {
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    // With MSG_TRUNC the result is the datagram's full length even if it did not fit. The size
    // check has to come before the string_view, which could otherwise reach past the buffer.
    const ssize_t n = ::recvfrom(udpFd_, buffer, sizeof buffer, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) return;
    if (static_cast<size_t>(n) > kMaxDatagram || !isProbe(std::string_view(buffer, static_cast<size_t>(n)))) continue;
    const std::string answer = encodeAnnouncement({version_.load(), name_, port_, instance_});
    (void)::sendto(udpFd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
  }
}

// Connections

void RemoteService::handleConn(Conn& c, short events) {
  if (c.stage == Conn::Stage::Connecting) {
    // A failed connect shows as an error or hang-up, so onConnected() has to ask for the result in
    // each case.
    if (events & (POLLOUT | POLLERR | POLLHUP)) onConnected(c);
    return;
  }
  if (c.stage == Conn::Stage::Waiting) {
    if (events & (POLLERR | POLLHUP)) dropPeer(c, "disconnected");
    return;
  }
  // Hang-ups and errors go through recv() too, so that data which arrived before them is still
  // handled.
  if (events & (POLLIN | POLLHUP | POLLERR)) readFrom(c);
  if (!c.closed && (events & POLLOUT)) flush(c);
}

void RemoteService::onConnected(Conn& c) {
  int error = 0;
  socklen_t length = sizeof error;
  getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &length);
  if (error != 0) {
    const bool offline = error == ENETUNREACH || error == ENETDOWN || error == EHOSTDOWN;
    const CoreError failure(offline ? errc::offline : errc::network,
                            std::string("cannot reach the host: ") + std::strerror(error));
    endLink(c, &failure, "unreachable");
    return;
  }
  c.stage = Conn::Stage::AwaitWelcome;
  c.controllerNonce = randomNonce();
  queueFrame(c, encodeHello({version_.load(), c.controllerNonce}));
}

void RemoteService::readFrom(Conn& c) {
  // Up to 16 reads of 16 KiB make 256 KiB per wake-up.
  char buffer[16 * 1024];
  // A bounded amount per wake-up, so that one busy peer cannot starve the others.
  for (int round = 0; round < 16 && !c.closed; ++round) {
    const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
    // Returning on EINTR loses nothing: poll() reports the socket again while data is unread.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) {
      // On an Open link the host's going away is a normal end of the stream; during pairing it is
      // an error.
      if (!c.lingering && c.side == Conn::Side::Controller && c.stage == Conn::Stage::Open) {
        endLink(c, nullptr, "closed by the host");
      } else {
        lost(c, n == 0 ? "disconnected" : "connection failed", errc::network, "the host closed the connection");
      }
      return;
    }
    if (c.lingering) continue;  // closing: what arrives is dropped
    c.in.append(buffer, static_cast<size_t>(n));
    Bytes payload;
    // One read can hold several frames, and any of them may close the connection or make it
    // linger, so both flags are checked each time. An incomplete frame stays in `in` for the next
    // read.
    while (!c.closed && !c.lingering) {
      const FrameStatus status = takeFrame(c.in, payload);
      if (status == FrameStatus::Incomplete) break;
      if (status == FrameStatus::Bad) {
        if (c.side == Conn::Side::Host) {
          dropPeer(c, "bad frame");
        } else {
          const CoreError failure(errc::remoteProtocol, "the host sent a malformed frame");
          endLink(c, &failure, "bad frame");
        }
        return;
      }
      onFrame(c, payload);
    }
  }
}

// Sends what the socket takes now. The rest stays in `out`, which makes run() ask for POLLOUT and
// call this again.
void RemoteService::flush(Conn& c) {
  while (!c.out.empty()) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which
    // ends the process by default.
    const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) {
      lost(c, "connection failed", errc::network, "the connection to the host failed");
      return;
    }
    c.out.erase(0, static_cast<size_t>(n));
  }
  if (c.lingering) endWrites(c);
}

// Ends only the sending direction; reading goes on until the peer closes or the linger deadline
// passes.
void RemoteService::endWrites(Conn& c) {
  if (c.writesDone || c.closed) return;
  c.writesDone = true;
  ::shutdown(c.fd, SHUT_WR);
}

void RemoteService::linger(Conn& c) {
  c.lingering = true;
  c.deadline = Clock::now() + kLingerTime;
  // With nothing queued no flush() would follow, so the sending side is ended here.
  if (c.out.empty()) endWrites(c);
}

// May close the connection through lost() or flush(), so a caller that goes on using it has to
// check `closed`.
void RemoteService::queueFrame(Conn& c, std::span<const uint8_t> payload) {
  if (c.closed) return;
  appendFrame(c.out, payload);
  // Checked before flush(), so the limit covers what earlier sends left behind plus this frame.
  if (c.out.size() > kMaxQueued) {
    lost(c, "not reading", errc::network, "the host does not read");
    return;
  }
  flush(c);
}

void RemoteService::queueSealed(Conn& c, const Json& message) {
  const std::string text = dump(message);
  // Has to come before seal(), which throws for a longer text.
  if (text.size() > kMaxMessage) return;
  // Sealed and queued in one step, because frames must arrive in the order they were sealed.
  queueFrame(c, c.channel.seal(text));
}

void RemoteService::onFrame(Conn& c, std::span<const uint8_t> payload) {
  if (c.side == Conn::Side::Host) {
    hostFrame(c, payload);
  } else {
    controllerFrame(c, payload);
  }
}

void RemoteService::hostFrame(Conn& c, std::span<const uint8_t> payload) {
  using Stage = Conn::Stage;
  switch (c.stage) {
    case Stage::AwaitHello: {
      const auto hello = decodeHello(payload);
      if (!hello) return dropPeer(c, "bad handshake");
      Welcome welcome{version_.load(), WelcomeStatus::Ok, {}};
      const char* refusal = nullptr;
      // Both refusals come before any step that uses the PIN, so they spend no guess.
      if (hello->version != welcome.version) {
        welcome.status = WelcomeStatus::Version;
        refusal = "refused, another protocol version";
      } else if (pairingLocked()) {
        welcome.status = WelcomeStatus::Locked;
        refusal = "refused, pairing locked";
      }
      if (refusal) {
        queueFrame(c, encodeWelcome(welcome));
        if (c.closed) return;
        core_.log("info", "remote", "controller " + c.peer + ": " + refusal);
        linger(c);
        return;
      }
      c.controllerNonce = hello->nonce;
      c.hostNonce = randomNonce();
      // Replaces the short hello limit; the share and the confirmation both have to arrive within
      // it.
      c.deadline = Clock::now() + kHostHandshakeTime;
      welcome.nonce = c.hostNonce;
      c.stage = Stage::AwaitShare;
      queueFrame(c, encodeWelcome(welcome));
      return;
    }
    case Stage::AwaitShare: {
      Point share{};
      if (payload.size() != share.size()) return dropPeer(c, "bad handshake");
      // Asked again because other connections may have opened guesses since the hello. With 4
      // failures two peers can get past the hello, but the first share makes the sum 5 and the
      // second peer is dropped.
      if (pairingLocked()) return dropPeer(c, "refused, pairing locked");
      std::copy(payload.begin(), payload.end(), share.begin());
      c.pake = std::make_unique<Pake>(Pake::Role::Host, pin_, c.controllerNonce, c.hostNonce);
      // A bad share ends here, before the host has shown anything, so no guess is opened.
      if (!c.pake->finish(share)) return dropPeer(c, "bad handshake");
      HostConfirm confirm{c.pake->share(), c.pake->confirmation(), c.channel.startSending(c.pake->sendKey())};
      // Counted before the frame goes out, because its confirmation lets the peer test the guess.
      // If sending fails, dropPeer() finds the guess open and counts it.
      c.guessOpen = true;
      ++guessesOpen_;
      c.stage = Stage::AwaitConfirm;
      queueFrame(c, encodeHostConfirm(confirm));
      return;
    }
    case Stage::AwaitConfirm: {
      const auto confirm = decodeControllerConfirm(payload);
      // On failure guessOpen is still set, and dropPeer() turns it into a failed attempt.
      if (!confirm || !c.pake->peerConfirmed(confirm->mac) ||
          !c.channel.startReceiving(c.pake->receiveKey(), confirm->header)) {
        return dropPeer(c, "wrong PIN");
      }
      // Settled before the ready message is queued, so that a failure to send it is not counted as
      // a wrong PIN.
      c.guessOpen = false;
      --guessesOpen_;
      c.pake.reset();
      c.stage = Stage::Open;
      c.deadline = Clock::time_point::max();
      core_.log("info", "remote", "controller " + c.peer + ": paired");
      queueSealed(c, Json{{"kind", "ready"}});
      return;
    }
    case Stage::Open: {
      const auto text = c.channel.open(payload);
      if (!text) return dropPeer(c, "unreadable message");
      const Json command = Json::parse(*text, nullptr, false);
      if (command.is_discarded()) return dropPeer(c, "unreadable message");
      if (command.is_object()) deliverCommand(command);
      // Sent even when the message was not an object: the controller matches acks by counting, so
      // each message it sends needs one.
      queueSealed(c, Json{{"kind", "ack"}});
      return;
    }
    default:
      return dropPeer(c, "bad handshake");
  }
}

void RemoteService::controllerFrame(Conn& c, std::span<const uint8_t> payload) {
  using Stage = Conn::Stage;
  auto protocolError = [&](const char* what) {
    const CoreError failure(errc::remoteProtocol, what);
    endLink(c, &failure, "protocol error");
  };
  switch (c.stage) {
    case Stage::AwaitWelcome: {
      const auto welcome = decodeWelcome(payload);
      if (!welcome) return protocolError("the host answered with something else");
      // Has to precede any use of the nonce, which decodeWelcome() fills only for our own version.
      if (welcome->version != version_.load() || welcome->status == WelcomeStatus::Version) {
        return protocolError("the host speaks another remote-control version");
      }
      if (welcome->status == WelcomeStatus::Locked) {
        const CoreError failure(errc::remoteAuth, "the host refuses pairing until its PIN is renewed");
        return endLink(c, &failure, "pairing locked");
      }
      if (welcome->status == WelcomeStatus::Busy) {
        const CoreError failure(errc::network, "the host is busy");
        return endLink(c, &failure, "host busy");
      }
      c.hostNonce = welcome->nonce;
      c.pake = std::make_unique<Pake>(Pake::Role::Controller, c.pin, c.controllerNonce, c.hostNonce);
      // The Pake has made its share from the PIN and does not need it again.
      sodium_memzero(c.pin.data(), c.pin.size());
      c.pin.clear();
      c.stage = Stage::AwaitHostConfirm;
      queueFrame(c, c.pake->share());
      return;
    }
    case Stage::AwaitHostConfirm: {
      const auto confirm = decodeHostConfirm(payload);
      if (!confirm || !c.pake->finish(confirm->share)) return protocolError("the host's pairing answer is malformed");
      // A wrong PIN shows here first, and our confirmation is then not sent. The host sees the
      // connection close with its guess still open and counts a failure.
      if (!c.pake->peerConfirmed(confirm->mac)) {
        const CoreError failure(errc::remoteAuth, "the host refused the PIN");
        return endLink(c, &failure, "wrong PIN");
      }
      if (!c.channel.startReceiving(c.pake->receiveKey(), confirm->header)) {
        return protocolError("the host's pairing answer is malformed");
      }
      // Needs the Pake's keys, so it has to come before the reset.
      ControllerConfirm mine{c.pake->confirmation(), c.channel.startSending(c.pake->sendKey())};
      c.pake.reset();
      c.stage = Stage::AwaitReady;
      queueFrame(c, encodeControllerConfirm(mine));
      return;
    }
    case Stage::AwaitReady:
    case Stage::Open: {
      const auto text = c.channel.open(payload);
      if (!text) return protocolError("unreadable message from the host");
      const Json message = Json::parse(*text, nullptr, false);
      // Text that fails to parse gives a discarded value, which is not an object either.
      if (!message.is_object()) return protocolError("unreadable message from the host");
      const auto kind = message.find("kind");
      const std::string kindText = kind != message.end() && kind->is_string() ? kind->get<std::string>() : "";
      if (c.stage == Stage::AwaitReady) {
        if (kindText != "ready") return protocolError("the host did not confirm the connection");
        c.stage = Stage::Open;
        c.deadline = Clock::time_point::max();
        core_.log("info", "remote", "host " + c.peer + ": connected");
        c.sink.item(R"({"kind":"ready"})");
        return;
      }
      if (kindText == "state") {
        const auto state = message.find("state");
        if (state == message.end() || !state->is_object()) return protocolError("malformed state from the host");
        // Built anew, so that only `kind` and `state` reach the subscriber.
        c.sink.item(dump(Json{{"kind", "state"}, {"state", *state}}));
      } else if (kindText == "ack") {
        // Counted even if its command has already timed out. When command 1 has expired, its late
        // ack makes 1, which does not match command 2 at the front; the next ack makes 2 and
        // settles it.
        ++c.acked;
        if (!c.acks.empty() && c.acks.front().seq == c.acked) {
          c.acks.front().reply.ok();
          c.acks.pop_front();
        }
      } else if (kindText == "ready") {
        return protocolError("the host confirmed the connection twice");
      }
      // Other kinds are a newer host's; they carry nothing for us.
      return;
    }
    default:
      return protocolError("unexpected message from the host");
  }
}

void RemoteService::checkDeadlines() {
  const auto now = Clock::now();
  for (auto& cp : conns_) {
    Conn& c = *cp;
    if (c.closed) continue;
    // An unanswered command fails alone; the connection stays up.
    while (!c.acks.empty() && c.acks.front().deadline <= now) {
      c.acks.front().reply.fail(CoreError(errc::timeout, "the host did not confirm the command in time"));
      c.acks.pop_front();
    }
    if (c.deadline <= now) lost(c, "timed out", errc::timeout, "the host did not answer in time");
  }
}

// Ends a connection of either side: `outcome` goes to the log, `code` and `message` to a
// controller's subscriber. A lingering connection has been reported already, so it just closes.
void RemoteService::lost(Conn& c, const char* outcome, const char* code, const char* message) {
  if (c.closed) return;
  if (c.lingering) {
    closeConn(c);
  } else if (c.side == Conn::Side::Host) {
    dropPeer(c, outcome);
  } else {
    const CoreError failure(code, message);
    endLink(c, &failure, outcome);
  }
}

void RemoteService::dropPeer(Conn& c, const char* outcome, bool failedAttempt) {
  if (c.closed) return;
  if (c.guessOpen) {
    // The host showed its share and confirmation: the guess is spent.
    c.guessOpen = false;
    --guessesOpen_;
    failedAttempt = true;
  }
  std::string line = "controller " + c.peer + ": " + outcome;
  if (failedAttempt) {
    // The guess moves from guessesOpen_ to failures_, so the sum that pairingLocked() checks stays
    // the same.
    ++failures_;
    line += ", pairing attempt failed";
    if (failures_ == kMaxFailures) line += "; pairing locked until renewed";
  }
  core_.log("info", "remote", line);
  closeConn(c);
}

void RemoteService::endLink(Conn& c, const CoreError* error, const char* outcome) {
  if (c.closed) return;
  if (error) {
    // The subscriber gets one ending, an error or a plain end, before the sink is released.
    c.sink.fail(*error);
  } else {
    c.sink.end();
  }
  c.sink = {};
  for (auto& pending : c.acks) {
    pending.reply.fail(CoreError(errc::network, "the connection to the host closed"));
  }
  c.acks.clear();
  // Erased only if the entry still points here, so another connection under the same id would keep
  // its own.
  if (const auto it = links_.find(c.opId); it != links_.end() && it->second == &c) links_.erase(it);
  core_.log("info", "remote", "host " + c.peer + ": " + outcome);
  closeConn(c);
}

// Leaves the object in conns_, since callers up the stack still hold references to it. Resetting
// the Pake wipes its keys at once.
void RemoteService::closeConn(Conn& c) {
  if (c.fd >= 0) ::close(c.fd);
  c.fd = -1;
  c.closed = true;
  c.pake.reset();
}

void RemoteService::reap() {
  std::erase_if(conns_, [](const auto& c) { return c->closed; });
}

// Controller side

void RemoteService::connect(const std::string& opId, const sockaddr_storage& address, socklen_t length, std::string pin,
                            core::StreamSink sink) {
  onLoop([&] {
    if (core_.operations().token(opId).cancelled()) {
      throw CoreError(errc::notFound, "no reserved remote operation with this id");
    }
    // The id stays in usedIds_ after the link ends, until cancel(); send() uses that to tell a
    // closed connection from an unknown id.
    if (!usedIds_.insert(opId).second) throw CoreError(errc::invalid, "this operation id already has a connection");
    const std::string peer = peerText(reinterpret_cast<const sockaddr*>(&address));
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) throw CoreError(errc::network, std::string("cannot open a socket: ") + std::strerror(errno));
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto c = std::make_unique<Conn>(Conn::Side::Controller, Conn::Stage::Connecting, fd, peer);
    c->opId = opId;
    c->sink = std::move(sink);
    c->pin = std::move(pin);
    c->deadline = Clock::now() + kControllerTime;
    Conn& link = *c;
    conns_.push_back(std::move(c));
    // Registered before connecting, so that an immediate failure goes through endLink() to the
    // sink, as a later one would.
    links_[opId] = &link;
    // EINPROGRESS is the usual answer. An immediate success stays in Connecting too, and POLLOUT
    // then brings it to onConnected().
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 && errno != EINPROGRESS) {
      const int error = errno;
      const bool offline = error == ENETUNREACH || error == ENETDOWN || error == EHOSTDOWN;
      const CoreError failure(offline ? errc::offline : errc::network,
                              std::string("cannot reach the host: ") + std::strerror(error));
      endLink(link, &failure, "unreachable");
    }
  });
}

void RemoteService::send(const std::string& opId, const Json& command, core::LaterReply reply) {
  post([this, opId, command, reply]() mutable {
    const auto it = links_.find(opId);
    if (it == links_.end()) {
      if (usedIds_.count(opId)) {
        reply.fail(CoreError(errc::network, "the connection to the host is closed"));
      } else {
        reply.fail(CoreError(errc::notFound, "no remote connection with this id"));
      }
      return;
    }
    Conn& c = *it->second;
    if (c.stage != Conn::Stage::Open) {
      reply.fail(CoreError(errc::invalid, "the connection is not ready yet"));
      return;
    }
    // Queued before the command is sent: if sending breaks the connection, endLink() finds this
    // reply and fails it.
    c.acks.push_back({++c.sent, std::move(reply), Clock::now() + kAckTime});
    queueSealed(c, command);
  });
}

void RemoteService::cancel(const std::string& opId) {
  core_.operations().cancel(opId);
  onLoop([&] {
    usedIds_.erase(opId);
    const auto it = links_.find(opId);
    if (it == links_.end()) return;
    Conn& c = *it->second;
    // Removed at once, so that no further send() reaches the connection while it lingers.
    links_.erase(it);
    c.sink.end();
    c.sink = {};
    // What arrives on a lingering connection is dropped, acks included, so these replies have to
    // end now.
    for (auto& pending : c.acks) pending.reply.fail(CoreError(errc::network, "the connection was closed"));
    c.acks.clear();
    core_.log("info", "remote", "host " + c.peer + ": disconnected");
    // What is already queued (a last command) still goes out.
    if (c.stage == Conn::Stage::Connecting) {
      // Before the connect completes nothing has been queued, so there is nothing to linger for.
      closeConn(c);
    } else {
      linger(c);
    }
  });
}

// Blocks the calling thread, not the loop, for up to the discovery window; setting stopping_ cuts
// the scan short.
Json RemoteService::discover(int64_t version) {
  if (version < 1 || version > 255) throw CoreError(errc::invalid, "unknown remote-control version");
  uint16_t port = envPort("TAVRO_REMOTE_DISCOVERY_PORT", kDefaultDiscoveryPort);
  // When hosting, port 0 means any free port, but a probe needs a real destination.
  if (port == 0) port = kDefaultDiscoveryPort;
  const auto targets = discoveryTargets(env("TAVRO_REMOTE_DISCOVERY_TARGETS"), port);
  Json found = remote::discover(targets, static_cast<uint8_t>(version), instance_, kDiscoveryWindow, stopping_);
  core_.log("info", "remote", "scan found " + std::to_string(found.size()) + " host(s)");
  return found;
}

}  // namespace tavro::remote
