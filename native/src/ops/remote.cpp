// Remote control: hosting this device's player for controllers on the local
// network, and controlling another device's player.
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

#include "core/core_instance.h"
#include "remote/pairing.h"
#include "remote/remote_service.h"

namespace tavro::core {
namespace {

using remote::RemoteService;

RemoteService& service(Call& call) { return call.core().service<RemoteService>(); }

// The limit applies to the serialised bytes, not the count of fields; a text of exactly
// kMaxMessage bytes still passes. The replace handler swaps invalid UTF-8 for U+FFFD, since a
// strict dump would throw a JSON exception instead of the CoreError used here.
void checkSize(const Json& message) {
  if (message.dump(-1, ' ', false, Json::error_handler_t::replace).size() > remote::kMaxMessage) {
    throw CoreError(errc::invalid, "the message is too long");
  }
}

void broadcast(Call& call, Json state) {
  if (!state.is_object()) throw CoreError(errc::invalid, "the player state is not an object");
  checkSize(state);
  service(call).broadcast(state);
}

void clientCancel(Call& call, std::string opId) {
  try {
    service(call).cancel(opId);
  } catch (const CoreError&) {
    // Only while the core shuts down, which closes every connection anyway.
  }
}

void clientConnect(Call& call, std::string opId, std::string host, uint16_t port, std::string pin, StreamSink sink) {
  // Both checks come before the name lookup, so a bad port or a cancelled id costs no network
  // wait.
  if (port == 0) throw CoreError(errc::invalid, "port 0 is not a host's port");
  CancelToken token = call.operation(opId);
  if (token.cancelled()) throw CoreError(errc::notFound, "no reserved remote operation with this id");
  // Tied to the token before the blocking lookup, so that a cancel arriving meanwhile already
  // reaches the sink.
  sink.stopOn(token);
  addrinfo hints{};
  // Either IPv4 or IPv6 will do, and sockaddr_storage below has room for both. The port is passed
  // as digits, so AI_NUMERICSERV rules out a service-name lookup.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0 || !found) {
    // EAI_AGAIN is the resolver's temporary failure and is reported as offline; every other
    // failure becomes a network error.
    throw CoreError(rc == EAI_AGAIN ? errc::offline : errc::network, "cannot resolve the host");
  }
  // Only the first result is used. It is copied out because freeaddrinfo releases the memory that
  // ai_addr points to.
  sockaddr_storage address{};
  const socklen_t length = found->ai_addrlen;
  std::memcpy(&address, found->ai_addr, std::min<size_t>(found->ai_addrlen, sizeof address));
  freeaddrinfo(found);
  service(call).connect(opId, address, length, std::move(pin), std::move(sink));
}

// The id returned here is what clientConnect expects as opId; clientSend and clientCancel then
// name the connection by it.
std::string clientReserve(Call& call) { return call.core().operations().reserve(); }

void clientSend(Call& call, std::string opId, Json command) {
  if (call.operation(opId).cancelled()) throw CoreError(errc::notFound, "no remote connection with this id");
  checkSize(command);
  // Answered when the host confirms the command; the lane stays free meanwhile.
  service(call).send(opId, command, call.replyLater());
}

void commands(Call& call, StreamSink sink) { service(call).subscribeCommands(std::move(sink)); }

Json discover(Call& call, int64_t version) { return service(call).discover(version); }

Json info(Call& call) { return service(call).info(); }

Json renewPairing(Call& call) { return service(call).renewPairing(); }

Json start(Call& call, std::string name) { return service(call).start(name); }

void stop(Call& call) { service(call).stop(); }

// Connecting waits for name resolution and discovery waits for answers, so these two take the
// pool; the rest stay on the default lane.
void registerRemoteOps(OpRegistry& r) {
  r.on<Op::remoteBroadcast>(broadcast);
  r.on<Op::remoteClientCancel>(clientCancel);
  r.on<Op::remoteClientConnect>(clientConnect, Lane::Pool);
  r.on<Op::remoteClientReserve>(clientReserve);
  r.on<Op::remoteClientSend>(clientSend);
  r.on<Op::remoteCommands>(commands);
  r.on<Op::remoteDiscover>(discover, Lane::Pool);
  r.on<Op::remoteInfo>(info);
  r.on<Op::remoteRenewPairing>(renewPairing);
  r.on<Op::remoteStart>(start);
  r.on<Op::remoteStop>(stop);
}

const OpGroup kRemoteGroup{"remote", registerRemoteOps};

}  // namespace
}  // namespace tavro::core
