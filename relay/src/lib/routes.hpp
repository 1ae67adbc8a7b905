#pragma once

#include "caller.hpp"
#include "permit_semaphore.hpp"
#include "relay_error.hpp"
#include "relay_state.hpp"
#include "sync_wire.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tavro::relay {

inline constexpr const char* kTextPlain = "text/plain; charset=utf-8";
inline constexpr const char* kHealthPath = "/v1/health";
inline constexpr const char* kSyncPath = "/v1/sync";

struct Reply {
    unsigned status = 200;
    std::string contentType; // empty: no content type
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The connection must not be reused (for example the body was not read to its end).
    bool closeConnection = false;
};

struct BodyRead {
    enum class Result { Ok, TooLarge, TooSlow, Failed } result = Result::Ok;
    std::string body;
    std::string error;
};

enum class Method { Get, Head, Post, Other };

// One request as the routes see it; the admission layer attaches the caller and the permit.
struct RequestContext {
    Method method = Method::Get;
    std::string target;
    std::optional<IpAddress> peer;
    std::optional<std::string> forwardedFor; // the first such header
    std::optional<std::string> contentType;  // the first such header
    std::function<boost::asio::awaitable<BodyRead>(std::uint64_t limit)> readBody;

    std::optional<Caller> caller;
    PermitHold permit;
    // The sync body, read and decoded before the request takes a permit.
    std::optional<SyncRequest> syncRequest;
};

using RequestPtr = std::shared_ptr<RequestContext>;
using InnerHandling = std::function<boost::asio::awaitable<Reply>(RequestPtr)>;

Reply statusReply(unsigned status);
Reply errorReply(const RelayError& error);
Reply retryReply(unsigned status);
Reply textReply(unsigned status, std::string body);

// Dispatch of one request: 404 for unknown paths, else admission, method check and handler.
boost::asio::awaitable<Reply> routeRequest(RelayState state, RequestPtr request);

// Runs after the caller is admitted and before a permit is taken (reading the body, so that a slow sender
// never holds a permit); an answer ends the request there.
using Preparation = std::function<boost::asio::awaitable<std::optional<Reply>>(RequestPtr)>;

struct AdmitOptions {
    bool takesPermit = true;
    Preparation prepare;
};

boost::asio::awaitable<Reply> admitRequest(RelayState state, RequestPtr request, InnerHandling inner,
                                           AdmitOptions options = {});
boost::asio::awaitable<Reply> handleHealth(RelayState state);
// The decoded body, or the reader's rejection.
boost::asio::awaitable<std::variant<SyncRequest, Reply>> decodeSyncRequest(RequestPtr request, std::uint64_t limit);
boost::asio::awaitable<Reply> handleSync(RelayState state, PermitHold permit, Caller caller, SyncRequest request);

} // namespace tavro::relay
