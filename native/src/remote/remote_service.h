// Remote control of one core: hosting (listener, discovery responder, paired
// controllers, the command stream) and the controller connections this core
// opens to other hosts. Every socket lives on one I/O thread (a poll loop);
// operations post work to it and return, so no worker waits per connection.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/core_instance.h"

namespace tavro::remote {

using core::Json;

class RemoteService {
 public:
  explicit RemoteService(core::CoreInstance& core);
  ~RemoteService();
  RemoteService(const RemoteService&) = delete;
  RemoteService& operator=(const RemoteService&) = delete;

  // Hosting. start() while running renames; stop() closes every controller
  // but keeps the command stream.
  Json start(const std::string& name);
  void stop();
  Json info();
  Json renewPairing();
  void broadcast(const Json& state);
  void subscribeCommands(core::StreamSink sink);

  // Controlling another host under a reserved operation id.
  void connect(const std::string& opId, const sockaddr_storage& address, socklen_t length, std::string pin,
               core::StreamSink sink);
  void send(const std::string& opId, const Json& command, core::LaterReply reply);
  void cancel(const std::string& opId);
  Json discover(int64_t version);

  // The protocol version this core speaks (tests speak an older one).
  void setProtocolVersion(uint8_t version) { version_.store(version); }
  uint8_t protocolVersion() const { return version_.load(); }
  // The discovery responder's port while hosting (0 when none).
  uint16_t discoveryPort();

  struct Conn;

 private:
  // Runs fn on the I/O thread and waits for its result.
  template <class Fn>
  auto onLoop(Fn fn) -> decltype(fn());
  void post(std::function<void()> task);
  void run();
  void runTasks();
  int pollTimeout() const;

  // All below: I/O thread only.
  Json infoJson() const;
  void closeHosting();
  void acceptPeers();
  void admitWaiting();
  // Pairings under way per source address (only those still waiting for a slot, when asked).
  std::map<std::string, int> pairingsBySource(bool waitingOnly) const;
  bool makeRoomFor(const std::string& source);
  void answerProbes();
  void handleConn(Conn& c, short events);
  void onConnected(Conn& c);
  void readFrom(Conn& c);
  void flush(Conn& c);
  void linger(Conn& c);
  void endWrites(Conn& c);
  void queueFrame(Conn& c, std::span<const uint8_t> payload);
  void queueSealed(Conn& c, const Json& message);
  void onFrame(Conn& c, std::span<const uint8_t> payload);
  void hostFrame(Conn& c, std::span<const uint8_t> payload);
  void controllerFrame(Conn& c, std::span<const uint8_t> payload);
  void deliverCommand(const Json& command);
  void checkDeadlines();
  // Closes a host-side peer. `failedAttempt` counts a refused pairing.
  void dropPeer(Conn& c, const char* outcome, bool failedAttempt = false);
  // Ends a controller connection: with an error (nullptr for a plain end).
  void endLink(Conn& c, const core::CoreError* error, const char* outcome);
  // A connection that failed or timed out: a closing one closes, a controller
  // connected to us is dropped, a link to a host fails its stream with `code`.
  void lost(Conn& c, const char* outcome, const char* code, const char* message);
  void closeConn(Conn& c);
  void reap();
  int clients() const;
  int handshakes() const;
  int waiting() const;
  bool pairingLocked() const;

  core::CoreInstance& core_;
  std::atomic<uint8_t> version_;
  std::atomic<bool> stopping_{false};
  const std::string instance_;

  std::mutex tasksMutex_;
  std::deque<std::function<void()>> tasks_;
  bool loopDone_ = false;
  int wakeFd_ = -1;

  // I/O thread state.
  bool running_ = false;
  std::string name_;
  std::string pin_;
  int failures_ = 0;     // refused pairings since the last renewal
  int guessesOpen_ = 0;  // handshakes past the host's confirmation
  int listenFd_ = -1;
  uint16_t port_ = 0;
  int udpFd_ = -1;
  uint16_t udpPort_ = 0;
  std::vector<std::unique_ptr<Conn>> conns_;
  std::map<std::string, Conn*> links_;  // controller connections by operation id
  std::set<std::string> usedIds_;
  std::vector<core::StreamSink> commandSinks_;

  std::thread thread_;
};

}  // namespace tavro::remote
